#include "ui/MessageBox.h"
#include "app/SingleInstance.h"
#include "app/Tallicor.h"
#include "app/TrayIcon.h"
#include "ui/WindowRegistry.h"
#include "support/TestDatabase.h"
#include "support/TestMain.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QAction>
#include <QMenu>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tallicor;

class TestStartup : public QObject
{
    Q_OBJECT
private:
    static Tallicor::Options options(const TestDatabase& db)
    {
        Tallicor::Options o;
        o.programDir = db.dir();
        o.lockPath = db.dir() + QStringLiteral("/test.lock");
        return o;
    }

private slots:
    void init() { MessageBox::setRecording(true); }
    void cleanup() { windows().destroyAll(); }

    void secondInstanceEndsBeforeOpeningTheDatabase()
    {
        TestDatabase db;
        SingleInstance first(options(db).lockPath);
        QVERIFY(first.acquire());
        Tallicor w(options(db));
        QCOMPARE(w.start(), Tallicor::StartResult::SecondInstance);
        QVERIFY(!w.trayIcon()->isAdded());
        QVERIFY(!w.SystemDat()->isOpen());
        QVERIFY(!w.startupTrace().contains(QStringLiteral("sources")));
        QVERIFY(!w.startupTrace().contains(QStringLiteral("SetUpHelp")));
        QVERIFY(MessageBox::takeRecorded().isEmpty()); // ends silently
        first.release();
        // Once the first copy has gone, the next start runs.
        Tallicor again(options(db));
        QCOMPARE(again.start(), Tallicor::StartResult::Running);
    }

    // A second start asks the running copy for its main window, as a double click on the
    // tray icon does, before it ends.
    void secondStartShowsTheRunningOne()
    {
        TestDatabase db;
        Tallicor first(options(db));
        QCOMPARE(first.start(), Tallicor::StartResult::Running);
        first.mainMenu()->findChild<QAction*>(QStringLiteral("Minimise"))->trigger();
        QVERIFY(!first.isVisible());
        const qsizetype activations = first.startupTrace().count(QStringLiteral("Activate"));

        Tallicor second(options(db));
        QCOMPARE(second.start(), Tallicor::StartResult::SecondInstance);
        QVERIFY(!second.isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(first.isVisible(), 5000);
        // Shown from hidden, so Activate ran.
        QVERIFY(first.startupTrace().count(QStringLiteral("Activate")) > activations);
        QVERIFY(MessageBox::takeRecorded().isEmpty());
    }

    // A socket file left by a copy that crashed: the next start listens in its place.
    void socketOfACrashedCopyDoesNotBlock()
    {
        TestDatabase db;
        const QString socketPath = SingleInstance(options(db).lockPath).socketPath();
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(socketPath);
        QVERIFY(size_t(path.size()) < sizeof(address.sun_path));
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd); // the file stays, and nobody listens on it
        QVERIFY(QFileInfo::exists(socketPath));

        Tallicor w(options(db));
        QCOMPARE(w.start(), Tallicor::StartResult::Running);
        w.hide();
        QVERIFY(SingleInstance(options(db).lockPath).askRunningToShow());
        QTRY_VERIFY_WITH_TIMEOUT(w.isVisible(), 5000);
    }

    void lockOfACrashedCopyDoesNotBlock()
    {
        TestDatabase db;
        QFile lock(options(db).lockPath);
        QVERIFY(lock.open(QIODevice::WriteOnly));
        // The owner it names is a process that no longer runs.
        lock.write(QByteArray::number(0x7ffffff0) + "\ntallicor\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        lock.close();
        Tallicor w(options(db));
        QCOMPARE(w.start(), Tallicor::StartResult::Running);
    }

    void startFromAnotherWorkingDirectory()
    {
        TestDatabase db;
        QDir::setCurrent(QDir::tempPath());
        Tallicor w(options(db));
        QCOMPARE(w.start(), Tallicor::StartResult::Running);
        QCOMPARE(QDir::currentPath(), QDir(db.dir()).canonicalPath());
        QVERIFY(w.SystemDat()->isOpen());
        QCOMPARE(w.SystemDat()->field(QStringLiteral("PortNumber")).toInt(), 1);
    }

    void programDirectoryThatCannotBeEntered()
    {
        TestDatabase db;
        Tallicor::Options o = options(db);
        o.programDir = db.dir() + QStringLiteral("/gone");
        Tallicor w(o);
        QCOMPARE(w.start(), Tallicor::StartResult::Failed);
        const QStringList messages = MessageBox::takeRecorded();
        QCOMPARE(messages.size(), 1);
        QVERIFY(messages[0].contains(QStringLiteral("gone")));
        QVERIFY(!w.trayIcon()->isAdded());
    }

    void databaseFaults_data()
    {
        QTest::addColumn<QString>("arrange");
        QTest::addColumn<QString>("says");
        QTest::newRow("missing file") << "rm" << "does not exist";
        QTest::newRow("not a database") << "garbage" << "cannot be used";
        QTest::newRow("missing table") << "DROP TABLE OutBoundData" << "table \"OutBoundData\" is missing";
        QTest::newRow("missing field") << "ALTER TABLE System DROP COLUMN \"New Install\"" << "no field \"New Install\"";
        QTest::newRow("no System row") << "DELETE FROM System" << "no settings row";
        QTest::newRow("read-only file") << "chmod" << "read-only";
    }
    void databaseFaults()
    {
        QFETCH(QString, arrange);
        QFETCH(QString, says);
        TestDatabase db;
        bool immutable = false;
        const QByteArray before = [&] {
            if (arrange == QLatin1String("rm"))
                QFile::remove(db.path());
            else if (arrange == QLatin1String("garbage")) {
                QFile::remove(db.path());
                QFile f(db.path());
                f.open(QIODevice::WriteOnly);
                f.write(QByteArray(4096, 'x'));
            } else if (arrange == QLatin1String("chmod")) {
                // Root writes any file whatever its permissions, but not an immutable one.
                if (geteuid() == 0) {
                    if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), db.path()}) != 0)
                        return QByteArray("skip");
                    immutable = true;
                } else {
                    QFile::setPermissions(db.path(), QFile::ReadOwner | QFile::ReadUser);
                }
            } else {
                db.exec(arrange);
            }
            QFile f(db.path());
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        if (before == "skip")
            QSKIP("root can write any file, and chattr could not make the file immutable here");
        // Writable again however the row ends, so that the folder can be removed.
        const auto writable = qScopeGuard([&] {
            if (immutable)
                QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), db.path()});
        });
        Tallicor w(options(db));
        QCOMPARE(w.start(), Tallicor::StartResult::Failed);
        const QStringList messages = MessageBox::takeRecorded();
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].contains(says), qPrintable(messages[0]));
        QVERIFY(messages[0].contains(QStringLiteral("Modem Calls.mdb")));
        QVERIFY(messages[0].contains(QDir::toNativeSeparators(db.dir())));
        QVERIFY(!w.trayIcon()->isAdded());
        QVERIFY(!w.Timer1()->isActive());
        // Nothing was created or changed.
        QFile f(db.path());
        QCOMPARE(f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray(), before);
        QFile::setPermissions(db.path(), QFile::ReadOwner | QFile::WriteOwner);
    }

    // The real program: a second copy ends at once while the first runs on.
    void secondCopyOfTheProgram()
    {
        QTemporaryDir dir;
        QVERIFY(QFile::copy(QStringLiteral(TALLICOR_EXE), dir.filePath(QStringLiteral("tallicor"))));
        QVERIFY(QFile::setPermissions(dir.filePath(QStringLiteral("tallicor")), QFile::ExeOwner | QFile::ReadOwner));
        QCOMPARE(QProcess::execute(QStringLiteral(MKDB_EXE), {dir.filePath(QStringLiteral("Modem Calls.mdb"))}), 0);
        QTemporaryDir runtime;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        QProcess first, second;
        for (QProcess* p : {&first, &second}) {
            p->setProcessEnvironment(env);
            p->setWorkingDirectory(QDir::tempPath()); // not the program's own folder
            p->setProcessChannelMode(QProcess::MergedChannels);
        }
        first.start(dir.filePath(QStringLiteral("tallicor")), {});
        QVERIFY(first.waitForStarted());
        // The first copy holds its lock once it has started up.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(runtime.filePath(QStringLiteral("tallicor-%1.lock").arg(getuid()))), 10000);
        second.start(dir.filePath(QStringLiteral("tallicor")), {});
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(first.state(), QProcess::Running);
        first.terminate();
        QVERIFY(first.waitForFinished(10000));
    }
};

TALLICOR_TEST_MAIN(TestStartup)
#include "test_startup.moc"
