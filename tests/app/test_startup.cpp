#include "gui/common/MessageBox.h"
#include "app/SingleInstance.h"
#include "gui/app/Tallicor.h"
#include "gui/app/TrayIcon.h"
#include "gui/common/WindowRegistry.h"
#include "monitor/CallWriter.h"
#include "monitor/MonitorFakes.h"
#include "support/ShellLock.h"
#include "support/TestDatabase.h"
#include "support/TestMain.h"

#include <QApplication>
#include <QFile>
#include <QLockFile>
#include <QTemporaryDir>
#include <QProcess>
#include <QScopeGuard>
#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tallicor;
using namespace tallicor::test;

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

    // A copy that holds the lock but does not answer (stuck, or unable to listen): the new one
    // ends, but says so rather than vanish.
    void aRunningCopyThatDoesNotAnswerIsTold()
    {
        TestDatabase db;
        QLockFile held(options(db).lockPath);
        QVERIFY(held.tryLock(0));
        Tallicor w(options(db));
        QCOMPARE(w.start(), Tallicor::StartResult::SecondInstance);
        const QStringList messages = MessageBox::takeRecorded();
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].contains(QStringLiteral("did not answer")) && messages[0].contains(options(db).lockPath),
                 qPrintable(messages[0]));
        QVERIFY(!w.SystemDat()->isOpen());
    }

    // With no folder of the user's own for the lock, the program says so and runs.
    void noFolderForTheLockIsToldAndRuns()
    {
        TestDatabase db;
        QTemporaryDir home;
        const QString notAFolder = home.filePath(QStringLiteral("cache"));
        {
            QFile f(notAFolder);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray cache = qgetenv("XDG_CACHE_HOME");
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(notAFolder));
        const auto restore = qScopeGuard([&] {
            runtime.isNull() ? qunsetenv("XDG_RUNTIME_DIR") : qputenv("XDG_RUNTIME_DIR", runtime);
            cache.isNull() ? qunsetenv("XDG_CACHE_HOME") : qputenv("XDG_CACHE_HOME", cache);
        });
        Tallicor::Options o = options(db);
        o.lockPath.clear();
        Tallicor w(o);
        QCOMPARE(w.start(), Tallicor::StartResult::Running);
        const QStringList messages = MessageBox::takeRecorded();
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].contains(QStringLiteral("runs anyway")) && messages[0].contains(notAFolder),
                 qPrintable(messages[0]));
        QVERIFY(w.Timer1()->isActive());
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
        // Left as found: the check does not switch an older file's rollback journal to WAL.
        QTest::newRow("rollback journal, missing table") << "PRAGMA journal_mode=DELETE;DROP TABLE TypeOfCall"
                                                         << "table \"TypeOfCall\" is missing";
        // Another program's log beside it stays as it is, and no -shm is left with it.
        QTest::newRow("a foreign -wal, missing table") << "DROP TABLE TypeOfCall;foreign wal"
                                                       << "table \"TypeOfCall\" is missing";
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
                for (const QString& statement : arrange.split(QLatin1Char(';'))) {
                    if (statement == QLatin1String("foreign wal")) {
                        QFile wal(db.path() + QStringLiteral("-wal"));
                        wal.open(QIODevice::WriteOnly);
                    } else {
                        db.exec(statement);
                    }
                }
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
        QCOMPARE(QFile::exists(db.path() + QStringLiteral("-wal")), arrange.contains(QLatin1String("foreign wal")));
        QVERIFY(!QFile::exists(db.path() + QStringLiteral("-shm")));
        QFile::setPermissions(db.path(), QFile::ReadOwner | QFile::WriteOwner);
    }

    // A fatal start-up message waits in an event loop of its own, where the main window's
    // timer, already running, goes on firing: nothing may tick then, so that the fatal message
    // is the last thing the user hears and the line is never probed.
    void nothingTicksUnderAFatalMessage_data()
    {
        QTest::addColumn<QString>("arrange");
        QTest::newRow("missing table") << "DROP TABLE OutBoundData";
        QTest::newRow("missing field") << "ALTER TABLE System DROP COLUMN \"New Install\"";
        QTest::newRow("not a database") << "garbage";
    }
    void nothingTicksUnderAFatalMessage()
    {
        QFETCH(QString, arrange);
        TestDatabase db;
        if (arrange == QLatin1String("garbage")) {
            QFile::remove(db.path());
            QFile f(db.path());
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(QByteArray(4096, 'x')) == 4096);
        } else {
            QVERIFY(db.exec(arrange));
        }
        // Real boxes: the fatal one runs its own event loop until OK is pressed.
        MessageBox::setRecording(false);
        const auto recordAgain = qScopeGuard([] { MessageBox::setRecording(true); });

        FakeClock clock;
        FakeProbe probe;
        Tallicor::Options o = options(db);
        o.clock = &clock;
        o.probe = &probe;
        Tallicor w(o);

        QStringList fatal; // the fatal boxes, in the order they came
        QStringList others; // any other box open while one waited
        QTimer watch;
        watch.setInterval(0);
        connect(&watch, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            fatal.append(box->text());
            // A timer that runs fires within its second while the box waits (one stopped
            // cannot); those seconds are given to it here rather than waited for.
            for (int i = 0; i < 3 && w.Timer1()->isActive(); ++i) {
                QVERIFY(QMetaObject::invokeMethod(w.Timer1(), "timeout"));
                QCoreApplication::processEvents();
            }
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* other = qobject_cast<QMessageBox*>(top);
                if (other && other != box && other->isVisible()) {
                    others.append(other->text());
                    other->close();
                }
            }
            box->button(QMessageBox::Ok)->click();
        });
        watch.start();
        QCOMPARE(w.start(), Tallicor::StartResult::Failed);
        watch.stop();

        QCOMPARE(fatal.size(), 1);
        QVERIFY2(fatal[0].endsWith(QStringLiteral("Tallicor will now close.")), qPrintable(fatal[0]));
        QVERIFY2(others.isEmpty(), qPrintable(others.join(QLatin1Char('\n'))));
        QVERIFY2(probe.ports.isEmpty(), "the line was probed before start-up had succeeded");
        QCOMPARE(w.Text4()->text(), QString());
        QVERIFY(!w.Timer1()->isActive());
        // Nor does any box come after it, once the loop runs again.
        QCoreApplication::processEvents();
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(top);
            QVERIFY2(!box || !box->isVisible(), qPrintable(box ? box->text() : QString()));
        }
        QVERIFY(probe.ports.isEmpty());
    }

    // A page of the call log overwritten: the start does not wait to read the whole file; the
    // quick check after the first tick, off the window's thread, tells it once as damaged, with
    // what the user can do; the program runs on, watching the line, and keeps each call beside
    // the file without writing into it.
    void aDamagedPage()
    {
        TestDatabase db;
        QVERIFY(db.exec(QStringLiteral("UPDATE System SET \"New Install\" = 0, \"Registered Name\" = 'Owner'")));
        // Enough calls for several pages, then one page in the middle overwritten.
        QVERIFY(db.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                                       "WHERE i < 3000) INSERT INTO OutBoundData (Name, Start, Finish) "
                                       "SELECT 'Ann', i, i + 0.01 FROM n")));
        {
            QFile f(db.path());
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.seek((f.size() / 4096 / 2) * 4096));
            QCOMPARE(f.write(QByteArray(4096, '\x5a')), qint64(4096));
        }
        const auto contents = [&] {
            QFile f(db.path());
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        const QByteArray before = contents();

        FakeClock clock;
        FakeProbe probe;
        Tallicor::Options o = options(db);
        o.clock = &clock;
        o.probe = &probe;
        Tallicor w(o);
        QCOMPARE(w.start(), Tallicor::StartResult::Running);
        QVERIFY2(MessageBox::takeRecorded().isEmpty(), "the start reads only a few pages");
        QVERIFY(!w.databaseCheck());
        w.onTimer1();
        QVERIFY(w.databaseCheck());
        QTRY_VERIFY_WITH_TIMEOUT(w.databaseCheck()->isFinished(), 30000);
        QStringList messages = MessageBox::takeRecorded();
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].contains(QStringLiteral("\"Modem Calls.mdb\" in the folder \"%1\" is damaged")
                                          .arg(QDir::toNativeSeparators(db.dir()))),
                 qPrintable(messages[0]));
        QVERIFY2(messages[0].contains(QStringLiteral("tallicor-mkdb --recover \"Modem Calls.mdb\"")) && !messages[0].contains(QStringLiteral(".recover")), qPrintable(messages[0]));
        QVERIFY(messages[0].contains(QStringLiteral("Modem Calls.mdb.kept.txt")));

        for (const qint16 answer : {VbTrue, VbTrue, VbFalse, VbFalse}) {
            probe.answer = answer;
            clock.advance(1);
            w.onTimer1();
        }
        QVERIFY2(MessageBox::takeRecorded().isEmpty(), "told once");
        QCOMPARE(w.databaseCheck()->isFinished(), true);
        QCOMPARE(w.writer()->kept().size(), 1);
        QFile kept(db.path() + QStringLiteral(".kept.txt"));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QVERIFY(kept.readAll().contains("2024-03-05 10:00:01\t2024-03-05 10:00:03\t"));
        // Nor do the windows write into it.
        QVERIFY(w.SystemDat()->setField(QStringLiteral("PortNumber"), 3));
        QVERIFY(!w.SystemDat()->update());
        QVERIFY2(w.SystemDat()->lastError().contains(QStringLiteral("damaged")),
                 qPrintable(w.SystemDat()->lastError()));
        w.quit();
        QCOMPARE(contents(), before);
    }

    // Another program's write lock on a file with a rollback journal: start-up waits for it as
    // the program's connections do, and a lock that outlasts the wait is told as a lock.
    void startUpUnderALock_data()
    {
        QTest::addColumn<double>("heldSeconds");
        QTest::addColumn<bool>("runs");
        QTest::newRow("released within the wait") << 1.5 << true;
        QTest::newRow("held past the wait") << 9.0 << false;
    }
    void startUpUnderALock()
    {
        QFETCH(double, heldSeconds);
        QFETCH(bool, runs);
        TestDatabase db;
        QVERIFY(db.exec(QStringLiteral("PRAGMA journal_mode=DELETE")));
        QProcess other;
        other.start(QStringLiteral("sqlite3"), {db.path()});
        QVERIFY2(other.waitForStarted(), "sqlite3 is installed by tools/build.sh test");
        auto stop = qScopeGuard([&] {
            other.kill();
            other.waitForFinished(5000);
        });
        other.write(QStringLiteral(".bail on\nBEGIN EXCLUSIVE;\nSELECT 'held';\n.shell sleep %1\nCOMMIT;\n.quit\n")
                        .arg(heldSeconds)
                        .toUtf8());
        QVERIFY(other.waitForReadyRead(5000));
        QCOMPARE(other.readAllStandardOutput().trimmed(), QByteArray("held"));
        QString why;
        QVERIFY2(writeLockIsTaken(db.path(), &why), qPrintable(why)); // "held" follows a failed BEGIN too

        Tallicor w(options(db));
        const Tallicor::StartResult result = w.start();
        const QStringList messages = MessageBox::takeRecorded();
        if (runs) {
            QCOMPARE(result, Tallicor::StartResult::Running);
            QVERIFY(messages.isEmpty());
        } else {
            QCOMPARE(result, Tallicor::StartResult::Failed);
            QCOMPARE(messages.size(), 1);
            QVERIFY2(messages[0].contains(QStringLiteral("another program keeps it locked")), qPrintable(messages[0]));
            QVERIFY(!messages[0].contains(QStringLiteral("not a call database")));
        }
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
