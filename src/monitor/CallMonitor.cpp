/*
 * Turns one probe of a phone line per tick into the start, running length and end of a call. A
 * tick first shows what the call state held before it, then asks the probe about the stored port
 * and puts the answer in Status, and that answer decides whether the host gets StartCall or
 * WriteCall. startCall moves the shared call state on, so the boxes and tip show a change one tick
 * late. The static port functions derive from one setting the text shown, the number probed and
 * the warning, and tick keeps their results until the setting changes.
 */
#include "monitor/CallMonitor.h"

#include "db/DataSource.h"
#include "db/SchemaNames.h"
#include "db/Values.h"
#include "monitor/CallWriter.h"
#include "monitor/Clock.h"
#include "monitor/LineProbe.h"

#include <cmath>
#include <cstdlib>

namespace tallicor {

namespace {

const QString kPortNumber = schema::field::PortNumber;

} // namespace

MonitorHost::~MonitorHost() = default;

// The state, probe, clock and host are held by reference and the sources as pointers, so all must
// outlive the monitor. Only the writer may be null.
CallMonitor::CallMonitor(CallState& state, const MonitorSources& sources, LineProbe& probe, const Clock& clock,
                         MonitorHost& host, CallWriter* writer)
    : m_state(state)
    , m_sources(sources)
    , m_probe(probe)
    , m_clock(clock)
    , m_host(host)
    , m_writer(writer)
{
}

QString CallMonitor::tipText(const QVariant& status, double callStart, double callFinish)
{
    if (equalsTrue(status))
        return QStringLiteral("Connected For:  ") + lengthText(callStart, callFinish);
    return QStringLiteral("Not Connected");
}

QString CallMonitor::portText(const QVariant& portNumber)
{
    const std::optional<double> d = numberOf(portNumber);
    if (!d)
        return {};
    // The bound keeps the cast within qint64, and infinity fails it too. 3.0 shows as "3", while
    // 2.5 falls through and shows as "2.5".
    if (*d == std::trunc(*d) && std::fabs(*d) < 1e15)
        return QString::number(qint64(*d));
    return QString::number(*d, 'g', 15);
}

std::optional<qint16> CallMonitor::probePort(const QVariant& portNumber)
{
    const std::optional<double> d = numberOf(portNumber);
    if (!d)
        return std::nullopt;
    // The default rounding mode sends an exact half to the even neighbour.
    const double rounded = std::nearbyint(*d);
    // Checked after rounding and before the cast: 32767.4 becomes 32767 and passes, 32767.5
    // becomes 32768 and gives no port.
    if (rounded < -32768.0 || rounded > 32767.0)
        return std::nullopt;
    return qint16(rounded);
}

QString CallMonitor::portProblem(const QVariant& portNumber)
{
    const std::optional<double> d = numberOf(portNumber);
    if (d && *d == std::trunc(*d) && *d >= 1 && *d <= 4)
        return {};
    const QString setting = QStringLiteral("The watched port (the setting \"%1\" in the call database)").arg(kPortNumber);
    const QString choose = QStringLiteral("Choose the port of the modem under Settings > Port Number.");
    if (!d) {
        const QString text = portNumber.toString();
        const QString what = text.trimmed().isEmpty() ? QStringLiteral("is empty")
                                                      : QStringLiteral("is \"%1\", which is not a number").arg(text);
        // One arg call fills all three places in a single pass, so a "%3" inside the stored text
        // stays as it is.
        return QStringLiteral("%1 %2, so Tallicor watches no port and logs no calls. %3").arg(setting, what, choose);
    }
    const QString value = portText(portNumber);
    const std::optional<qint16> port = probePort(portNumber);
    if (!port)
        return QStringLiteral("%1 is %2, which is not one of the ports 1 to 4, so Tallicor watches no port and logs "
                              "no calls. %3")
            .arg(setting, value, choose);
    // Whole ports 1 to 4 have already returned, so only fractions get here: 4.5 rounds to 4 and is
    // watched, while 0.5 rounds to 0 and falls to the last message.
    if (*port >= 1 && *port <= 4)
        return QStringLiteral("%1 is %2, which is not one of the ports 1 to 4; Tallicor watches port %3, the nearest "
                              "whole number, instead. %4")
            .arg(setting, value, QString::number(*port), choose);
    return QStringLiteral("%1 is %2, which is not one of the ports 1 to 4; Tallicor asks the line probe about port "
                          "%3 all the same, where no modem is expected, so it most likely logs no calls. %4")
        .arg(setting, value, QString::number(*port), choose);
}

void CallMonitor::tick()
{
    // The boxes and the tip show the state the previous tick (or a test button) left. A length
    // is read in the local zone, which follows TZ; the dates follow the default locale.
    Shown& shown = m_shown;
    const QLocale locale;
    // Read without a copy: the same zone every second is only compared.
    const char* tz = std::getenv("TZ");
    const QByteArrayView zone = tz ? QByteArrayView(tz) : QByteArrayView();
    // A new locale remakes only the two dates and a new zone only the length; a changed start or
    // finish remakes all three.
    const bool sameCall = shown.valid && shown.start == m_state.CallStart && shown.finish == m_state.CallFinish;
    if (!sameCall || !(shown.locale == locale)) {
        shown.startText = generalDateText(m_state.CallStart);
        shown.finishText = generalDateText(m_state.CallFinish);
    }
    if (!sameCall || shown.zone != zone)
        shown.lengthText = lengthText(m_state.CallStart, m_state.CallFinish);
    shown.start = m_state.CallStart;
    shown.finish = m_state.CallFinish;
    if (!(shown.locale == locale))
        shown.locale = locale;
    if (shown.zone != zone)
        shown.zone = zone.toByteArray();
    m_host.setStatusText(1, shown.startText);
    m_host.setStatusText(2, shown.finishText);
    m_host.setStatusText(3, shown.lengthText);
    const QVariant portNumber = m_sources.systemDat->field(kPortNumber);
    // Variants of different types can compare equal, such as an int 2 and a double 2.0, so the
    // type is compared as well.
    if (!shown.valid || portNumber != shown.port || portNumber.metaType() != shown.port.metaType()) {
        shown.port = portNumber;
        shown.portText = portText(portNumber);
        shown.portProblem = portProblem(portNumber);
        shown.probePort = probePort(portNumber);
    }
    // Set only after the port check above, which relies on it to fill the port fields on the first
    // tick.
    shown.valid = true;
    m_host.setStatusText(4, shown.portText);
    static const QString notConnected = tipText(QVariant(), 0, 0);
    m_host.setTip(m_state.connected() ? QStringLiteral("Connected For:  ") + shown.lengthText : notConnected);

    // A setting that keeps calls from being logged is told once, until it changes.
    const QString& portFault = shown.portProblem;
    if (!portFault.isEmpty() && portFault != m_portTold && m_notify)
        m_notify(portFault);
    // Stored even when empty, so a setting that goes from 7 to 2 and back to 7 is told again.
    m_portTold = portFault;

    // A port that cannot be named is not probed: the line counts as down.
    const std::optional<qint16> port = shown.probePort;
    const qint16 answer = port ? m_probe.modem(*port) : VbFalse;
    m_state.Status = QVariant(int(answer));

    if (m_state.connected()) {
        bool ok = true;
        QString error;
        // A failed refresh does not stop the others, and the first error is the one told.
        for (DataSource* s : {m_sources.calldata, m_sources.callMaster, m_sources.systemDat}) {
            if (!s->refresh()) {
                if (ok)
                    error = s->lastError();
                ok = false;
            }
        }
        if (!ok && !m_refreshFailing && m_notify)
            m_notify(QStringLiteral("Tallicor could not read the call database: %1\n\nThe call goes on being "
                                    "timed and is logged when it ends.")
                         .arg(error));
        // A good refresh clears this, so a later failure is told anew.
        m_refreshFailing = !ok;
        m_host.StartCall();
        if (m_writer && m_writer->hasKept())
            m_writer->retryKept();
    } else {
        // Reached on every tick without a connection, so the host gets this call while the line is
        // idle too.
        m_host.WriteCall();
    }
}

bool CallMonitor::startCall()
{
    const double now = toDateDouble(m_clock.now());
    if (m_state.inCall()) {
        m_state.CallFinish = now;
        return false;
    }
    // CallFinish keeps the last call's finish until the next tick moves it on.
    m_state.CallStart = now;
    m_state.InCall = VbTrue;
    return true;
}

} // namespace tallicor
