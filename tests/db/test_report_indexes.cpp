// The indexes the reports by contact and by call type read their first page through: made with a
// new file, added to an older one off the windows' thread, a call ending while one is made
// stored once after, and files that cannot take them left as they are.
#include "db/DataSource.h"
#include "db/Database.h"
#include "db/DatabaseCheck.h"
#include "db/RowReader.h"
#include "db/Schema.h"
#include "db/SchemaUpgrade.h"
#include "db/Values.h"
#include "monitor/CallWriter.h"
#include "monitor/KeptCalls.h"
#include "monitor/MonitorFakes.h"
#include "support/KeptLines.h"
#include "support/Privileges.h"
#include "support/SmallDisk.h"
#include "support/TestDatabase.h"
#include "support/TestMain.h"

#include <QCryptographicHash>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <memory>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>

using namespace tallicor;
using namespace tallicor::test;

namespace {

const QStringList kIndexes = {QStringLiteral("OutBoundData by Name and Start"),
                              QStringLiteral("OutBoundData by TypeOfCall and Start")};

// The report indexes the file has, by name.
QStringList reportIndexes(const TestDatabase& db)
{
    QStringList found;
    for (const QVariantMap& row : db.rows(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND name "
                                                         "LIKE 'OutBoundData by % and Start' ORDER BY name")))
        found.append(row.value(QStringLiteral("name")).toString());
    return found;
}

bool dropReportIndexes(const TestDatabase& db)
{
    bool ok = true;
    for (const QString& name : kIndexes)
        ok = db.exec(QStringLiteral("DROP INDEX IF EXISTS \"%1\"").arg(name)) && ok;
    return ok && reportIndexes(db).isEmpty();
}

// calls calls, one every ten minutes, to seven contacts of three call types.
bool addCalls(const TestDatabase& db, int calls)
{
    return db.exec(QStringLiteral("INSERT INTO OutBoundData (Name, Start, Finish, Length, TypeOfCall, LocalCall) "
                                  "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?) "
                                  "SELECT 'Contact ' || (i % 7), 45000 + i / 144.0, 45000 + i / 144.0 + 1 / 1440.0, 1, "
                                  "'Type ' || (i % 3), 0.1 FROM n"),
                   {calls});
}

QByteArray digest(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Whether another connection may start writing now.
int tryToWrite(const QString& path)
{
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return rc;
}

} // namespace

class TestReportIndexes : public QObject
{
    Q_OBJECT
private slots:
    // A new file has both, and the file is a call database with them or without them.
    void newFileHasThemAndTheCheckTakesEither()
    {
        TestDatabase db;
        QVERIFY(db.isValid());
        QCOMPARE(reportIndexes(db), kIndexes);
        {
            QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("indexes"));
            c.setDatabaseName(db.path());
            QVERIFY(c.open());
            QCOMPARE(schema::missingReportIndexes(sqliteHandle(c)), QStringList());
            QCOMPARE(schema::indexOn(sqliteHandle(c), QStringLiteral("OutBoundData"), {QStringLiteral("name"), QStringLiteral("START")}),
                     kIndexes.at(0));
            c.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("indexes"));
        QCOMPARE(schema::checkDatabase(db.path()), QString());
        QVERIFY(dropReportIndexes(db));
        QCOMPARE(schema::checkDatabase(db.path()), QString());
        QCOMPARE(schema::checkDatabase(db.path(), nullptr, schema::QuickCheck::Later), QString());
    }

    // An index that leads with the same columns serves, whatever its name; one that orders them
    // otherwise, compares them otherwise, or covers only some rows does not.
    void anIndexServesOnlyWhereItOrdersAsTheReport_data()
    {
        QTest::addColumn<QString>("index");
        QTest::addColumn<bool>("serves");
        QTest::newRow("the same, named otherwise") << "CREATE INDEX mine ON OutBoundData (Name, Start)" << true;
        QTest::newRow("a third column after") << "CREATE INDEX mine ON OutBoundData (Name, Start, Length)" << true;
        QTest::newRow("the other way round") << "CREATE INDEX mine ON OutBoundData (Start, Name)" << false;
        QTest::newRow("without case") << "CREATE INDEX mine ON OutBoundData (Name COLLATE NOCASE, Start)" << false;
        QTest::newRow("start descending") << "CREATE INDEX mine ON OutBoundData (Name, Start DESC)" << false;
        QTest::newRow("some rows only") << "CREATE INDEX mine ON OutBoundData (Name, Start) WHERE Length > 0" << false;
        QTest::newRow("name alone") << "CREATE INDEX mine ON OutBoundData (Name)" << false;
        // Left to its owner, and not made again under another name.
        QTest::newRow("another index of the same name")
            << "CREATE INDEX \"OutBoundData by Name and Start\" ON OutBoundData (Name)" << false;
    }
    void anIndexServesOnlyWhereItOrdersAsTheReport()
    {
        QFETCH(QString, index);
        QFETCH(bool, serves);
        TestDatabase db;
        QVERIFY(dropReportIndexes(db));
        QVERIFY(db.exec(index));
        const bool nameTaken = index.contains(kIndexes.at(0));
        const QString connection = QStringLiteral("serves");
        {
            QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            c.setDatabaseName(db.path());
            QVERIFY(c.open());
            QCOMPARE(schema::indexOn(sqliteHandle(c), QStringLiteral("OutBoundData"), {QStringLiteral("Name"), QStringLiteral("Start")}),
                     serves ? QStringLiteral("mine") : QString());
            const QStringList missing = serves || nameTaken ? QStringList{QStringLiteral("TypeOfCall")}
                                                            : QStringList{QStringLiteral("Name"), QStringLiteral("TypeOfCall")};
            QCOMPARE(schema::missingReportIndexes(sqliteHandle(c)), missing);
            c.close();
        }
        QSqlDatabase::removeDatabase(connection);
        // What is missing is made; the rest is left as it was.
        QCOMPARE(schema::buildReportIndexes(db.path()), schema::IndexBuild::Built);
        QCOMPARE(schema::buildReportIndexes(db.path()), schema::IndexBuild::NoneMissing);
        QCOMPARE(reportIndexes(db), serves ? QStringList{kIndexes.at(1)} : kIndexes);
        if (nameTaken)
            QCOMPARE(db.scalar(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = ?"), {kIndexes.at(0)}).toString(), index);
    }

    // An older file gets them, its rows as they were; a second build finds nothing to do.
    void buildAddsWhatIsMissingAndNothingElse()
    {
        TestDatabase db;
        QVERIFY(dropReportIndexes(db));
        QVERIFY(addCalls(db, 3000));
        const QString rowsBefore = db.scalar(QStringLiteral("SELECT group_concat(ID || Name || Start || TypeOfCall, ';') FROM OutBoundData")).toString();
        QString why;
        QCOMPARE(schema::buildReportIndexes(db.path(), {}, &why), schema::IndexBuild::Built);
        QCOMPARE(why, QString());
        QCOMPARE(reportIndexes(db), kIndexes);
        QCOMPARE(db.scalar(QStringLiteral("SELECT group_concat(ID || Name || Start || TypeOfCall, ';') FROM OutBoundData")).toString(),
                 rowsBefore);
        QCOMPARE(db.scalar(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
        QCOMPARE(schema::buildReportIndexes(db.path()), schema::IndexBuild::NoneMissing);
        QVERIFY(!schema::buildingReportIndex());
    }

    // Stopped on its way, the index being made is rolled back and the file is as it was.
    void aStoppedBuildLeavesNoIndex()
    {
        TestDatabase db;
        QVERIFY(dropReportIndexes(db));
        QVERIFY(addCalls(db, 3000));
        // Stopped while the first index is being made.
        bool asked = false;
        QCOMPARE(schema::buildReportIndexes(db.path(), [&] { return asked = schema::buildingReportIndex(); }),
                 schema::IndexBuild::Stopped);
        QVERIFY(asked);
        QCOMPARE(reportIndexes(db), QStringList());
        QCOMPARE(db.scalar(QStringLiteral("SELECT count(*) FROM OutBoundData")).toInt(), 3000);
        QCOMPARE(schema::checkDatabase(db.path()), QString());
    }

    // While the index is made the file's write lock is held: a call ending then is kept (and
    // the user told whose lock it is), and stored once, after.
    void aCallEndingDuringTheBuildIsStoredOnceAfter()
    {
        TestDatabase db;
        QVERIFY(db.addContact(QStringLiteral("Ann"), QStringLiteral("2"), 0));
        QVERIFY(dropReportIndexes(db));
        QVERIFY(addCalls(db, 3000));
        Database::setBusyTimeout(Database::kRunningBusyTimeoutMs);
        auto restore = qScopeGuard([] { Database::setBusyTimeout(Database::kBusyTimeoutMs); });

        CallState state;
        FakeClock clock(QDateTime(QDate(2024, 3, 5), QTime(10, 0, 0)));
        DataSource callMaster, calldata;
        QVERIFY(openWriterSources(callMaster, calldata));
        CallWriter writer(state, &callMaster, &calldata, clock);
        QStringList messages;
        writer.setNotify([&](const QString& m) { messages.append(m); });
        const QString keptFile = KeptCalls::pathFor(db.path());
        QString error;
        QVERIFY2(writer.useKeptFile(keptFile, &error), qPrintable(error));

        // The build waits, in the middle of making its first index, until it is let go on.
        QSemaphore building, goOn;
        bool held = false;
        schema::IndexBuild outcome = schema::IndexBuild::Skipped;
        std::thread build([&] {
            outcome = schema::buildReportIndexes(db.path(), [&] {
                if (!held && schema::buildingReportIndex()) {
                    held = true;
                    building.release();
                    goOn.tryAcquire(1, 60000);
                }
                return false;
            });
        });
        auto joined = qScopeGuard([&] {
            goOn.release();
            build.join();
        });
        QVERIFY(building.tryAcquire(1, 60000));
        QCOMPARE(tryToWrite(db.path()), SQLITE_BUSY);
        QVERIFY(schema::buildingReportIndex());

        state.CallStart = toDateDouble(QDateTime(QDate(2024, 3, 5), QTime(9, 58, 0)));
        state.InCall = VbTrue;
        QCOMPARE(writer.writeCall([] { return CallChoice{QStringLiteral("Ann"), QStringLiteral("Internet")}; }),
                 CallWriter::Result::Kept);
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].contains(QStringLiteral("adding an index for its reports")), qPrintable(messages[0]));
        QCOMPARE(keptLines(keptFile).size(), 1);
        clock.advance(1);
        QCOMPARE(writer.writeCall({}), CallWriter::Result::NoCall); // tried again, still locked
        QCOMPARE(db.scalar(QStringLiteral("SELECT count(*) FROM OutBoundData WHERE Name = 'Ann'")).toInt(), 0);

        joined.dismiss();
        goOn.release();
        build.join();
        QCOMPARE(outcome, schema::IndexBuild::Built);
        QCOMPARE(reportIndexes(db), kIndexes);
        for (int tick = 0; tick < 3; ++tick) {
            clock.advance(1);
            writer.writeCall({});
        }
        const QList<QVariantMap> ann = db.rows(QStringLiteral("SELECT * FROM OutBoundData WHERE Name = 'Ann'"));
        QCOMPARE(ann.size(), 1);
        QCOMPARE(ann[0].value(QStringLiteral("Start")).toDouble(), state.CallStart);
        QCOMPARE(ann[0].value(QStringLiteral("Finish")).toDouble(), toDateDouble(QDateTime(QDate(2024, 3, 5), QTime(10, 0, 0))));
        QCOMPARE(db.scalar(QStringLiteral("SELECT count(*) FROM OutBoundData")).toInt(), 3001);
        QVERIFY(!QFile::exists(keptFile));
        QCOMPARE(messages.size(), 1);
    }

    // The program's check adds them to a file found whole, on its own thread; a damaged file
    // gets nothing added.
    void theBackgroundCheckAddsThemToAWholeFileOnly()
    {
        TestDatabase db;
        QVERIFY(dropReportIndexes(db));
        QVERIFY(addCalls(db, 3000));
        {
            DatabaseCheck check;
            QSignalSpy done(&check, &DatabaseCheck::indexesDone);
            check.start(db.path());
            QVERIFY(done.wait(60000));
            QVERIFY(check.isFinished());
        }
        QCOMPARE(reportIndexes(db), kIndexes);

        TestDatabase damaged;
        QVERIFY(dropReportIndexes(damaged));
        QVERIFY(addCalls(damaged, 3000));
        const int root = damaged.scalar(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = 'OutBoundData'")).toInt();
        const int pageSize = damaged.scalar(QStringLiteral("PRAGMA page_size")).toInt();
        QVERIFY(damaged.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")));
        {
            QFile f(damaged.path());
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.seek(qint64(root - 1) * pageSize));
            QVERIFY(f.write(QByteArray(pageSize, '\xee')) == pageSize);
        }
        {
            DatabaseCheck check;
            QSignalSpy finished(&check, &DatabaseCheck::finished);
            check.start(damaged.path());
            QVERIFY(finished.wait(60000));
            QCOMPARE(finished.at(0).at(1).toBool(), true);
        } // its thread is over once the check is gone
        sqlite3* raw = nullptr;
        QCOMPARE(sqlite3_open_v2(QFile::encodeName(damaged.path()).constData(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* s = nullptr;
        QCOMPARE(sqlite3_prepare_v2(raw, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE '% and Start'",
                                    -1, &s, nullptr),
                 SQLITE_OK);
        QCOMPARE(sqlite3_step(s), SQLITE_ROW);
        const int indexes = sqlite3_column_int(s, 0);
        sqlite3_finalize(s);
        sqlite3_close(raw);
        QCOMPARE(indexes, 0);
    }

    // A file that cannot be written is left exactly as it is, quietly.
    void aReadOnlyFileIsLeftAsItIs()
    {
        TestDatabase db;
        QVERIFY(dropReportIndexes(db));
        QVERIFY(addCalls(db, 3000));
        QVERIFY(db.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")));
        QCOMPARE(::chmod(QFile::encodeName(db.path()).constData(), 0444), 0);
        QCOMPARE(::chmod(QFile::encodeName(db.dir()).constData(), 0755), 0);
        const QByteArray before = digest(db.path());
        schema::IndexBuild outcome;
        QString why;
        {
            // Root writes into any file.
            testsupport::ActingAsNobody nobody;
            outcome = schema::buildReportIndexes(db.path(), {}, &why);
        }
        QCOMPARE(outcome, schema::IndexBuild::Skipped);
        QVERIFY(!why.isEmpty());
        QCOMPARE(digest(db.path()), before);
        QCOMPARE(::chmod(QFile::encodeName(db.path()).constData(), 0600), 0);
        QCOMPARE(reportIndexes(db), QStringList());
    }

    // A disk without room for an index is not started on: the build would fill it, and a
    // call ending then could not be stored anywhere. A full one refuses even the look.
    void aDiskShortOfRoomIsNotFilled_data()
    {
        QTest::addColumn<bool>("full");
        QTest::newRow("a few MB free") << false;
        QTest::newRow("full") << true;
    }
    void aDiskShortOfRoomIsNotFilled()
    {
        QFETCH(bool, full);
        SmallDisk disk;
        if (!disk.mount())
            QSKIP("a small disk of its own needs root, mkfs.ext4 and a loop device");
        TestDatabase db(disk.path());
        QVERIFY(db.isValid());
        QVERIFY(dropReportIndexes(db));
        QVERIFY(addCalls(db, 3000));
        QVERIFY(db.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")));
        if (full)
            QVERIFY(disk.fill());
        QString why;
        QCOMPARE(schema::buildReportIndexes(db.path(), {}, &why), schema::IndexBuild::Skipped);
        if (!full)
            QVERIFY2(why.contains(QStringLiteral("MB free, and the index needs about")), qPrintable(why));
        QVERIFY(!schema::buildingReportIndex());
        disk.empty();
        QCOMPARE(reportIndexes(db), QStringList());
        QCOMPARE(db.scalar(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
        QCOMPARE(db.scalar(QStringLiteral("SELECT count(*) FROM OutBoundData")).toInt(), 3000);
    }
};

TALLICOR_TEST_MAIN_CORE(TestReportIndexes)
#include "test_report_indexes.moc"
