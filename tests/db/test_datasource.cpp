/*
 * Drives DataSource, a cursor over one table, against a database file that each test makes for
 * itself. A test moves, edits, finds or deletes through the source, and most then query the table
 * directly, so that what the source shows and what is stored are checked apart. An edit is held in
 * the source until update, refresh or a move stores it, and several tests look at the table in
 * between. The sources are mostly opened by a relative file name, so the TestDatabase has to be
 * made before them.
 */
#include "db/DataSource.h"
#include "db/Values.h"
#include "support/TestDatabase.h"
#include "support/TestMain.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <memory>

using namespace tallicor;

namespace {

// Everything is set before open is called. A failed open only prints a warning and the source is
// returned all the same, so the test fails at its own next check, with the reason already in the
// output.
std::unique_ptr<DataSource> openSource(const QString& table, bool readOnly = false,
                                       DataSource::EofAction eof = DataSource::EofAction::MoveLast)
{
    auto s = std::make_unique<DataSource>();
    s->setObjectName(table);
    s->setDatabaseName(QStringLiteral("Modem Calls.mdb"));
    s->setRecordSource(table);
    s->setReadOnly(readOnly);
    s->setEofAction(eof);
    if (!s->open())
        qWarning("open failed: %s", qPrintable(s->lastError()));
    return s;
}

} // namespace

class TestDataSource : public QObject
{
    Q_OBJECT
private slots:
    void opensOnFirstRowByRelativeName()
    {
        TestDatabase db;
        QVERIFY(db.addContact(QStringLiteral("Ann"), 1, 0));
        QVERIFY(db.addContact(QStringLiteral("Bob"), 2, 0));
        auto s = openSource(QStringLiteral("outbound")); // any case names the table
        QVERIFY(s->isOpen());
        QCOMPARE(s->field(QStringLiteral("Name")).toString(), QStringLiteral("Ann"));
        // Field names, like table names, are matched without regard to case.
        QCOMPARE(s->field(QStringLiteral("name")).toString(), QStringLiteral("Ann"));
        QVERIFY(s->isAtFirst());
    }

    void fieldNamesFollowTheTableOpen()
    {
        // A name looked up is remembered beside its place; opened on another table, where the
        // same name stands elsewhere or nowhere, the source reads that table's field.
        TestDatabase db;
        // The two amounts differ, so the value read later tells which table it came from.
        QVERIFY(db.addContact(QStringLiteral("Ann"), 1.5, 0));
        QVERIFY(db.exec(QStringLiteral("INSERT INTO OutBoundData (Name, LocalCall) VALUES (?, ?)"),
                        {QStringLiteral("Bob"), 2.25}));
        auto s = openSource(QStringLiteral("OutBound"));
        QCOMPARE(s->field(QStringLiteral("LocalCall")).toDouble(), 1.5);
        // A second spelling and then the first again: a remembered place has to hold for both.
        QCOMPARE(s->field(QStringLiteral("localcall")).toDouble(), 1.5);
        QCOMPARE(s->field(QStringLiteral("LocalCall")).toDouble(), 1.5);
        const qsizetype contactsPlace = s->fieldNames().indexOf(QStringLiteral("LocalCall"));
        s->close();
        s->setRecordSource(QStringLiteral("OutBoundData"));
        QVERIFY(s->open());
        // This guards the test itself: if the field stood at the same place in both tables, a
        // place wrongly kept from the first would still read correctly.
        QVERIFY(s->fieldNames().indexOf(QStringLiteral("LocalCall")) != contactsPlace);
        QCOMPARE(s->field(QStringLiteral("LocalCall")).toDouble(), 2.25);
        QCOMPARE(s->field(QStringLiteral("Name")).toString(), QStringLiteral("Bob"));
        s->close();
        s->setRecordSource(QStringLiteral("System"));
        QVERIFY(s->open());
        // A field the table does not have reads as an invalid value, not as whatever stands at the
        // place remembered from before.
        QVERIFY(!s->field(QStringLiteral("LocalCall")).isValid());
    }

    void missingFileOrTableFails()
    {
        TestDatabase db;
        // Set up by hand, since the open is meant to fail, and used again afterwards to show that
        // a failed open does not spoil the source.
        DataSource s;
        s.setDatabaseName(QStringLiteral("Other.mdb"));
        s.setRecordSource(QStringLiteral("OutBound"));
        QVERIFY(!s.open());
        QVERIFY(s.lastError().contains(QStringLiteral("Other.mdb")));
        // SQLite creates a missing file by default, which would leave an empty database behind a
        // mistyped name.
        QVERIFY(!QFile::exists(db.dir() + QStringLiteral("/Other.mdb"))); // nothing is created
        s.setDatabaseName(QStringLiteral("Modem Calls.mdb"));
        s.setRecordSource(QStringLiteral("Nothing"));
        QVERIFY(!s.open());
        // The error now names the table, so the message about the file has been replaced.
        QVERIFY(s.lastError().contains(QStringLiteral("Nothing")));
    }

    void movesStayInsideAndAddNewPastTheLast()
    {
        TestDatabase db;
        for (const char* n : {"A", "B", "C"})
            QVERIFY(db.addContact(QString::fromLatin1(n), 1, 0));
        auto s = openSource(QStringLiteral("OutBound"), false, DataSource::EofAction::AddNew);
        // A move back from the first row succeeds and stays there; it is not a failure.
        QVERIFY(s->movePrevious());
        QCOMPARE(s->field(QStringLiteral("Name")).toString(), QStringLiteral("A"));
        QVERIFY(s->moveLast());
        QCOMPARE(s->field(QStringLiteral("Name")).toString(), QStringLiteral("C"));
        QVERIFY(s->isAtLast());
        // With EofAction::AddNew, a step past the last row goes to a blank new row instead of
        // staying on C.
        QVERIFY(s->moveNext());
        QVERIFY(s->isNewRow());
        QVERIFY(s->field(QStringLiteral("Name")).isNull());
        // An untouched new row stores nothing.
        QVERIFY(s->movePrevious());
        QCOMPARE(s->field(QStringLiteral("Name")).toString(), QStringLiteral("C"));
        QCOMPARE(db.scalar(QStringLiteral("SELECT count(*) FROM OutBound")).toInt(), 3);
        // A new row that was typed into is stored when left.
        QVERIFY(s->moveNext());
        QVERIFY(s->setField(QStringLiteral("Name"), QStringLiteral("D")));
        QVERIFY(s->moveFirst());
        // The highest ID belongs to the row stored last, so this reads the one moveFirst has just
        // stored.
        QCOMPARE(db.scalar(QStringLiteral("SELECT Name FROM OutBound ORDER BY ID DESC")).toString(), QStringLiteral("D"));
    }

    void readOnlyWithoutAddNewStaysOnLast()
    {
        TestDatabase db;
        QVERIFY(db.addContact(QStringLiteral("A"), 1, 0));
        // The default end action applies here, so moveNext on the only row reports success and
        // stays on it, while each attempt to change something is refused.
        auto s = openSource(QStringLiteral("OutBound"), true);
        QVERIFY(s->moveNext());
        QVERIFY(!s->isNewRow());
        QCOMPARE(s->field(QStringLiteral("Name")).toString(), QStringLiteral("A"));
        QVERIFY(!s->setField(QStringLiteral("Name"), QStringLiteral("X")));
        QVERIFY(!s->addNew());
        QVERIFY(!s->deleteCurrent());
    }

    void editStoredOnLeaveOnlyChangedFields()
    {
        TestDatabase db;
        QVERIFY(db.addContact(QStringLiteral("Ann"), QStringLiteral("1"), 0, QStringLiteral("555")));
        QVERIFY(db.addContact(QStringLiteral("Bob"), 2, 0));
        // Both sources now stand on Ann's row, each with its own view of it.
        auto a = openSource(QStringLiteral("OutBound"));
        auto b = openSource(QStringLiteral("OutBound"));
        QVERIFY(a->setField(QStringLiteral("Name"), QStringLiteral("Anne")));
        // Another source changes a different field of the same row meanwhile.
        QVERIFY(b->setField(QStringLiteral("Telepone Number"), QStringLiteral("777")));
        QVERIFY(b->update());
        // The edit in the first source has not reached the table, though the other source's update
        // to the same row has.
        QCOMPARE(db.scalar(QStringLiteral("SELECT Name FROM OutBound WHERE ID = 1")).toString(), QStringLiteral("Ann"));
        // Leaving the row is what stores the edit.
        QVERIFY(a->moveNext());
        const auto row = db.rows(QStringLiteral("SELECT * FROM OutBound WHERE ID = 1")).value(0);
        QCOMPARE(row.value("Name").toString(), QStringLiteral("Anne"));
        // Had the first source written its whole row, its older 555 would have replaced the 777
        // stored meanwhile.
        QCOMPARE(row.value("Telepone Number").toString(), QStringLiteral("777"));
    }

    void storeSeenBySecondSourceAfterRefresh()
    {
        TestDatabase db;
        auto writer = openSource(QStringLiteral("OutBoundData"));
        auto reader = openSource(QStringLiteral("OutBoundData"));
        QVERIFY(reader->isEmpty());
        QVERIFY(writer->addNew());
        QVERIFY(writer->setField(QStringLiteral("Name"), QStringLiteral("Ann")));
        QVERIFY(writer->setField(QStringLiteral("Length"), 5.0));
        QVERIFY(writer->update());
        // The reader keeps the view it had when opened, even though the row is already stored,
        // until it is refreshed.
        QVERIFY(reader->isEmpty());
        QVERIFY(reader->refresh());
        // A refresh of a source that was empty puts it on the first row there now is.
        QCOMPARE(reader->field(QStringLiteral("Name")).toString(), QStringLiteral("Ann"));
        QCOMPARE(reader->field(QStringLiteral("Length")).toDouble(), 5.0);
    }

    void findIsLiteralAndCaseInsensitive_data()
    {
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<QString>("found"); // empty: nothing found
        QTest::newRow("apostrophe") << "O'Brien" << "O'Brien";
        QTest::newRow("other case") << "o'bRIEN" << "O'Brien";
        QTest::newRow("double quote") << "Say \"Hi\"" << "Say \"Hi\"";
        QTest::newRow("sql text is data") << "x' OR '1'='1" << "";
        QTest::newRow("wildcards are data") << "%" << "";
        // SQLite's own case-insensitive comparison folds only ASCII letters, so this row fails if
        // the search relies on that alone.
        QTest::newRow("non-ASCII other case") << QStringLiteral("\u00c9LODIE") << QStringLiteral("\u00e9lodie");
        // The earlier row wins, although the later one matches the wanted text exactly.
        QTest::newRow("first of two equal names") << "twin" << "Twin";
        QTest::newRow("no such name") << "Nobody" << "";
    }
    void findIsLiteralAndCaseInsensitive()
    {
        QFETCH(QString, wanted);
        QFETCH(QString, found);
        TestDatabase db;
        QVERIFY(db.addContact(QStringLiteral("Ann"), 1, 0));
        QVERIFY(db.addContact(QStringLiteral("O'Brien"), 1, 0));
        QVERIFY(db.addContact(QStringLiteral("Say \"Hi\""), 1, 0));
        QVERIFY(db.addContact(QStringLiteral("\u00e9lodie"), 1, 0));
        // The two names differ only in case, so the telephone number shows which row was found.
        QVERIFY(db.addContact(QStringLiteral("Twin"), 1, 0, QStringLiteral("first")));
        QVERIFY(db.addContact(QStringLiteral("twin"), 1, 0, QStringLiteral("second")));
        auto s = openSource(QStringLiteral("OutBound"));
        QVERIFY(s->moveNext()); // stand somewhere other than the first row
        // The source stands on O'Brien, the second row, and a search for that very name must still
        // find it: the current row is not passed over.
        const bool hit = s->findFirst(QStringLiteral("Name"), wanted);
        QCOMPARE(hit, !found.isEmpty());
        // Finding nothing is an ordinary answer and leaves no error behind.
        QVERIFY(s->lastError().isEmpty());
        if (hit)
            QCOMPARE(s->field(QStringLiteral("Name")).toString(), found);
        else
            QCOMPARE(s->field(QStringLiteral("Name")).toString(), QStringLiteral("O'Brien")); // stays
        if (wanted == QStringLiteral("twin"))
            QCOMPARE(s->field(QStringLiteral("Telepone Number")).toString(), QStringLiteral("first"));
    }

    void deleteMovesToFirstAndEmptiesTable()
    {
        TestDatabase db;
        QVERIFY(db.addContact(QStringLiteral("A"), 1, 0));
        QVERIFY(db.addContact(QStringLiteral("B"), 1, 0));
        auto s = openSource(QStringLiteral("OutBound"), false, DataSource::EofAction::AddNew);
        QVERIFY(s->moveLast());
        QVERIFY(s->deleteCurrent());
        // After a delete the source goes to the first row, not to a neighbour of the deleted one.
        QCOMPARE(s->field(QStringLiteral("Name")).toString(), QStringLiteral("A"));
        QVERIFY(s->deleteCurrent());
        QVERIFY(s->isEmpty());
        // With no row left, fields read as null instead of keeping the deleted row's values.
        QVERIFY(s->field(QStringLiteral("Name")).isNull());
        QVERIFY(s->deleteCurrent()); // nothing to delete: no failure
        QCOMPARE(db.scalar(QStringLiteral("SELECT count(*) FROM OutBound")).toInt(), 0);
        // Typing into the empty form starts a row that is stored when left.
        QVERIFY(s->setField(QStringLiteral("Name"), QStringLiteral("New")));
        // Refresh stores the pending row before it reads the table again, so the typed name
        // survives.
        QVERIFY(s->refresh());
        QCOMPARE(s->field(QStringLiteral("Name")).toString(), QStringLiteral("New"));
    }

    void deleteOnNewRowKeepsWhatWasTyped()
    {
        TestDatabase db;
        QVERIFY(db.addContact(QStringLiteral("A"), 1, 0));
        auto s = openSource(QStringLiteral("OutBound"), false, DataSource::EofAction::AddNew);
        QVERIFY(s->moveNext());
        QVERIFY(s->isNewRow());
        QVERIFY(s->setField(QStringLiteral("Name"), QStringLiteral("Typed")));
        // On a new row there is no stored row to delete, so the call succeeds and changes nothing:
        // the typed text stays, and so does A, the row the source came from.
        QVERIFY(s->deleteCurrent());
        QVERIFY(s->isNewRow());
        QVERIFY(s->isDirty());
        QCOMPARE(s->field(QStringLiteral("Name")).toString(), QStringLiteral("Typed"));
        QVERIFY(s->moveFirst());
        // Stored once on leaving, and not a second time or in place of A.
        QCOMPARE(db.scalar(QStringLiteral("SELECT count(*) FROM OutBound WHERE Name = 'Typed'")).toInt(), 1);
        QCOMPARE(db.scalar(QStringLiteral("SELECT count(*) FROM OutBound WHERE Name = 'A'")).toInt(), 1);
    }

    // A new row that holds nothing when it is left stores nothing, however it came to hold
    // nothing; a default it started with is stored with anything entered, never alone.
    void emptiedNewRowStoresNothing_data()
    {
        QTest::addColumn<QString>("start"); // how the new row comes: past the last, addNew, empty table
        QTest::addColumn<QString>("leave"); // how it is left
        // Three ways to start and five ways to leave make fifteen rows, each named after its pair.
        for (const char* start : {"past the last", "addNew", "empty table"}) {
            for (const char* leave : {"movePrevious", "moveFirst", "moveNext", "update", "refresh"})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(start), QLatin1String(leave))))
                    << QString::fromLatin1(start) << QString::fromLatin1(leave);
        }
    }
    void emptiedNewRowStoresNothing()
    {
        QFETCH(QString, start);
        QFETCH(QString, leave);
        TestDatabase db;
        if (start != QLatin1String("empty table"))
            QVERIFY(db.addContact(QStringLiteral("A"), 1, 0));
        auto s = openSource(QStringLiteral("OutBound"), false, DataSource::EofAction::AddNew);
        // Each new row starts with this value, so the test can tell a default nobody entered from
        // real content.
        s->setNewRowDefault(QStringLiteral("Timed?"), 0);
        const auto count = [&] { return db.scalar(QStringLiteral("SELECT count(*) FROM OutBound")).toInt(); };
        // This is 0 for the empty table and 1 otherwise; the later counts are taken relative to
        // it.
        const int before = count();
        // Brings the source to a new row, and is used twice. An empty table needs no move, since
        // the source already stands on no stored row. A check that fails in here marks the test
        // failed but returns only from the lambda.
        const auto begin = [&] {
            if (start == QLatin1String("past the last")) {
                QVERIFY(s->moveLast());
                QVERIFY(s->moveNext());
            } else if (start == QLatin1String("addNew")) {
                QVERIFY(s->addNew());
            }
            QVERIFY(!s->hasCurrentRow());
        };
        // Each way of leaving must report success whether or not there was anything to store. Any
        // name not listed, which is only "refresh", falls to the last branch.
        const auto leaveRow = [&] {
            bool ok = false;
            if (leave == QLatin1String("movePrevious"))
                ok = s->movePrevious();
            else if (leave == QLatin1String("moveFirst"))
                ok = s->moveFirst();
            else if (leave == QLatin1String("moveNext"))
                ok = s->moveNext();
            else if (leave == QLatin1String("update"))
                ok = s->update();
            else
                ok = s->refresh();
            QVERIFY2(ok, qPrintable(s->lastError()));
        };

        // Typed into, checked and unchecked, then cleared: nothing.
        begin();
        QVERIFY(s->setField(QStringLiteral("Name"), QStringLiteral("Ann")));
        QVERIFY(s->setField(QStringLiteral("LocalCall"), QStringLiteral("0.10")));
        QVERIFY(s->setField(QStringLiteral("Timed?"), -1));
        // One field is cleared with a null text and the next with an empty one; both must count as
        // nothing.
        QVERIFY(s->setField(QStringLiteral("Name"), QString()));
        QVERIFY(s->setField(QStringLiteral("LocalCall"), QStringLiteral("")));
        // Back at its default, the field no longer counts as something entered, although it was
        // changed in between.
        QVERIFY(s->setField(QStringLiteral("Timed?"), 0));
        leaveRow();
        QCOMPARE(count(), before);
        // The emptied row must not remain pending either, or a later move could still store it.
        QVERIFY(!s->isDirty());

        // One thing left in it: the row is stored, with the default beside it.
        begin();
        QVERIFY(s->setField(QStringLiteral("Telepone Number"), QStringLiteral("123")));
        leaveRow();
        QCOMPARE(count(), before + 1);
        const QVariantMap stored = db.rows(QStringLiteral("SELECT * FROM OutBound ORDER BY ID DESC LIMIT 1")).first();
        QCOMPARE(stored.value(QStringLiteral("Telepone Number")).toString(), QStringLiteral("123"));
        // The name typed and cleared in the first round has not carried over into this row.
        QVERIFY(stored.value(QStringLiteral("Name")).isNull());
        QCOMPARE(stored.value(QStringLiteral("Timed?")).toInt(), 0);
        // A null also converts to 0, so the check above does not by itself prove that the default
        // was stored; this one does.
        QVERIFY(!stored.value(QStringLiteral("Timed?")).isNull());
    }

    void nullFieldsReadAsNull()
    {
        TestDatabase db;
        QVERIFY(db.exec(QStringLiteral("UPDATE System SET \"Registered Name\" = NULL")));
        auto s = openSource(QStringLiteral("System"));
        QVERIFY(s->field(QStringLiteral("Registered Name")).isNull());
        // Null and empty text are kept apart: a field without a value is not equal to "".
        QVERIFY(!equalsEmptyText(s->field(QStringLiteral("Registered Name"))));
        QVERIFY(equalsTrue(s->field(QStringLiteral("New Install"))));
    }

    void failedStoreKeepsTheEdit()
    {
        TestDatabase db;
        QVERIFY(db.addContact(QStringLiteral("A"), 1, 0));
        auto s = openSource(QStringLiteral("OutBound"));
        // A trigger stands in for any engine refusal (a full disk, a read-only file).
        QVERIFY(db.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON OutBound BEGIN SELECT RAISE(ABORT, 'refused'); END")));
        QVERIFY(s->setField(QStringLiteral("Name"), QStringLiteral("Changed")));
        // The move is refused because the store before it failed; going on would lose the edit.
        QVERIFY(!s->moveNext());
        QVERIFY(s->lastError().contains(QStringLiteral("refused")));
        QVERIFY(s->isDirty());
        QCOMPARE(s->field(QStringLiteral("Name")).toString(), QStringLiteral("Changed"));
        QVERIFY(db.exec(QStringLiteral("DROP TRIGGER refuse")));
        // With the trigger gone, refresh stores the edit that was kept, without its being typed
        // again.
        QVERIFY(s->refresh());
        QCOMPARE(db.scalar(QStringLiteral("SELECT Name FROM OutBound")).toString(), QStringLiteral("Changed"));
    }

    // The engine maps its -shm file; one the system no longer lets anyone write would end the
    // program at the write. The store is refused first, naming the file, and goes through once
    // the file can be written again.
    void anUnwritableSharedMemoryFile()
    {
        TestDatabase db;
        QVERIFY(db.addContact(QStringLiteral("Ann"), QStringLiteral("2"), 0));
        auto s = openSource(QStringLiteral("OutBound"));
        const QString shm = db.path() + QStringLiteral("-shm");
        // The test depends on this file, which SQLite keeps beside a database in write-ahead mode
        // while a connection is open.
        QVERIFY(QFile::exists(shm));
        // The attribute stops even root from writing, which file permissions would not. A chattr
        // that cannot be started also gives a result other than 0 and so skips the test.
        if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), shm}) != 0)
            QSKIP("chattr +i needs root and a file system that keeps the attribute");
        // Covers a check that fails and returns early. Declared after the source and the database,
        // the guard runs before they are destroyed, so the file can be written and removed again
        // by then.
        auto undo = qScopeGuard([&] { QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), shm}); });
        QVERIFY(s->setField(QStringLiteral("Name"), QStringLiteral("Changed")));
        QVERIFY(!s->update());
        QVERIFY2(s->lastError().contains(QStringLiteral("-shm\", which the database engine")), qPrintable(s->lastError()));
        // A delete writes too, so it has to be refused in the same way; the row is still there in
        // the next check.
        QVERIFY(!s->deleteCurrent());
        QCOMPARE(db.scalar(QStringLiteral("SELECT Name FROM OutBound")).toString(), QStringLiteral("Ann"));
        // From here the test clears the attribute itself, so that it can check the result, and the
        // guard is not needed.
        undo.dismiss();
        QCOMPARE(QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), shm}), 0);
        // The edit outlived both refusals and is stored without being entered again.
        QVERIFY2(s->update(), qPrintable(s->lastError()));
        QCOMPARE(db.scalar(QStringLiteral("SELECT Name FROM OutBound")).toString(), QStringLiteral("Changed"));
    }

    void secondProcessWritesMeanwhile()
    {
        TestDatabase db;
        auto reader = openSource(QStringLiteral("OutBound"));
        auto writer = openSource(QStringLiteral("OutBoundData"));
        QProcess other;
        // The other program gets the file, a name prefix and a count: it inserts 300 rows into
        // OutBound while this process writes to OutBoundData, so the two compete for the same
        // file's write lock.
        other.start(QStringLiteral(DBWRITER), {db.path(), QStringLiteral("other"), QStringLiteral("300")});
        QVERIFY(other.waitForStarted());
        int mine = 0;
        // Goes on until the other process has ended and at least 50 rows were written here, so a
        // very quick helper still leaves some work to check.
        while (other.state() != QProcess::NotRunning || mine < 50) {
            QVERIFY2(writer->addNew(), qPrintable(writer->lastError()));
            QVERIFY(writer->setField(QStringLiteral("Name"), QStringLiteral("mine")));
            QVERIFY2(writer->update(), qPrintable(writer->lastError()));
            QVERIFY2(reader->refresh(), qPrintable(reader->lastError()));
            ++mine;
            // Waits a millisecond, and also lets QProcess notice the end of the program: no event
            // loop runs here, so without this call the state would not change and the loop would
            // not stop.
            other.waitForFinished(1);
        }
        // The helper stops with an error at its first failed insert, so 0 means that all of its
        // inserts went through.
        QCOMPARE(other.exitCode(), 0);
        QCOMPARE(other.readAllStandardError(), QByteArray());
        // Both counts must be exact: a write lost or made twice on either side shows here.
        QCOMPARE(db.scalar(QStringLiteral("SELECT count(*) FROM OutBound")).toInt(), 300);
        QCOMPARE(db.scalar(QStringLiteral("SELECT count(*) FROM OutBoundData")).toInt(), mine);
        QVERIFY(reader->refresh());
        // The helper numbers its names from 0, and its first insert is the first row.
        QCOMPARE(reader->field(QStringLiteral("Name")).toString(), QStringLiteral("other-0"));
    }

    // Every kind of stored value reads as a query of the SQL module gives it, and a find
    // matches it the same way: OutBoundData.LocalCall has no type, so it keeps each as stored.
    void valuesReadAsStored_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("whole number") << QVariant(qlonglong(-1));
        // Two to the power of 40 does not fit in 32 bits, so a read through a plain int would lose
        // it.
        QTest::newRow("large whole number") << QVariant(qlonglong(1) << 40);
        QTest::newRow("fraction") << QVariant(0.25);
        // Must stay text with its final zero and not turn into the number 2.5.
        QTest::newRow("text") << QVariant(QStringLiteral("2.50"));
        // The last character lies outside the 16-bit range and takes two QChars, which tests the
        // conversion between UTF-8 and UTF-16.
        QTest::newRow("text beyond Latin-1") << QVariant(QStringLiteral("Zoë €5 \U0001F4DE"));
        QTest::newRow("empty text") << QVariant(QStringLiteral(""));
        // The length is given because the data starts with a zero byte, where a C string would
        // end.
        QTest::newRow("bytes") << QVariant(QByteArray("\0\x01\xff", 3));
        QTest::newRow("null") << QVariant();
    }
    void valuesReadAsStored()
    {
        QFETCH(QVariant, stored);
        TestDatabase db;
        QVERIFY(db.exec(QStringLiteral("INSERT INTO OutBoundData (Name, LocalCall) VALUES ('x', ?)"), {stored}));
        // The expected value is what an SQL query returns, not the value bound above, since the
        // driver may hand it back as another type.
        const QVariant expected = db.scalar(QStringLiteral("SELECT LocalCall FROM OutBoundData"));
        auto s = openSource(QStringLiteral("OutBoundData"));
        const QVariant read = s->field(QStringLiteral("LocalCall"));
        // QVariant can call values of different numeric types equal, so the type is compared on
        // its own.
        QCOMPARE(read.typeId(), expected.typeId());
        QCOMPARE(read.isNull(), expected.isNull());
        QCOMPARE(read, expected);
        // The find is left out for null, which equals nothing in SQL.
        if (!stored.isNull()) {
            QVERIFY(s->moveLast());
            QVERIFY2(s->findFirst(QStringLiteral("LocalCall"), stored), qPrintable(s->lastError()));
            QCOMPARE(s->field(QStringLiteral("Name")).toString(), QStringLiteral("x"));
        }
    }

    // No read stays open after a move: another connection can checkpoint the whole log away
    // at once, which an open read would prevent.
    void readsLeaveNothingOpen()
    {
        TestDatabase db;
        for (const char* name : {"A", "B", "C"})
            QVERIFY(db.addContact(QString::fromLatin1(name), 1, 0));
        auto s = openSource(QStringLiteral("OutBound"));
        // The moves, the search and the refresh each read in their own way; any one that left its
        // statement open would show at the checkpoint.
        QVERIFY(s->moveNext());
        QVERIFY(s->movePrevious());
        QVERIFY(s->moveLast());
        QVERIFY(s->isAtLast() && !s->isAtFirst());
        QVERIFY(s->findFirst(QStringLiteral("Name"), QStringLiteral("b")));
        QVERIFY(s->refresh());
        // Puts new pages in the log through another connection, so the checkpoint has something to
        // move.
        QVERIFY(db.exec(QStringLiteral("UPDATE OutBound SET Name = Name || '.'")));
        const QVariantMap checkpoint = db.rows(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")).value(0);
        // SQLite reports 1 here when a reader or writer kept the checkpoint from finishing.
        QCOMPARE(checkpoint.value(QStringLiteral("busy")).toInt(), 0);
        QVERIFY(s->refresh());
        // The search had left the source on B; refresh brings it back to the first row and shows
        // the new name.
        QCOMPARE(s->field(QStringLiteral("Name")).toString(), QStringLiteral("A."));
    }
};

TALLICOR_TEST_MAIN(TestDataSource)
#include "test_datasource.moc"
