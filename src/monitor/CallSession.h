#pragma once

#include <functional>

#include "monitor/CallMonitor.h"
#include "monitor/CallState.h"
#include "monitor/KeptCalls.h"

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace tallicor {

namespace central {
class SenderThread;
}

class CallInProgress;
class CallTimer;
class CallWriter;
class Clock;
class LibraryProbe;
class LineProbe;

// What a call's life needs of the windows. The main window implements it; tests put a plain
// recorder here, so that the session runs without any window.
class CallSessionHost
{
public:
    // How a message reaches the user.
    enum class Message {
        Plain,      // a box of its own
        NotLogged,  // the one box about calls not yet in the log: a second message gives it its text
        NowLogged,  // that box, while still open, now says the calls are logged; nothing otherwise
        Last,       // the program ends once the user has read it
        LastUnread, // the program ends without waiting for anyone to read it
    };

    virtual ~CallSessionHost();
    // box is 1 to 4: Text1 to Text4 (start, finish, length, port).
    virtual void setStatusText(int box, const QString& text) = 0;
    virtual void setTip(const QString& tip) = 0;
    // A call started: ask whom it is to and what type of call it is, showing these boxes when
    // given (a call that goes on after a restart). The answer comes back through
    // CallSession::setChoice, as soon as the boxes are there and again on each change.
    virtual void askWhomCallIsTo(const std::optional<CallChoice>& boxes) = 0;
    // No answer is held (the dialog was unloaded): what asking afresh would propose, without
    // showing anything.
    virtual CallChoice freshChoice() = 0;
    virtual void tell(Message how, const QString& text) = 0;
    // A call's row is committed (a kept call's too, once it is stored at last).
    virtual void callLogged(const FinishedCall& call) = 0;
    // The calls still waiting for the central log, for the status display ("3 calls waiting for
    // the central log"); empty once none waits.
    virtual void setCentralStatus(const QString& text) { Q_UNUSED(text); }
    // Quit, or a signal, and the call in progress is logged: the windows close and the event
    // loop ends.
    virtual void endProgram() = 0;
};

// Where the session gets the time and the line; tests give their own.
struct CallSessionOptions
{
    // Where the probe library is looked for when probe is null. Empty: the program's folder.
    QString programDir;
    // The line probe, not owned. Null: the probe library.
    LineProbe* probe = nullptr;
    // The time, not owned. Null: the system's local time.
    const Clock* clock = nullptr;
    // The byte counters of a port's line; none for a line that is no network interface. Null:
    // the interface the probe's settings name for the port (portN=net:IFACE), read through
    // netlink.
    std::function<std::optional<LineTraffic>(qint16 port)> traffic;
};

// A call's life from the first connected tick to its row: the monitor's tick, the writer, the
// durable record of the call in progress and its recovery at start, the calls kept from a
// failed write and their retries, and the logging of a call still up when the program ends
// (Quit, the end of the session, or SIGTERM, SIGHUP or SIGINT). It reads and writes the call
// database through the main window's three sources, which the window opens and closes.
class CallSession : public QObject
{
    Q_OBJECT
public:
    using Options = CallSessionOptions;

    CallSession(const MonitorSources& sources, CallSessionHost& host, const Options& options = {},
                QObject* parent = nullptr);
    ~CallSession() override;

    CallState& state() { return m_state; }
    CallMonitor* monitor() const { return m_monitor.get(); }
    CallWriter* writer() const { return m_writer.get(); }
    CallInProgress* inProgress() const { return m_inProgress.get(); }

    // The call database was found damaged at start, and the user told so: nothing is written
    // into it, and calls are kept until it is mended.
    void databaseDamaged();
    // Once the sources are open: a signal from now on ends the program as Quit does, and the
    // calls an earlier run kept are stored first.
    void start();
    // A call an earlier run left in progress: logged ending when it was last seen, or, with the
    // line still up, going on; only its record is removed when its row is in the log already.
    void recoverCall();

    // One tick of the monitor, then the record of the call in progress follows it.
    void tick();
    // StartCall: moves a running call's finish on, or starts a call and asks whom it is to.
    void startCall();
    // WriteCall: ends the call in progress and logs it; without one, retries kept calls.
    void writeCall();
    // What the New call dialog's boxes hold, on every change; none once it is unloaded.
    void setChoice(const std::optional<CallChoice>& choice) { m_choice = choice; }

    // A call logged while its dialog was still open, as its row stands: "Bob, Work, 2.00"; empty
    // when the row cannot be read.
    QString loggedAs(const FinishedCall& call);
    // The user chose again for a call already logged: its row takes the new contact and call
    // type, and the cost by the same rule, told in one line. False, told why, when the row
    // cannot be corrected (it stays as it was).
    bool correctLoggedCall(const FinishedCall& call, const CallChoice& choice);

    // Quit: the call in progress is logged with its finish now, and calls still not logged are
    // named in a last message the user reads; then the program ends.
    void quit();
    // The session manager asks the program to save itself (before a log-off, or to save the
    // session): the record of the call in progress is written now, so that a kill after this
    // loses nothing, and the call goes on. It is logged once, when the program really ends.
    void saveSession();
    // The program is ending with the user's session: the call in progress is logged the same
    // way as at Quit; nothing waits.
    void endSession();
    // Nothing is logged any more: a call in progress and the kept calls are dropped.
    void stopLogging();
    // Lets go of the call database, so that the sources closing after it close the file; nothing
    // is written any more.
    void close();

    // Sends the logged calls to the central log on a thread of its own when the call database
    // has joined one (start does it; again after joining or leaving while the program runs).
    void startCentralLog();
    // The central log setting may have changed outside the program (tallicor-central join or
    // leave): read again, and the sender started, stopped or started anew when it did.
    void centralSettingChanged();
    // The calls waiting for the central log, as the sender last counted them.
    qint64 centralWaiting() const { return m_centralWaiting; }

private:
    class Monitor;

    void end(bool mayWait);
    void endOnSignal();
    void logCallAtEnd(bool mayWait);
    void storeKeptCalls();
    void tellKeptCallsStored();
    void followCall();
    void countTraffic();
    CallChoice choice();
    void tell(const QString& text);
    void showTip();

    MonitorSources m_sources;
    CallSessionHost& m_host;
    CallState m_state;
    std::unique_ptr<Clock> m_systemClock;
    const Clock* m_clock = nullptr;
    std::unique_ptr<LibraryProbe> m_libraryProbe;
    LineProbe* m_probe = nullptr;
    std::unique_ptr<CallTimer> m_timer; // the call's length, on clocks that never jump
    std::unique_ptr<CallWriter> m_writer;
    std::unique_ptr<CallInProgress> m_inProgress;
    std::unique_ptr<Monitor> m_monitorHost;
    std::unique_ptr<CallMonitor> m_monitor;
    std::optional<CallChoice> m_choice; // the dialog's boxes; none while it is not loaded
    std::function<std::optional<LineTraffic>(qint16 port)> m_traffic;
    double m_trafficCall = -1; // the start of the call whose traffic is counted
    std::unique_ptr<central::SenderThread> m_sender;
    qint64 m_centralWaiting = 0;
    QString m_centralSetting; // the setting the sender was started for; empty when none runs
    QString m_tip; // the monitor's last tip, before the central log's line is added
    bool m_closed = false;
    bool m_ending = false;  // the program is ending: failures are told in one last message
    bool m_stopped = false; // stopLogging: nothing is written any more
    bool m_replaying = false; // calls an earlier run kept are being stored, a batch a tick
};

} // namespace tallicor
