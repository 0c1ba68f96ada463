#include "monitor/CallSession.h"

#include "central/LocalQueue.h"
#include "central/Sender.h"
#include "db/DataSource.h"
#include "db/Database.h"
#include "db/Money.h"
#include "db/SchemaNames.h"
#include "db/Values.h"
#include "monitor/CallInProgress.h"
#include "monitor/CallTimer.h"
#include "monitor/CallWriter.h"
#include "monitor/Clock.h"
#include "monitor/ExitSignals.h"
#include "monitor/LibraryProbe.h"

#include "probe/NetLink.h"
#include "probe/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace tallicor {

using Message = CallSessionHost::Message;

namespace {

// The counters of the network interface the probe's settings name for a port. The settings are
// read once a call, at its first tick; later ticks ask the kernel only.
class NetworkTraffic
{
public:
    explicit NetworkTraffic(QString folder) : m_folder(std::move(folder)) {}

    std::optional<LineTraffic> operator()(qint16 port)
    {
        if (port != m_port) {
            const QString folder = m_folder.isEmpty() ? QCoreApplication::applicationDirPath() : m_folder;
            const pellwick::Settings settings
                = pellwick::readSettings(QDir(folder).filePath(QLatin1String(pellwick::kSettingsFile)).toStdString());
            m_interface = settings.line == pellwick::Line::Simulated ? std::string() : settings.interfaceFor(port);
            m_port = port;
        }
        if (m_interface.empty())
            return std::nullopt;
        const std::optional<pellwick::LinkCounters> counters = pellwick::linkCounters(m_interface);
        if (!counters)
            return std::nullopt;
        return LineTraffic{qint64(counters->sent), qint64(counters->received)};
    }
    // Settings may change between calls.
    void forget() { m_port = -1; }

private:
    QString m_folder;
    qint16 m_port = -1;
    std::string m_interface;
};

} // namespace

CallSessionHost::~CallSessionHost() = default;

// What the tick reaches of the session: the boxes and tip go on to the windows, StartCall and
// WriteCall stay here.
class CallSession::Monitor : public MonitorHost
{
public:
    explicit Monitor(CallSession& session)
        : m_session(session)
    {
    }
    void setStatusText(int box, const QString& text) override { m_session.m_host.setStatusText(box, text); }
    void setTip(const QString& tip) override
    {
        m_session.m_tip = tip;
        m_session.showTip();
    }
    void StartCall() override { m_session.startCall(); }
    void WriteCall() override { m_session.writeCall(); }

private:
    CallSession& m_session;
};

CallSession::CallSession(const MonitorSources& sources, CallSessionHost& host, const Options& options, QObject* parent)
    : QObject(parent)
    , m_sources(sources)
    , m_host(host)
{
    if (!options.clock)
        m_systemClock = std::make_unique<SystemClock>();
    m_clock = options.clock ? options.clock : m_systemClock.get();
    if (!options.probe)
        m_libraryProbe = std::make_unique<LibraryProbe>(options.programDir);
    m_probe = options.probe ? options.probe : m_libraryProbe.get();
    if (options.traffic) {
        m_traffic = options.traffic;
    } else {
        auto network = std::make_shared<NetworkTraffic>(options.programDir);
        m_traffic = [network, this](qint16 port) {
            if (m_trafficCall != m_state.CallStart)
                network->forget();
            return (*network)(port);
        };
    }

    m_timer = std::make_unique<CallTimer>(*m_clock);
    m_writer = std::make_unique<CallWriter>(m_state, m_sources.callMaster, m_sources.calldata, *m_clock);
    // One box for a failure to log: once the calls are stored it says so instead.
    m_writer->setNotify([this](const QString& message) {
        if (!m_ending)
            m_host.tell(Message::NotLogged, message);
    });
    m_writer->setStoredNotify([this] {
        m_host.tell(Message::NowLogged, QStringLiteral("The calls that Tallicor could not log before are now "
                                                       "logged in the call database."));
    });
    m_writer->setLogged([this](const FinishedCall& call) {
        m_host.callLogged(call);
        if (m_sender)
            m_sender->wake(); // the call was queued with its row: send it now
    });
    m_inProgress = std::make_unique<CallInProgress>();
    // While calls wait to be logged the user has been told about the database's folder already;
    // the record failing there (a full disk) is one fault, told once.
    m_inProgress->setNotify([this](const QString& message) {
        if (!m_writer->hasKept())
            tell(message);
    });
    m_monitorHost = std::make_unique<Monitor>(*this);
    m_monitor = std::make_unique<CallMonitor>(m_state, m_sources, *m_probe, *m_clock, *m_monitorHost, m_writer.get());
    m_monitor->setNotify([this](const QString& message) { tell(message); });
}

CallSession::~CallSession() = default;

void CallSession::showTip()
{
    // Until the first tick the tip is the program's name, as the window set it.
    if (m_tip.isNull())
        return;
    const QString waiting = central::waitingText(m_centralWaiting);
    m_host.setTip(waiting.isEmpty() ? m_tip : m_tip + QLatin1Char('\n') + waiting);
}

namespace {

    QString settingKey(const central::Status& status)
    {
        return status.joined ? status.machine + QLatin1Char('\n') + status.conninfo : QString();
    }

} // namespace

void CallSession::centralSettingChanged()
{
    const QString path = m_sources.calldata ? m_sources.calldata->filePath() : QString();
    central::Status status;
    QString error;
    // A file that cannot be read just now keeps the sender it has.
    if (path.isEmpty() || !central::readStatus(path, &status, &error))
        return;
    if (settingKey(status) != m_centralSetting)
        startCentralLog();
}

void CallSession::startCentralLog()
{
    m_centralSetting.clear();
    if (m_sender) {
        // The sender may be waiting on a server that is away: it is told to stop and not waited
        // for, and the next starts once it has ended, so that a queue never has two senders.
        m_retiring = std::move(m_sender);
        m_retiring->disconnect(this);
        connect(m_retiring.get(), &central::SenderThread::stopped, this, [this] {
            m_retiring.release()->deleteLater();
            startCentralLog();
        });
        m_retiring->requestStop();
    }
    if (m_retiring)
        return; // started with the setting of the moment the old one has ended
    const QString path = m_sources.calldata ? m_sources.calldata->filePath() : QString();
    central::Status status;
    QString error;
    if (path.isEmpty() || !central::readStatus(path, &status, &error) || !status.joined) {
        m_centralWaiting = 0;
        m_host.setCentralStatus(QString());
        showTip();
        return;
    }
    m_centralSetting = settingKey(status);
    m_sender = std::make_unique<central::SenderThread>(path);
    connect(m_sender.get(), &central::SenderThread::waitingChanged, this, [this](qint64 waiting) {
        m_centralWaiting = waiting;
        m_host.setCentralStatus(central::waitingText(waiting));
        showTip();
    });
    connect(m_sender.get(), &central::SenderThread::problem, this, [this](const QString& message) { tell(message); });
    m_sender->start();
}

void CallSession::tell(const QString& text)
{
    // While the program ends, what could not be logged is told in one last message instead.
    if (!m_ending)
        m_host.tell(Message::Plain, text);
}

void CallSession::databaseDamaged()
{
    Database::refuseWrites(m_sources.calldata->filePath(),
                           QStringLiteral("the call database is damaged (malformed), so nothing is written into "
                                          "it until it is mended."));
    m_writer->failureTold();
}

void CallSession::start()
{
    // A program ended by the system (shutdown, log-off, Ctrl+C) ends as through "&Quit".
    connect(ExitSignals::instance(), &ExitSignals::exitRequested, this, &CallSession::endOnSignal,
            Qt::UniqueConnection);
    storeKeptCalls();
    // The last-call boxes show the last call in the log from the start, not an empty call. A log
    // that cannot be read leaves them empty; the sources' own checks have told why.
    QString error;
    if (m_state.InCall != VbTrue) {
        if (const auto last = m_writer->lastLogged(&error)) {
            m_state.CallStart = last->first;
            m_state.CallFinish = last->second;
        }
    }
    startCentralLog();
}

void CallSession::storeKeptCalls()
{
    // Calls an earlier run could not log wait in the kept-calls file; they come first, a batch
    // now and the rest on the next ticks, so that the line is watched from the first second.
    QString error;
    if (!m_writer->useKeptFile(KeptCalls::pathFor(m_sources.calldata->filePath()), &error))
        m_host.tell(Message::Plain, QStringLiteral("Tallicor could not read all the calls an earlier run kept: %1").arg(error));
    if (!m_writer->hasKept())
        return;
    m_replaying = true;
    m_writer->retryKept();
    tellKeptCallsStored();
}

void CallSession::tellKeptCallsStored()
{
    if (!m_replaying || m_writer->hasKept())
        return;
    m_replaying = false;
    // Only those stored now: a call found in the log already was stored by the run that kept it.
    const QList<FinishedCall> stored = m_writer->takeStoredFromFile();
    if (stored.isEmpty())
        return;
    QStringList calls;
    for (const FinishedCall& call : stored)
        calls.append(QStringLiteral("  ") + CallWriter::describe(call));
    m_host.tell(Message::Plain,
                QStringLiteral("The calls that Tallicor could not log before it last ended are now in the "
                               "call database:\n\n%1")
                    .arg(calls.join(QLatin1Char('\n'))));
}

void CallSession::recoverCall()
{
    m_inProgress->setPath(QFileInfo(m_sources.calldata->filePath()).dir().filePath(CallInProgress::kFileName));
    QString error;
    const std::optional<CallInProgress::Record> record = m_inProgress->load(&error);
    if (!error.isEmpty())
        m_host.tell(Message::Plain, error);
    if (!record)
        return;
    // A run ended between logging the call and removing its record: the call is in the log.
    bool logged = false;
    if (!m_writer->isLogged(record->start, &logged, &error)) {
        m_host.tell(Message::Plain,
                    QStringLiteral("Tallicor was ended during a call, and cannot tell whether the call is in the "
                                   "call database: %1\n\nThe record of the call is kept in \"%2\".")
                        .arg(CallWriter::reasonFor(error), QDir::toNativeSeparators(m_inProgress->path())));
        return;
    }
    if (logged) {
        m_inProgress->clear(&error);
        return;
    }

    // A quick restart in the middle of a connection: the same call goes on, one row in the end.
    const std::optional<qint16> port =
        CallMonitor::probePort(m_sources.systemDat->field(schema::field::PortNumber));
    if (port && m_probe->modem(*port) == VbTrue) {
        m_state.CallStart = record->start;
        m_state.CallFinish = record->seen;
        m_state.InCall = VbTrue;
        m_timer->resume(record->start);
        // The traffic goes on being counted from the call's own start.
        m_state.TrafficStart = record->trafficStart;
        m_state.TrafficSeen = record->trafficSeen;
        m_trafficCall = record->start;
        m_state.Status = QVariant(VbTrue);
        m_inProgress->adopt(*record);
        m_host.askWhomCallIsTo(record->choice);
        return;
    }

    // The line went down while the program was away: the call ends when it was last seen.
    FinishedCall call;
    call.start = record->start;
    call.finish = record->seen;
    // A dialog closed during the call gives what a freshly loaded one shows, as at a call's end.
    call.choice = record->choice ? *record->choice : choice();
    if (record->trafficStart && record->trafficSeen)
        call.traffic = record->trafficSeen->since(*record->trafficStart);
    m_state.CallStart = call.start;
    m_state.CallFinish = call.finish;
    m_state.LastLength = lengthText(call.start, call.finish);
    // A call the database will not take yet is kept by the writer, and told by it; its record
    // stays until the next call's replaces it, so that a kill meanwhile still does not lose it.
    if (m_writer->logCall(call) != CallWriter::Result::Logged)
        return;
    m_host.tell(Message::Plain,
                QStringLiteral("Tallicor was ended during a call. The call has been logged, ending when it was "
                               "last seen connected: %1.")
                    .arg(CallWriter::describe(call)));
    if (!m_inProgress->clear(&error))
        m_host.tell(Message::Plain,
                    QStringLiteral("Tallicor could not remove the record of the call in progress \"%1\": %2")
                        .arg(QDir::toNativeSeparators(m_inProgress->path()), error));
}

void CallSession::tick()
{
    if (m_closed || m_stopped)
        return;
    m_monitor->tick();
    countTraffic();
    followCall();
    tellKeptCallsStored();
    // A probe library that cannot be used is told once; its probes count as not connected.
    if (m_libraryProbe) {
        const QString problem = m_libraryProbe->takeLoadError();
        if (!problem.isEmpty())
            m_host.tell(Message::Plain, problem);
        // So is a settings file of the probe that it cannot follow.
        const QString settings = m_libraryProbe->takeSettingsProblem();
        if (!settings.isEmpty())
            m_host.tell(Message::Plain, settings);
    }
}

namespace {

QString rowText(const CallRow& row)
{
    QStringList parts;
    for (const auto& f : row) {
        if (f.first == schema::field::LocalCall) {
            const std::optional<Money> m = Money::fromStored(f.second);
            parts.append(m ? m->toPlainText() : f.second.toString());
        } else {
            parts.append(f.second.toString());
        }
    }
    return parts.join(QStringLiteral(", "));
}

} // namespace

QString CallSession::loggedAs(const FinishedCall& call)
{
    CallRow row;
    QString error;
    return m_writer->loggedRow(call, &row, &error) ? rowText(row) : QString();
}

bool CallSession::correctLoggedCall(const FinishedCall& call, const CallChoice& choice)
{
    CallRow before, after;
    QString error;
    const QString when = generalDateText(call.start);
    if (m_writer->loggedRow(call, &before, &error) && m_writer->correctCall(call, choice, &after, &error)) {
        if (rowText(before) != rowText(after))
            m_host.tell(Message::Plain,
                        QStringLiteral("The call of %1 is now logged as %2.").arg(when, rowText(after)));
        return true;
    }
    m_host.tell(Message::Plain, QStringLiteral("The call of %1 could not be corrected: %2 It stays logged as it was; "
                                               "press OK again to try once more.")
                                    .arg(when, CallWriter::reasonFor(error)));
    return false;
}

void CallSession::startCall()
{
    // The call is timed on the clocks that never jump. A watch broken since the last tick (the
    // program stopped, the system asleep) ended the call going on when it was last seen; the
    // line up now is a call of its own.
    if (!m_state.inCall())
        m_timer->end();
    if (const std::optional<CallTimer::Times> ended = m_timer->seenUp()) {
        m_writer->writeCall([this] { return choice(); }, ended->finish, ended->seconds);
        m_host.setStatusText(3, lengthText(m_state.CallStart, m_state.CallFinish));
        followCall();
    }
    const CallTimer::Times now = m_timer->current();
    if (m_state.inCall()) {
        m_state.CallFinish = now.finish;
        return;
    }
    // CallFinish keeps the last call's finish until the next tick moves it on.
    m_state.CallStart = now.start;
    m_state.InCall = VbTrue;
    m_host.askWhomCallIsTo(std::nullopt);
}

void CallSession::writeCall()
{
    const bool inCall = m_state.inCall();
    const std::optional<CallTimer::Times> ended = m_timer->end();
    if (inCall && ended)
        m_writer->writeCall([this] { return choice(); }, ended->finish, ended->seconds);
    else
        m_writer->writeCall([this] { return choice(); });
    if (inCall)
        m_host.setStatusText(3, lengthText(m_state.CallStart, m_state.CallFinish));
}

CallChoice CallSession::choice()
{
    // The boxes of a dialog that was closed are asked for afresh, without showing it.
    return m_choice ? *m_choice : m_host.freshChoice();
}

void CallSession::countTraffic()
{
    if (!m_state.inCall())
        return;
    const std::optional<qint16> port = CallMonitor::probePort(m_sources.systemDat->field(schema::field::PortNumber));
    if (!port)
        return;
    const std::optional<LineTraffic> now = m_traffic(*port);
    if (m_trafficCall != m_state.CallStart) {
        // The call's first tick: its counters from here.
        m_state.TrafficStart = now;
        m_state.TrafficSeen = now;
        m_trafficCall = m_state.CallStart;
    } else if (now && m_state.TrafficStart) {
        m_state.TrafficSeen = now; // a reading that failed keeps the last one
    }
}

void CallSession::followCall()
{
    // A dialog its close box unloaded is kept as none: at the call's end it gives what a fresh
    // one shows.
    m_inProgress->follow(m_state, m_choice, m_writer->keptInMemoryOnly());
}

void CallSession::quit()
{
    end(true);
}

void CallSession::endOnSignal()
{
    end(false);
}

void CallSession::end(bool mayWait)
{
    logCallAtEnd(mayWait);
    m_host.endProgram();
}

void CallSession::saveSession()
{
    if (m_closed || m_stopped)
        return;
    m_inProgress->saveNow(m_state, m_choice);
}

void CallSession::endSession()
{
    logCallAtEnd(false);
}

void CallSession::stopLogging()
{
    m_stopped = true;
    m_state.InCall = VbFalse;
    m_timer->end();
    m_writer->dropKept();
    followCall();
}

void CallSession::close()
{
    // The sender's own connection goes first, so that the file closes whole.
    m_sender.reset();
    m_retiring.reset();
    m_closed = true;
    m_writer->closeStatements();
}

void CallSession::logCallAtEnd(bool mayWait)
{
    if (m_closed || m_stopped || !m_sources.calldata->isOpen())
        return;
    m_ending = true;
    // A call still going on ends now: its finish is this moment.
    writeCall();
    followCall();
    // Quit may take the moment to store them all; a signal or the session's end does not wait
    // on a long list, which stays in the kept-calls file.
    if (m_writer->hasKept() && !m_writer->retryKept(mayWait)) {
        QStringList calls;
        for (const FinishedCall& call : m_writer->kept())
            calls.append(QStringLiteral("  ") + CallWriter::describe(call));
        const QString keptFile = QDir::toNativeSeparators(m_writer->keptFile());
        const bool inFile = !keptFile.isEmpty() && QFileInfo::exists(m_writer->keptFile());
        const QString text =
            QStringLiteral("Tallicor is ending, and these calls could not be logged in the call database \"%1\":\n\n%2"
                           "\n\n%3")
                .arg(QDir::toNativeSeparators(m_sources.calldata->filePath()), calls.join(QLatin1Char('\n')),
                     inFile ? QStringLiteral("They are kept in the file \"%1\" and are logged when Tallicor next "
                                             "starts.")
                                  .arg(keptFile)
                            : QStringLiteral("Please note them down."));
        // A signal or the end of the session must not wait for a click that may never come.
        m_host.tell(mayWait ? Message::Last : Message::LastUnread, text);
    }
    m_ending = false;
}

} // namespace tallicor
