#include "db/Values.h"
#include "support/BundleCopy.h"
#include "support/TestMain.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThread>
#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

using namespace tallicor;

namespace {

// A session manager of the test's own, speaking the X session management protocol as a
// desktop's does: it takes the program's registration, asks it to save itself for a shutdown,
// and tells it to die.
class SessionManager
{
public:
    SmsConn client = nullptr;
    bool registered = false;
    bool saveDone = false;
    bool closed = false;

    bool listen(QString* error)
    {
        char buffer[256] = {};
        // A client going away is noticed by the test, not an exit of the test program.
        IceSetIOErrorHandler([](IceConn) {});
        if (!SmsInitialize(const_cast<char*>("tallicor-test"), const_cast<char*>("1.0"), newClient, this, hostBasedAuth,
                           sizeof buffer, buffer)) {
            *error = QString::fromLocal8Bit(buffer);
            return false;
        }
        int count = 0;
        if (!IceListenForConnections(&count, &m_listeners, sizeof buffer, buffer) || count == 0) {
            *error = QString::fromLocal8Bit(buffer);
            return false;
        }
        for (int i = 0; i < count; ++i) {
            IceSetHostBasedAuthProc(m_listeners[i], hostBasedAuth);
            auto* n = new QSocketNotifier(IceGetListenConnectionNumber(m_listeners[i]), QSocketNotifier::Read);
            IceListenObj listener = m_listeners[i];
            QObject::connect(n, &QSocketNotifier::activated, n, [this, listener] { accept(listener); });
            m_notifiers.emplace_back(n);
        }
        char* ids = IceComposeNetworkIdList(count, m_listeners);
        address = QString::fromLocal8Bit(ids);
        std::free(ids);
        return true;
    }

    QString address;

private:
    IceListenObj* m_listeners = nullptr;
    std::vector<std::unique_ptr<QSocketNotifier>> m_notifiers;

    void accept(IceListenObj listener)
    {
        IceAcceptStatus status;
        IceConn conn = IceAcceptConnection(listener, &status);
        if (!conn)
            return;
        // The messages are read when the notifier says they are there; ICE cannot take a read
        // that would block on a non-blocking socket.
        const int fd = IceConnectionNumber(conn);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        auto* n = new QSocketNotifier(IceConnectionNumber(conn), QSocketNotifier::Read);
        QObject::connect(n, &QSocketNotifier::activated, n, [this, conn, n] {
            if (IceProcessMessages(conn, nullptr, nullptr) == IceProcessMessagesIOError) {
                n->setEnabled(false);
                IceCloseConnection(conn);
                closed = true;
            }
        });
        m_notifiers.emplace_back(n);
    }

    static Bool hostBasedAuth(char*) { return True; }

    static Status newClient(SmsConn conn, SmPointer data, unsigned long* mask, SmsCallbacks* cb, char**)
    {
        auto* self = static_cast<SessionManager*>(data);
        self->client = conn;
        *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask
                | SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask
                | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask
                | SmsGetPropertiesProcMask;
        cb->register_client.callback = [](SmsConn c, SmPointer d, char* previous) -> Status {
            std::free(previous);
            SmsRegisterClientReply(c, SmsGenerateClientID(c));
            static_cast<SessionManager*>(d)->registered = true;
            return 1;
        };
        cb->register_client.manager_data = data;
        cb->interact_request.callback = [](SmsConn c, SmPointer, int) { SmsInteract(c); };
        cb->interact_request.manager_data = data;
        cb->interact_done.callback = [](SmsConn, SmPointer, Bool) {};
        cb->interact_done.manager_data = data;
        cb->save_yourself_request.callback = [](SmsConn, SmPointer, int, Bool, int, Bool, Bool) {};
        cb->save_yourself_request.manager_data = data;
        cb->save_yourself_phase2_request.callback = [](SmsConn c, SmPointer) { SmsSaveYourselfPhase2(c); };
        cb->save_yourself_phase2_request.manager_data = data;
        cb->save_yourself_done.callback = [](SmsConn, SmPointer d, Bool) { static_cast<SessionManager*>(d)->saveDone = true; };
        cb->save_yourself_done.manager_data = data;
        cb->close_connection.callback = [](SmsConn c, SmPointer d, int count, char** reasons) {
            SmFreeReasons(count, reasons);
            static_cast<SessionManager*>(d)->closed = true;
            SmsCleanUp(c);
        };
        cb->close_connection.manager_data = data;
        cb->set_properties.callback = [](SmsConn, SmPointer, int count, SmProp** props) {
            for (int i = 0; i < count; ++i)
                SmFreeProperty(props[i]);
            std::free(props);
        };
        cb->set_properties.manager_data = data;
        cb->delete_properties.callback = [](SmsConn, SmPointer, int count, char** names) {
            for (int i = 0; i < count; ++i)
                std::free(names[i]);
            std::free(names);
        };
        cb->delete_properties.manager_data = data;
        cb->get_properties.callback = [](SmsConn c, SmPointer) { SmsReturnProperties(c, 0, nullptr); };
        cb->get_properties.manager_data = data;
        return 1;
    }
};

// An X server of the test's own, on a display number it chooses itself (one no other server
// holds), which it writes to a pipe once it is listening. Its screen has a size of its own, so
// that it can be told from any other server on the machine, and it never resets between
// clients.
class OwnXServer
{
public:
    ~OwnXServer()
    {
        if (m_xvfb.state() != QProcess::NotRunning) {
            m_xvfb.terminate();
            if (!m_xvfb.waitForFinished(5000)) {
                m_xvfb.kill();
                m_xvfb.waitForFinished(5000);
            }
        }
    }

    // The display, once the server answering on it is this one and takes clients; empty with
    // the reason in why otherwise.
    QString start(QString* why)
    {
        int pipe[2];
        if (::pipe(pipe) != 0) {
            *why = QStringLiteral("no pipe");
            return {};
        }
        m_xvfb.setChildProcessModifier([pipe] { ::close(pipe[0]); });
        m_xvfb.setProcessChannelMode(QProcess::MergedChannels);
        m_xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QString::number(pipe[1]), QStringLiteral("-screen"),
                                              QStringLiteral("0"), QStringLiteral("803x601x24"), QStringLiteral("-nolisten"),
                                              QStringLiteral("tcp"), QStringLiteral("-noreset")});
        ::close(pipe[1]);
        if (!m_xvfb.waitForStarted()) {
            ::close(pipe[0]);
            *why = QStringLiteral("Xvfb did not start");
            return {};
        }
        // The number and its line end come in two writes; a pipe closed between them makes the
        // server fail its second write and end, so the whole line is read first.
        QByteArray number;
        char c = 0;
        while (number.size() < 16 && ::read(pipe[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(pipe[0]);
        if (c != '\n' || number.isEmpty()) {
            *why = QStringLiteral("Xvfb named no display");
            return {};
        }
        const QString display = QStringLiteral(":") + QString::fromLatin1(number);
        // Its number is written while it still sets itself up: wait until it takes a client,
        // and make sure that the server answering is this one.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        QByteArray said;
        QElapsedTimer waited;
        waited.start();
        while (said != "803 601" && m_xvfb.state() == QProcess::Running && waited.elapsed() < 10000) {
            if (!said.isEmpty())
                QThread::msleep(50);
            QProcess probe;
            probe.setProcessEnvironment(env);
            probe.setProcessChannelMode(QProcess::MergedChannels);
            probe.start(QStringLiteral("xdotool"), {QStringLiteral("getdisplaygeometry")});
            if (!probe.waitForFinished(30000)) {
                *why = QStringLiteral("xdotool did not answer");
                return {};
            }
            said = probe.readAll().trimmed();
            if (probe.exitCode() == 0 && said != "803 601") {
                *why = QStringLiteral("%1 is another X server's (its screen is %2)").arg(display, QString::fromLocal8Bit(said));
                return {};
            }
        }
        if (said != "803 601") {
            m_xvfb.waitForFinished(1000);
            *why = QStringLiteral("the X server on %1 takes no clients: %2\nXvfb (%3) said: %4")
                       .arg(display, QString::fromLocal8Bit(said),
                            m_xvfb.state() == QProcess::Running ? QStringLiteral("running") : QStringLiteral("ended"),
                            QString::fromLocal8Bit(m_xvfb.readAll()));
            return {};
        }
        return display;
    }

private:
    QProcess m_xvfb;
};

// The real program from a copy of the bundle on a real X server, registered with a session
// manager of the test's own, with a call going on.
// One session manager for every test: ICE listens once in a process.
SessionManager& sessionManager(QString* error)
{
    static SessionManager sm;
    static QString failure;
    static const bool listening = sm.listen(&failure);
    if (!listening)
        *error = failure;
    return sm;
}

struct SessionRun
{
    QString m_listenError; // first: the session manager below fills it in
    BundleCopy bundle;
    OwnXServer x;
    SessionManager& sm = sessionManager(&m_listenError);
    QProcess program;
    QString display;

    ~SessionRun()
    {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(5000);
        }
    }

    // Empty when everything is up, else why not; skip is set when it cannot run here at all.
    QString startDuringACall(bool* skip)
    {
        *skip = true;
        for (const char* tool : {"Xvfb", "xdotool"})
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                return QStringLiteral("%1 is not installed").arg(QLatin1String(tool));
        if (!m_listenError.isEmpty())
            return QStringLiteral("no session manager can listen here: ") + m_listenError;
        *skip = false;
        QString error;
        if (!bundle.isValid())
            return QStringLiteral("no copy of the bundle");
        if (!bundle.db().exec(QStringLiteral("UPDATE System SET \"New Install\" = 0, \"Registered Name\" = 'Owner'")))
            return QStringLiteral("the database could not be set up");
        display = x.start(&error);
        if (display.isEmpty())
            return error;
        return launch();
    }

    // Starts the program (again) on the display and the session manager, with the line up or
    // down.
    QString launch(bool lineUp = true)
    {
        sm.registered = false;
        sm.saveDone = false;
        sm.closed = false;
        if (!bundle.start(program, {QStringLiteral("QT_QPA_PLATFORM=xcb"), QStringLiteral("DISPLAY=") + display,
                                    QStringLiteral("SESSION_MANAGER=") + sm.address}))
            return QStringLiteral("the program did not start");
        if (!bundle.waitRunning(program))
            return QStringLiteral("the program did not come up: ") + QString::fromLocal8Bit(program.readAll());
        QElapsedTimer waited;
        waited.start();
        while (!sm.registered && waited.elapsed() < 10000)
            QTest::qWait(10);
        if (!sm.registered)
            return QStringLiteral("the program did not register with the session manager");
        if (!bundle.line({lineUp ? QStringLiteral("up") : QStringLiteral("down")}))
            return QStringLiteral("the line could not be set");
        return {};
    }

    QString inProgressRecord() const
    {
        QFile f(bundle.file(QStringLiteral("Call in progress.txt")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
};

} // namespace

// The desktop's session manager and a call going on, with the real program on a real X server.
// Asked to save itself, the program makes the call in progress durable and logs nothing yet; a
// connection is logged once, when the program really ends (told to die, Quit, the line going
// down), and a program killed after the save logs it at its next start.
class TestSessionManager : public QObject
{
    Q_OBJECT
private slots:
    void theSessionEndingDuringACallLogsIt()
    {
        SessionRun run;
        bool skip = false;
        const QString why = run.startDuringACall(&skip);
        if (skip)
            QSKIP(qPrintable(why));
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QTest::qWait(2200);
        QCOMPARE(run.bundle.rows(), 0);

        // The session ends: save yourself for a shutdown, no interaction, then die.
        SmsSaveYourself(run.sm.client, SmSaveBoth, True, SmInteractStyleNone, False);
        QTRY_VERIFY_WITH_TIMEOUT(run.sm.saveDone, 10000);
        // Saved, not logged: the record of the call in progress holds it.
        QCOMPARE(run.bundle.rows(), 0);
        QVERIFY2(!run.inProgressRecord().isEmpty(), "no record of the call in progress after the save");
        const double before = toDateDouble(QDateTime::currentDateTime());
        SmsDie(run.sm.client);
        QTRY_VERIFY_WITH_TIMEOUT(run.program.state() == QProcess::NotRunning, 10000);
        const double after = toDateDouble(QDateTime::currentDateTime());
        QString ended;
        QVERIFY2(run.bundle.endedLoggingTheCall(run.program, before, after, &ended), qPrintable(ended));
    }

    // The user cancels the log-off after the save, and the program runs on: the connection is
    // one row when the line goes down, not one at the save and another at the end.
    void aSaveThatDoesNotEndTheSessionLogsTheCallOnce_data()
    {
        QTest::addColumn<bool>("shutdown");
        QTest::newRow("a shutdown, then cancelled") << true;
        QTest::newRow("a save of the session alone") << false;
    }
    void aSaveThatDoesNotEndTheSessionLogsTheCallOnce()
    {
        QFETCH(bool, shutdown);
        SessionRun run;
        bool skip = false;
        const QString why = run.startDuringACall(&skip);
        if (skip)
            QSKIP(qPrintable(why));
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QTest::qWait(2200);
        SmsSaveYourself(run.sm.client, SmSaveBoth, shutdown ? True : False, SmInteractStyleNone, False);
        QTRY_VERIFY_WITH_TIMEOUT(run.sm.saveDone, 10000);
        if (shutdown)
            SmsShutdownCancelled(run.sm.client);
        QTest::qWait(1500);
        QCOMPARE(run.bundle.rows(), 0);
        QVERIFY(run.bundle.line({QStringLiteral("down")}));
        QTRY_COMPARE_WITH_TIMEOUT(run.bundle.rows(), 1, 5000);
        QTest::qWait(1500);
        run.program.terminate();
        QVERIFY(run.program.waitForFinished(10000));
        QCOMPARE(run.program.exitCode(), 0);
        QCOMPARE(run.bundle.rows(), 1);
    }

    // Killed after the save (as a session manager does with a program that lingers): the call
    // is logged once at the next start, ending no earlier than the save.
    void aProgramKilledAfterTheSaveLogsTheCallAtItsNextStart()
    {
        SessionRun run;
        bool skip = false;
        QString why = run.startDuringACall(&skip);
        if (skip)
            QSKIP(qPrintable(why));
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QTest::qWait(2200);
        const double before = toDateDouble(QDateTime::currentDateTime());
        SmsSaveYourself(run.sm.client, SmSaveBoth, True, SmInteractStyleNone, False);
        QTRY_VERIFY_WITH_TIMEOUT(run.sm.saveDone, 10000);
        run.program.kill();
        QVERIFY(run.program.waitForFinished(10000));
        QCOMPARE(run.bundle.rows(), 0);
        QVERIFY(run.bundle.line({QStringLiteral("down")}));

        run.program.close();
        why = run.launch(false);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QTRY_COMPARE_WITH_TIMEOUT(run.bundle.rows(), 1, 10000);
        const QList<QVariantMap> rows = run.bundle.db().rows(QStringLiteral("SELECT Start, Finish FROM OutBoundData"));
        QCOMPARE(rows.size(), 1);
        QVERIFY2(rows[0].value("Finish").toDouble() >= before - 1.0 / 86400,
            qPrintable(QStringLiteral("finish %1, save at %2").arg(rows[0].value("Finish").toDouble()).arg(before)));
    }
};

TALLICOR_TEST_MAIN_CORE(TestSessionManager)
#include "test_sessionmanager.moc"
