// A machine without Qt's PostgreSQL driver: the sender says so once, in words that name the
// package, keeps the calls, and delivers them once the driver is there. A program of its own,
// since Qt finds its drivers once a process and this one must start without QPSQL.
#include "CentralFixture.h"
#include "central/Sender.h"
#include "support/TestMain.h"

#include <QFile>
#include <QLibraryInfo>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QTemporaryDir>

using namespace tallicor::central;

class TestCentralNoDriver : public QObject
{
    Q_OBJECT

    QTemporaryDir m_scratch;
    QTemporaryDir m_plugins;
    QStringList m_libraryPaths;

private slots:
    void initTestCase()
    {
        SKIP_WITHOUT_POSTGRES();
        QVERIFY(m_scratch.isValid());
        QVERIFY(m_plugins.isValid());
        // Qt's plugins as they are on a machine with the SQLite driver alone.
        const QString sqlite
            = QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/sqldrivers/libqsqlite.so");
        QVERIFY2(QFile::exists(sqlite), qPrintable(sqlite));
        QVERIFY(QDir(m_plugins.path()).mkpath(QStringLiteral("sqldrivers")));
        QVERIFY(QFile::link(sqlite, m_plugins.filePath(QStringLiteral("sqldrivers/libqsqlite.so"))));
        m_libraryPaths = QCoreApplication::libraryPaths();
        QCoreApplication::setLibraryPaths({ m_plugins.path() });
        QVERIFY(QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")));
        QVERIFY(!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")));
    }

    void missingDriverToldOnce()
    {
        TestDatabase db;
        QVERIFY(addCalls(db, 0, 3));
        qint64 count = 0;
        QString error;
        // No server yet: the driver is missing before any is looked for.
        QVERIFY2(join(db.path(), QStringLiteral("host=127.0.0.1 port=1 dbname=postgres user=alpha"),
                     QStringLiteral("alpha"), &count, &error),
            qPrintable(error));
        WatchedSender sender(db.path());
        auto& [thread, problems, rounds, recovered] = sender;
        QVERIFY(sender.runRounds(3));
        QCOMPARE(problems.size(), 1);
        const QString message = problems.first().first().toString();
        QVERIFY2(message.startsWith(QLatin1String("Qt's PostgreSQL driver (QPSQL) is not installed here")),
            qPrintable(message));
        QVERIFY2(message.contains(QLatin1String("libqt6sql6-psql")), qPrintable(message));
        QVERIFY2(message.contains(QLatin1String("start Tallicor again")), qPrintable(message));
        QVERIFY2(!message.contains(QLatin1String("refused")), qPrintable(message));
        QCOMPARE(queued(db), 3);

        // The driver installed (and Qt told of it, as a new start would): a server to send to,
        // and the calls go.
        QCoreApplication::setLibraryPaths(m_libraryPaths);
        QVERIFY(QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")));
        CentralServer central;
        QVERIFY2(central.setUp(m_scratch.path()), qPrintable(central.error));
        QVERIFY(db.exec(QStringLiteral("UPDATE \"Central Log\" SET \"Connection\" = ?"),
            { central.machineConninfo(QStringLiteral("alpha")) }));
        thread.wake();
        QTRY_COMPARE_WITH_TIMEOUT(recovered.size(), 1, 30000);
        QCOMPARE(queued(db), 0);
        QCOMPARE(central.rows(QStringLiteral("alpha")), 3);
        QCOMPARE(problems.size(), 1);
        thread.stop();
    }
};

TALLICOR_TEST_MAIN_CORE(TestCentralNoDriver)
#include "test_central_nodriver.moc"
