#pragma once

#include "monitor/CallState.h"

#include <QLocale>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

namespace tallicor {

class CallWriter;
class Clock;
class DataSource;
class LineProbe;

// What the tick needs of the call session: the status boxes, the tray tip, StartCall and
// WriteCall.
class MonitorHost
{
public:
    virtual ~MonitorHost();
    // box is 1 to 4: Text1 to Text4.
    virtual void setStatusText(int box, const QString& text) = 0;
    virtual void setTip(const QString& tip) = 0;
    virtual void StartCall() = 0;
    virtual void WriteCall() = 0;
};

// The main window's three data sources, in the order a connected tick refreshes them.
struct MonitorSources
{
    DataSource* calldata = nullptr;
    DataSource* callMaster = nullptr;
    DataSource* systemDat = nullptr;
};

// The call monitor's tick and StartCall, over the call session's state.
//
// A tick, in this order: the four status boxes and the tray tip from the state the previous
// tick left; one probe of the watched port; then, on a connected answer, the three sources
// refreshed and StartCall, and on any other answer WriteCall. Calls kept from a failed write are
// tried again on connected ticks too, so that a long call does not hold them up.
class CallMonitor
{
public:
    using Notify = std::function<void(const QString& message)>;

    CallMonitor(CallState& state, const MonitorSources& sources, LineProbe& probe, const Clock& clock,
                MonitorHost& host, CallWriter* writer = nullptr);

    void setNotify(Notify notify) { m_notify = std::move(notify); }

    void tick();

    // StartCall: moves a running call's finish on, or starts a call. True when a call started
    // (the caller then shows the New call dialog).
    bool startCall();

    // "Connected For:  hh:mm" while status equals true, else "Not Connected".
    static QString tipText(const QVariant& status, double callStart, double callFinish);
    // The port as the status box shows it; empty for a null or a value that is not a number.
    static QString portText(const QVariant& portNumber);
    // The port passed to the probe: the stored number as a 16-bit integer (rounded half to
    // even); none for a null, a value that is not a number, or one outside 16 bits.
    static std::optional<qint16> probePort(const QVariant& portNumber);
    // For a stored port other than 1 to 4, what is wrong with it and what the monitor does
    // instead, for the user; empty for a port from 1 to 4.
    static QString portProblem(const QVariant& portNumber);

private:
    CallState& m_state;
    MonitorSources m_sources;
    LineProbe& m_probe;
    const Clock& m_clock;
    MonitorHost& m_host;
    CallWriter* m_writer;
    Notify m_notify;
    bool m_refreshFailing = false; // the user has been told the sources cannot be re-read
    QString m_portTold;            // the port setting last told to be wrong; empty while it is right

    // The texts of the last tick and what they were made from: an idle line shows the same
    // call, zone, locale and port every second, so they are made again only when one changes.
    struct Shown
    {
        bool valid = false;
        double start = 0;
        double finish = 0;
        QLocale locale;
        QByteArray zone;
        QString startText, finishText, lengthText;
        QVariant port;
        QString portText, portProblem;
        std::optional<qint16> probePort;
    };
    Shown m_shown;
};

} // namespace tallicor
