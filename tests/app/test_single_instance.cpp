// One copy per user, kept where no other user can reach: the lock and the socket live in a
// folder of the user's own (checked: theirs, 0700, no symlink), never in a shared /tmp; without
// one the program says so and runs. The socket reads a few bytes of a few connections for a
// moment each, so no flood grows the program, uses up its descriptors or stops its timer.
#include "app/SingleInstance.h"
#include "support/TestMain.h"
#include "support/ThrowawayUser.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <vector>

using namespace tallicor;

namespace {

// An environment variable set (or unset, for a null value) for one test.
class EnvVar
{
public:
    EnvVar(const char* name, const QByteArray& value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~EnvVar()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

// A raw client of the socket, for floods: connected without waiting, held until closed.
int connectRaw(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), size_t(qMin<qsizetype>(name.size(), sizeof(address.sun_path) - 1)));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 && errno != EINPROGRESS
        && errno != EAGAIN) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True once the other side has closed the connection.
bool closedByServer(int fd)
{
    char c;
    const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

unsigned modeOf(const QString& path)
{
    struct stat st{};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? unsigned(st.st_mode & 0777) : 01000;
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT
private slots:
    // Where the lock goes: the runtime folder only when it is the user's alone, else a folder
    // of the program's own in the user's cache folder; never the shared temporary folder.
    void folderOfTheUsersOwn_data()
    {
        QTest::addColumn<QString>("runtime"); // "": unset; "private", "open", "symlink", "file"
        QTest::addColumn<bool>("usesRuntime");
        QTest::newRow("runtime folder of the user's alone") << "private" << true;
        QTest::newRow("no runtime folder") << "" << false;
        QTest::newRow("runtime folder open to others") << "open" << false;
        QTest::newRow("runtime folder through a symlink") << "symlink" << false;
        QTest::newRow("runtime folder that is a file") << "file" << false;
    }
    void folderOfTheUsersOwn()
    {
        QFETCH(QString, runtime);
        QFETCH(bool, usesRuntime);
        QTemporaryDir home;
        const QString real = home.filePath(QStringLiteral("run"));
        QVERIFY(QDir().mkdir(real));
        QCOMPARE(::chmod(QFile::encodeName(real).constData(), runtime == QLatin1String("open") ? 0755 : 0700), 0);
        QString given = real;
        if (runtime == QLatin1String("symlink")) {
            given = home.filePath(QStringLiteral("link"));
            QVERIFY(QFile::link(real, given));
        } else if (runtime == QLatin1String("file")) {
            given = home.filePath(QStringLiteral("afile"));
            QFile f(given);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        const EnvVar homeVar("HOME", QFile::encodeName(home.path()));
        const EnvVar cacheVar("XDG_CACHE_HOME", QByteArray());
        const EnvVar runtimeVar("XDG_RUNTIME_DIR", runtime.isEmpty() ? QByteArray() : QFile::encodeName(given));

        const QString lock = SingleInstance::defaultLockPath();
        const QString folder = usesRuntime ? given : home.filePath(QStringLiteral(".cache/tallicor"));
        QCOMPARE(lock, folder + QStringLiteral("/tallicor-%1.lock").arg(getuid()));
        QCOMPARE(SingleInstance::privateFolderProblem(), QString());
        QCOMPARE(QString::number(modeOf(folder), 8), QStringLiteral("700"));
        SingleInstance instance(lock);
        QVERIFY(instance.acquire());
        QCOMPARE(instance.problem(), QString());
        QVERIFY(QFileInfo(instance.socketPath()).absolutePath() == folder);
    }

    // A program's folder left open by an older version, or a wide umask, is closed again; one
    // that is not the user's own, or a symlink, is not used at all, and then no folder is: the
    // program says why and runs all the same.
    void noFolderOfTheUsersOwn_data()
    {
        QTest::addColumn<QString>("arrange");
        QTest::addColumn<QString>("says"); // empty: the folder is used
        QTest::newRow("the program's folder left open") << "open" << "";
        QTest::newRow("the program's folder a symlink") << "symlink" << "is a symbolic link";
        QTest::newRow("the program's folder is a file") << "file" << "is not a folder";
        QTest::newRow("the program's folder another user's") << "foreign" << "belongs to another user";
    }
    void noFolderOfTheUsersOwn()
    {
        QFETCH(QString, arrange);
        QFETCH(QString, says);
        QTemporaryDir home;
        const QString cache = home.filePath(QStringLiteral("cache"));
        const QString folder = cache + QStringLiteral("/tallicor");
        QVERIFY(QDir().mkpath(cache));
        if (arrange == QLatin1String("open")) {
            QVERIFY(QDir().mkdir(folder));
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
        } else if (arrange == QLatin1String("symlink")) {
            QVERIFY(QDir().mkdir(home.filePath(QStringLiteral("elsewhere"))));
            QVERIFY(QFile::link(home.filePath(QStringLiteral("elsewhere")), folder));
        } else if (arrange == QLatin1String("file")) {
            QFile f(folder);
            QVERIFY(f.open(QIODevice::WriteOnly));
        } else {
            if (::geteuid() != 0)
                QSKIP("only root can give a folder to another user");
            QVERIFY(QDir().mkdir(folder));
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
            QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
        }
        const EnvVar cacheVar("XDG_CACHE_HOME", QFile::encodeName(cache));
        const EnvVar runtimeVar("XDG_RUNTIME_DIR", QByteArray());

        const QString lock = SingleInstance::defaultLockPath();
        if (says.isEmpty()) {
            QCOMPARE(lock, folder + QStringLiteral("/tallicor-%1.lock").arg(getuid()));
            QCOMPARE(QString::number(modeOf(folder), 8), QStringLiteral("700"));
            return;
        }
        QCOMPARE(lock, QString());
        const QString problem = SingleInstance::privateFolderProblem();
        QVERIFY2(problem.contains(says) && problem.contains(folder) && problem.contains(QLatin1String("XDG_RUNTIME_DIR")),
                 qPrintable(problem));
        QVERIFY(problem.contains(QLatin1String("runs anyway")));
        SingleInstance instance(lock);
        QVERIFY(instance.acquire());
        QCOMPARE(instance.problem(), problem);
        QVERIFY(!instance.askRunningToShow(100));
        // Nothing was made in the shared temporary folder instead.
        QVERIFY(!QFileInfo::exists(QDir::tempPath() + QStringLiteral("/tallicor-%1.lock").arg(getuid())));
    }

    // A lock that cannot be made, though no copy holds it, never ends the program silently.
    void lockThatCannotBeMadeIsTold()
    {
        QTemporaryDir dir;
        const QString lock = dir.filePath(QStringLiteral("gone/tallicor.lock"));
        SingleInstance instance(lock);
        QVERIFY(instance.acquire());
        QVERIFY2(instance.problem().contains(QDir::toNativeSeparators(lock)), qPrintable(instance.problem()));
        QVERIFY(instance.problem().contains(QLatin1String("runs anyway")));
    }

    // Many connections held open, a line without end, connections that send nothing: the copy
    // keeps a few for a moment each, reads a few bytes, and still hears the next request.
    void floodIsBounded()
    {
        QTemporaryDir dir;
        SingleInstance instance(dir.filePath(QStringLiteral("tallicor.lock")));
        instance.setConnectionTimeMs(300);
        QVERIFY(instance.acquire());
        int shows = 0;
        connect(&instance, &SingleInstance::showRequested, this, [&] { ++shows; });
        int ticks = 0;
        QTimer tick;
        connect(&tick, &QTimer::timeout, this, [&] { ++ticks; });
        tick.start(10);

        const int before = openDescriptors();
        std::vector<int> clients;
        const auto closeAll = qScopeGuard([&] {
            for (int fd : clients)
                ::close(fd);
        });
        constexpr int kFlood = 300;
        for (int i = 0; i < kFlood; ++i) {
            const int fd = connectRaw(instance.socketPath());
            if (fd >= 0)
                clients.push_back(fd);
            if (i % 20 == 0)
                QCoreApplication::processEvents();
        }
        QVERIFY(clients.size() > size_t(SingleInstance::kMaxConnections) * 4);
        // A megabyte without a line's end on one more.
        const int talker = connectRaw(instance.socketPath());
        QVERIFY(talker >= 0);
        clients.push_back(talker);
        const QByteArray flood(1 << 20, 'x');
        qsizetype sent = 0;
        const auto send = [&] {
            const ssize_t n = ::send(talker, flood.constData() + sent, size_t(flood.size() - sent), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0)
                sent += n;
            return n;
        };
        send();
        // The copy never holds more than its few, whatever the clients keep open.
        int most = 0;
        QVERIFY(QTest::qWaitFor(
            [&] {
                send();
                most = qMax(most, instance.connectionCount());
                return std::all_of(clients.begin(), clients.end(), closedByServer);
            },
            20000));
        QVERIFY2(most <= SingleInstance::kMaxConnections, qPrintable(QString::number(most)));
        QVERIFY(most > 0);
        QCOMPARE(instance.connectionCount(), 0);
        QVERIFY2(sent < flood.size(), "the whole megabyte was taken in");
        // Only the clients' own descriptors are open beyond those before.
        QVERIFY2(openDescriptors() <= before + int(clients.size()) + 2,
                 qPrintable(QStringLiteral("%1 open, %2 before, %3 clients").arg(openDescriptors()).arg(before).arg(clients.size())));
        QCOMPARE(shows, 0);
        QVERIFY(ticks > 0);

        // The next start is heard as ever.
        QVERIFY(instance.askRunningToShow());
        QTRY_COMPARE_WITH_TIMEOUT(shows, 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(instance.connectionCount(), 0, 5000);
    }

    // tallicor-central's word that the central log setting changed reaches the running copy
    // as that and nothing else; with no copy running it is simply not heard.
    void centralChangeIsHeard()
    {
        QTemporaryDir dir;
        const QString lock = dir.filePath(QStringLiteral("tallicor.lock"));
        const SingleInstance teller(lock);
        QVERIFY(!teller.tellRunningCentralChanged(500));
        SingleInstance instance(lock);
        QVERIFY(instance.acquire());
        // The socket is the user's alone, whatever the umask.
        QCOMPARE(QString::number(modeOf(instance.socketPath()) & 0777, 8), QStringLiteral("600"));
        int shows = 0;
        int changes = 0;
        connect(&instance, &SingleInstance::showRequested, this, [&] { ++shows; });
        connect(&instance, &SingleInstance::centralChanged, this, [&] { ++changes; });
        QVERIFY(teller.tellRunningCentralChanged());
        QTRY_COMPARE_WITH_TIMEOUT(changes, 1, 5000);
        QVERIFY(teller.askRunningToShow());
        QTRY_COMPARE_WITH_TIMEOUT(shows, 1, 5000);
        QCOMPARE(changes, 1);
        QTRY_COMPARE_WITH_TIMEOUT(instance.connectionCount(), 0, 5000);
    }

    // The attack of a second user: with no runtime folder, they make the names the program once
    // fell back to in the shared temporary folder. The program runs all the same, with its lock
    // in a folder of the user's own, and a second start still shows the first.
    void anotherUserPlantsNamesInTmp()
    {
        testsupport::ThrowawayUser victim(QStringLiteral("tlcvictim"));
        if (!victim.problem().isEmpty())
            QSKIP(qPrintable(victim.problem()));
        testsupport::ThrowawayUser other(QStringLiteral("tlcother"));
        if (!other.problem().isEmpty())
            QSKIP(qPrintable(other.problem()));
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QCOMPARE(::chmod(QFile::encodeName(home.path()).constData(), 0755), 0);
        const QString program = home.filePath(QStringLiteral("tallicor"));
        QVERIFY(QFile::copy(QStringLiteral(TALLICOR_EXE), program));
        QCOMPARE(QProcess::execute(QStringLiteral(MKDB_EXE), {home.filePath(QStringLiteral("Modem Calls.mdb"))}), 0);
        QCOMPARE(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), victim.name(), home.path()}), 0);
        QCOMPARE(::chmod(QFile::encodeName(program).constData(), 0755), 0);

        // What the other user plants first, in the shared folder.
        const QString tmp = QDir::tempPath();
        const QStringList planted{tmp + QStringLiteral("/tallicor-%1.lock").arg(victim.uid()),
                                  tmp + QStringLiteral("/tallicor-%1.socket").arg(victim.uid())};
        const QString runtimeFallback = tmp + QStringLiteral("/runtime-") + victim.name();
        const auto removePlanted = qScopeGuard([&] {
            for (const QString& p : planted)
                QFile::remove(p);
            QDir(runtimeFallback).removeRecursively();
        });
        QCOMPARE(other.run(QStringLiteral("mkdir"), {QStringLiteral("-m"), QStringLiteral("0700"), runtimeFallback}), 0);
        for (const QString& p : planted)
            QCOMPARE(other.run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo 1 > \"$0\""), p}), 0);

        QProcessEnvironment env;
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (qEnvironmentVariableIsSet(name))
                env.insert(QLatin1String(name), qEnvironmentVariable(name));
        }
        QProcess first, second;
        for (QProcess* p : {&first, &second}) {
            p->setProcessEnvironment(env);
            p->setWorkingDirectory(home.path());
            p->setProcessChannelMode(QProcess::MergedChannels);
        }
        first.start(QStringLiteral("setpriv"), victim.as(program));
        QVERIFY(first.waitForStarted());
        const auto stop = qScopeGuard([&] {
            first.terminate();
            if (!first.waitForFinished(10000)) {
                first.kill();
                first.waitForFinished();
            }
        });
        const QString lock = home.filePath(QStringLiteral(".cache/tallicor/tallicor-%1.lock").arg(victim.uid()));
        QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(lock) || first.state() != QProcess::Running,
                                  "the program made no lock", 20000);
        QVERIFY2(first.state() == QProcess::Running, first.readAll().constData());
        QCOMPARE(QString::number(modeOf(QFileInfo(lock).absolutePath()), 8), QStringLiteral("700"));
        // A second start finds the first through its own folder and ends.
        second.start(QStringLiteral("setpriv"), victim.as(program));
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(first.state(), QProcess::Running);
    }
};

TALLICOR_TEST_MAIN(TestSingleInstance)
#include "test_single_instance.moc"
