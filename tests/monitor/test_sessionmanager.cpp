#include "db/Values.h"
#include "support/BundleCopy.h"
#include "support/TestMain.h"

#include <QDateTime>
#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThread>
#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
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

} // namespace

// The desktop's session manager ending the session during a call, with the real program on a
// real X server: the call is logged when the session manager asks the program to save itself,
// and the program ends when it is told to die.
// Whether the X server on display :digits takes a connection on its local socket.
static bool acceptsConnection(const QByteArray& digits)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = "/tmp/.X11-unix/X" + digits;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

class TestSessionManager : public QObject
{
    Q_OBJECT
private slots:
    void theSessionEndingDuringACallLogsIt()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            QSKIP("Xvfb is not installed");
        BundleCopy bundle;
        QVERIFY(bundle.isValid());
        QVERIFY(bundle.db().exec(QStringLiteral("UPDATE System SET \"New Install\" = 0, \"Registered Name\" = 'Owner'")));

        // An X server on a display number of its own choosing, which it writes to a pipe. On a
        // machine where other X servers come and go, the one started must still be there and
        // take a connection before the program is started on it; else another is started.
        QProcess xvfb;
        auto stopX = qScopeGuard([&] {
            xvfb.terminate();
            xvfb.waitForFinished(5000);
        });
        QString display;
        for (int attempt = 0; attempt < 5 && display.isEmpty(); ++attempt) {
            if (xvfb.state() != QProcess::NotRunning) {
                xvfb.terminate();
                xvfb.waitForFinished(5000);
            }
            int pipe[2];
            QVERIFY(::pipe(pipe) == 0);
            xvfb.setChildProcessModifier([pipe] { ::close(pipe[0]); });
            xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QString::number(pipe[1]), QStringLiteral("-screen"),
                                                QStringLiteral("0"), QStringLiteral("800x600x24"), QStringLiteral("-nolisten"),
                                                QStringLiteral("tcp")});
            ::close(pipe[1]);
            QVERIFY(xvfb.waitForStarted());
            char number[16] = {};
            const ssize_t n = ::read(pipe[0], number, sizeof number - 1);
            ::close(pipe[0]);
            if (n <= 0)
                continue;
            const QByteArray digits = QByteArray(number).trimmed();
            QThread::msleep(200);
            if (xvfb.state() != QProcess::Running || !acceptsConnection(digits))
                continue;
            display = QStringLiteral(":") + QString::fromLatin1(digits);
        }
        QVERIFY2(!display.isEmpty(), "no X server of its own could be started");

        SessionManager sm;
        QString error;
        if (!sm.listen(&error))
            QSKIP(qPrintable(QStringLiteral("no session manager can listen here: ") + error));

        QProcess program;
        QVERIFY(bundle.start(program, {QStringLiteral("QT_QPA_PLATFORM=xcb"), QStringLiteral("DISPLAY=") + display,
                                       QStringLiteral("SESSION_MANAGER=") + sm.address}));
        auto stop = qScopeGuard([&] {
            if (program.state() != QProcess::NotRunning) {
                program.kill();
                program.waitForFinished(5000);
            }
        });
        QVERIFY2(bundle.waitRunning(program), program.readAll().constData());
        QTRY_VERIFY_WITH_TIMEOUT(sm.registered, 10000);
        QVERIFY(bundle.line({QStringLiteral("up")}));
        QTest::qWait(2200);
        QCOMPARE(bundle.rows(), 0);

        // The session ends: save yourself for a shutdown, no interaction, then die.
        const double before = toDateDouble(QDateTime::currentDateTime());
        SmsSaveYourself(sm.client, SmSaveBoth, True, SmInteractStyleNone, False);
        QTRY_VERIFY_WITH_TIMEOUT(sm.saveDone, 10000);
        QCOMPARE(bundle.rows(), 1); // logged before the program may be killed
        SmsDie(sm.client);
        QTRY_VERIFY_WITH_TIMEOUT(program.state() == QProcess::NotRunning, 10000);
        const double after = toDateDouble(QDateTime::currentDateTime());
        QString why;
        QVERIFY2(bundle.endedLoggingTheCall(program, before, after, &why), qPrintable(why));
    }
};

TALLICOR_TEST_MAIN_CORE(TestSessionManager)
#include "test_sessionmanager.moc"
