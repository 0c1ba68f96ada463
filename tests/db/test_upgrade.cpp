// tallicor-mkdb --upgrade on call databases made before the Budget table or the tariffs: what is added, the
// copy made first, and every row of the old tables kept value for value and type for type.
#include "db/SchemaUpgrade.h"
#include "support/TestMain.h"

#include <QDir>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <unistd.h>
#include <QUuid>

namespace {

// The four tables as the first version made them, without an index on Start.
const char* const kOldSchema[] = {
    "CREATE TABLE \"System\" (\"ID\" INTEGER PRIMARY KEY, \"PortNumber\" INTEGER, \"Registered Name\" TEXT, "
    "\"New Install\" INTEGER)",
    "CREATE TABLE \"OutBound\" (\"ID\" INTEGER PRIMARY KEY, \"Name\" TEXT, \"Telepone Number\" TEXT, \"LocalCall\" "
    "TEXT, "
    "\"Contact Number\" TEXT, \"Account ID\" TEXT, \"Timed?\" INTEGER)",
    "CREATE INDEX \"OutBound by Name\" ON \"OutBound\" (\"Name\" COLLATE NOCASE)",
    "CREATE TABLE \"OutBoundData\" (\"ID\" INTEGER PRIMARY KEY, \"Name\" TEXT, \"Start\" REAL, \"Finish\" REAL, "
    "\"Length\" REAL, \"TypeOfCall\" TEXT, \"StartTime\" TEXT, \"FinishTime\" TEXT, \"LocalCall\")",
    "CREATE TABLE \"TypeOfCall\" (\"ID\" INTEGER PRIMARY KEY, \"TypeOfCall\" TEXT)",
    "INSERT INTO \"System\" VALUES (1, 3, 'Ann O''Neill', 0)",
    "INSERT INTO \"OutBound\" VALUES (1, 'Zoë', '0123 456', '0.10 per minute', NULL, 'x', -1)",
    "INSERT INTO \"OutBound\" VALUES (2, 'Bob', '', '2', 'c', NULL, 0)",
    "INSERT INTO \"TypeOfCall\" VALUES (1, 'Fax'), (2, 'Internet')",
};

// Each row of each table as (type, value) pairs, in rowid order.
using Dump = QMap<QString, QList<QVariantList>>;

// Keeps one named SQLite connection open for as long as the object lives. The tests put it in a
// block of its own before they start the tool, so that the connection is closed by the time the
// other process opens the same file.
struct Db
{
    // Qt keeps connections in a registry by name, and adding one under a name in use replaces the
    // earlier one. A fresh UUID per object keeps two Db objects from disturbing each other.
    QString name = QStringLiteral("upgrade-test-") + QUuid::createUuid().toString(QUuid::Id128);
    explicit Db(const QString& path)
    {
        // This handle is a local that goes away with the constructor, so the registry alone holds
        // the connection afterwards. SQLite creates a missing file when it is opened for writing,
        // which is how makeOldFile gets its new database.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.open();
    }
    ~Db()
    {
        // The handle here is a temporary that is gone at the semicolon. removeDatabase must find
        // no handle or query still using the connection, which is also why the methods below keep
        // their queries local.
        QSqlDatabase::database(name).close();
        QSqlDatabase::removeDatabase(name);
    }
    QSqlDatabase db() const { return QSqlDatabase::database(name); }
    // Binds the values in order to the question marks of one statement. A failure is printed with
    // its SQL and gives false, since a query is active only after it was executed successfully.
    bool exec(const QString& sql, const QVariantList& values = {}) const
    {
        QSqlQuery q(db());
        q.prepare(sql);
        for (const QVariant& v : values)
            q.addBindValue(v);
        if (!q.exec())
            qWarning() << q.lastError().text() << sql;
        return q.isActive();
    }
    // Gives the first column of the first row. A failed query or an empty result gives an invalid
    // QVariant, which reads as null, 0 or false just as a stored NULL would.
    QVariant scalar(const QString& sql) const
    {
        QSqlQuery q(db());
        return q.exec(sql) && q.next() ? q.value(0) : QVariant();
    }
    // Reads the tables into a form that can be compared as a whole. A table without rows gets no
    // key in the result, so callers that need proof that rows were read have to check the size
    // themselves.
    Dump dump(const QStringList& tables) const
    {
        Dump out;
        for (const QString& t : tables) {
            QSqlQuery cols(db());
            cols.exec(QStringLiteral("SELECT name FROM pragma_table_info('%1')").arg(t));
            QStringList select;
            // Each column is selected twice, first its storage class and then its value, so a cost
            // stored as '0.10' gives the pair "text", "0.10" and would differ from a real 0.1. The
            // double quotes are needed for names such as "Timed?" and "Telepone Number".
            while (cols.next())
                select << QStringLiteral("typeof(\"%1\"), \"%1\"").arg(cols.value(0).toString());
            QSqlQuery q(db());
            q.exec(QStringLiteral("SELECT %1 FROM \"%2\" ORDER BY rowid").arg(select.join(QStringLiteral(", ")), t));
            while (q.next()) {
                QVariantList row;
                for (int i = 0; i < q.record().count(); ++i)
                    row << q.value(i);
                out[t].append(row);
            }
        }
        return out;
    }
    // The stored definitions of everything but what an upgrade adds: the statistics' own table
    // and the tariffs' tables.
    QStringList schemaText() const
    {
        QSqlQuery q(db());
        // Each entry reads as type, name, colon and SQL. The ifnull matters because joining a NULL
        // would make the whole entry NULL. New indexes on OutBoundData are not filtered out here,
        // so a test has to take the expected ones out of the list itself. Sorting by name keeps
        // the remaining entries in the same order after that.
        q.exec(QStringLiteral("SELECT type || ' ' || name || ': ' || ifnull(sql, '') FROM sqlite_master "
                              "WHERE name NOT IN ('Budget', 'Tariff', 'Tariff Rate', 'Tariff Rate by Tariff', 'Holiday', "
                              "'Contact Tariff', 'Call Traffic') AND name NOT LIKE 'sqlite_autoindex_%' ORDER BY name"));
        QStringList out;
        while (q.next())
            out << q.value(0).toString();
        return out;
    }
};

const QStringList kOldTables = { "System", "OutBound", "OutBoundData", "TypeOfCall" };

// The tariffs' tables and the columns scripts rely on.
const QList<QPair<QString, QStringList>> kTariffTables = {
    { "Tariff", { "Name", "Connection Fee", "First Unit", "Minimum Charge", "Per MB" } },
    { "Tariff Rate", { "ID", "Tariff", "Days", "From", "To", "Unit Seconds", "Per Unit" } },
    { "Holiday", { "Date", "Name" } },
    { "Contact Tariff", { "Name", "Tariff" } },
    { "Call Traffic", { "Start", "Sent", "Received" } },
};

// Every tariff table is there with its columns in order, or none is.
void checkTariffTables(const QSqlDatabase& db, bool there)
{
    for (const auto& [table, columns] : kTariffTables) {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT name FROM pragma_table_info(?)"));
        q.addBindValue(table);
        QVERIFY(q.exec());
        QStringList found;
        while (q.next())
            found << q.value(0).toString();
        QCOMPARE(found, there ? columns : QStringList());
    }
}

// Builds the old database at a path where no file exists yet, and stops with false at the first
// statement that fails. The connection closes on return, so the file is ready for the tool.
bool makeOldFile(const QString& path, bool withStartIndex)
{
    Db d(path);
    for (const char* sql : kOldSchema) {
        if (!d.exec(QString::fromUtf8(sql)))
            return false;
    }
    // This index has a name of its own and a second column, but begins with Start. It therefore
    // serves lookups by Start, and the upgrade has to recognise it by its columns and not by its
    // name.
    if (withStartIndex && !d.exec(QStringLiteral("CREATE INDEX \"my own\" ON \"OutBoundData\" (\"Start\", \"Name\")")))
        return false;
    // Costs as texts and doubles that a change of type or rounding would alter, and a blob.
    const QVariantList costs = { QStringLiteral("0.10"), 0.1 + 0.2, 1e-7, QStringLiteral("007"), QVariant(),
        QByteArray("\x00\xff", 2), 12.0 };
    // The cycles of 13 names, 7 costs and 5 call types have no common factor, so they mix within
    // the 700 rows. Row 5, for example, gets "Name 5 ☎", a length of 5, a NULL type because 5 % 5
    // is 0, and the blob as its cost. Sevenths have no exact binary form, so a rounded Start would
    // show.
    for (int i = 0; i < 700; ++i) {
        // LocalCall is declared without a type in this table, so SQLite stores each cost just as
        // it is bound. Under a numeric column '007' would turn into 7, which is the kind of change
        // the dumps are there to catch.
        if (!d.exec(QStringLiteral("INSERT INTO \"OutBoundData\" (Name, Start, Finish, Length, TypeOfCall, StartTime, "
                                   "FinishTime, LocalCall) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                { QStringLiteral("Name %1 ☎").arg(i % 13), 46000.0 + i / 7.0, 46000.0 + i / 7.0 + 1.0 / 1440,
                    double(i % 60), i % 5 ? QVariant(QStringLiteral("Fax")) : QVariant(), QStringLiteral("10:00"),
                    QStringLiteral("10:01"), costs.at(i % costs.size()) }))
            return false;
    }
    return true;
}

// Runs the tool as a separate process and puts its standard output, followed by its error output,
// into one text. If it cannot start or does not finish within 30 seconds the result is -1, which
// matches none of the expected exit codes, and output is left as it was.
int runMkdb(const QStringList& args, QString* output)
{
    QProcess p;
    p.start(QStringLiteral(MKDB), args);
    if (!p.waitForFinished(30000))
        return -1;
    *output = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    return p.exitCode();
}

} // namespace

// Each test works in a temporary directory of its own, which is deleted with its contents at the
// end, so the tests do not depend on their order. The slots ending in _data supply the rows for
// the test of the same name.
class TestUpgrade : public QObject
{
    Q_OBJECT
private slots:
    void addsWhatIsMissingAndKeepsEverything_data()
    {
        QTest::addColumn<bool>("withStartIndex");
        QTest::newRow("no index on Start") << false;
        QTest::newRow("an index on Start of its own") << true;
    }

    // Takes a dump and the schema before the upgrade, then holds both the upgraded file and the
    // copy against them. The report of the tool is checked too, since it must name what was added
    // and where the copy is.
    void addsWhatIsMissingAndKeepsEverything()
    {
        QFETCH(bool, withStartIndex);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Modem Calls.mdb"));
        QVERIFY(makeOldFile(path, withStartIndex));
        Dump before;
        QStringList schemaBefore;
        {
            Db d(path);
            before = d.dump(kOldTables);
            schemaBefore = d.schemaText();
        }
        // Shows that the first dump really read the calls. Two dumps that both came out empty
        // would otherwise compare as equal.
        QCOMPARE(before.value(QStringLiteral("OutBoundData")).size(), 700);

        QString out;
        QCOMPARE(runMkdb({ QStringLiteral("--upgrade"), path }, &out), 0);
        QVERIFY2(out.contains(QStringLiteral("the table \"Budget\"")), qPrintable(out));
        // The index on Start alone may be reported only where the file had none that begins with
        // Start.
        QCOMPARE(out.contains(QStringLiteral("an index on OutBoundData.Start")), !withStartIndex);
        QVERIFY2(out.contains(QStringLiteral("an index on OutBoundData (Name, Start) and an index on OutBoundData "
                                             "(TypeOfCall, Start)")),
                 qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("the tariff tables (\"Tariff\", \"Tariff Rate\", \"Holiday\", \"Contact "
                                             "Tariff\", \"Call Traffic\")")),
            qPrintable(out));
        const QString backup = dir.filePath(QStringLiteral("Modem Calls before upgrade.mdb"));
        QVERIFY2(out.contains(backup), qPrintable(out));

        {
            Db d(path);
            QCOMPARE(d.dump(kOldTables), before);
            QStringList schemaAfter = d.schemaText();
            // removeOne gives false when the exact text is not in the list. One call thus proves
            // that the index was made with this definition and takes it out, so that what remains
            // can be compared with the schema from before.
            if (!withStartIndex) {
                QVERIFY(schemaAfter.removeOne(QStringLiteral("index OutBoundData by Start: CREATE INDEX \"OutBoundData "
                                                             "by Start\" ON \"OutBoundData\" (\"Start\")")));
            }
            // The indexes the reports by contact and by call type read through.
            for (const QString& group : {QStringLiteral("Name"), QStringLiteral("TypeOfCall")}) {
                QVERIFY(schemaAfter.removeOne(QStringLiteral("index OutBoundData by %1 and Start: CREATE INDEX \"OutBoundData "
                                                             "by %1 and Start\" ON \"OutBoundData\" (\"%1\", \"Start\")")
                                                  .arg(group)));
            }
            QCOMPARE(schemaAfter, schemaBefore);
            QVERIFY(tallicor::schema::hasStartIndex(d.db()));
            // The count comes first because a table without a row would also give a null budget in
            // the next check.
            QCOMPARE(d.scalar(QStringLiteral("SELECT count(*) FROM Budget")).toInt(), 1);
            QVERIFY(d.scalar(QStringLiteral("SELECT \"Monthly Budget\" FROM Budget")).isNull());
            QCOMPARE(d.scalar(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
            checkTariffTables(d.db(), true);
        }
        {
            Db copy(backup);
            QCOMPARE(copy.dump(kOldTables), before);
            QCOMPARE(copy.schemaText(), schemaBefore);
            // schemaText leaves out Budget and the tariff tables, so their absence from the copy
            // has to be checked separately here.
            QVERIFY(!copy.scalar(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'Budget'")).toBool());
            checkTariffTables(copy.db(), false);
        }

        // Once upgraded there is nothing to add, and no second copy is made.
        QCOMPARE(runMkdb({ QStringLiteral("--upgrade"), path }, &out), 0);
        QVERIFY2(out.contains(QStringLiteral("already holds everything")), qPrintable(out));
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("Modem Calls before upgrade 2.mdb"))));
    }

    // The copy before an upgrade is a new file the engine makes with no regard to the
    // original's mode: it is made private, or as strict as the original where that is
    // stricter, whatever the umask; the original and the engine's files beside it too.
    void copyIsAsPrivateAsTheFile_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        // In each row the expected mode is the old mode with everything but the owner's read and
        // write bits removed: 0644 & 0600 is 0600, and 0400 & 0600 stays 0400. The umask must make
        // no difference to that.
        QTest::newRow("umask 022, an older file open to all") << 022 << 0644 << 0600;
        QTest::newRow("umask 077, an older file open to all") << 077 << 0644 << 0600;
        QTest::newRow("umask 000, open to the group") << 0 << 0660 << 0600;
        if (::geteuid() == 0) // only root writes into a file it cannot write
            QTest::newRow("umask 022, made read-only by the user") << 022 << 0400 << 0400;
    }
    void copyIsAsPrivateAsTheFile()
    {
        QFETCH(int, mask);
        QFETCH(int, before);
        QFETCH(int, after);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Modem Calls.mdb"));
        QVERIFY(makeOldFile(path, false));
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(before)), 0);
        // QTemporaryDir creates its directory with mode 0700. It is opened up here so that the
        // last check of this test can show that the tool closed it again.
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        // The umask belongs to the whole process and is inherited by the tool. It is put back
        // before the first check after the run, because a failing QCOMPARE returns at once and
        // would leave the mask in force for later tests.
        const mode_t old = ::umask(mode_t(mask));
        QString out;
        const int status = runMkdb({QStringLiteral("--upgrade"), path}, &out);
        ::umask(old);
        QCOMPARE(status, 0);
        // Gives the permission bits as octal text, so that a failure shows 644 against 600 and not
        // two decimal numbers. A file that cannot be examined gives "missing", which matches no
        // mode.
        const auto mode = [](const QString& file) {
            struct stat st{};
            return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? QString::number(st.st_mode & 0777, 8)
                                                                         : QStringLiteral("missing");
        };
        QCOMPARE(mode(dir.filePath(QStringLiteral("Modem Calls before upgrade.mdb"))), QString::number(after, 8));
        QCOMPARE(mode(path), QString::number(after, 8));
        // These files exist only while SQLite uses a write-ahead log and may be gone once the tool
        // has closed the database, so they are checked only if present.
        for (const char* suffix : {"-wal", "-shm"}) {
            if (QFileInfo::exists(path + QLatin1String(suffix)))
                QCOMPARE(mode(path + QLatin1String(suffix)), QString::number(after, 8));
        }
        QCOMPARE(mode(dir.path()), QStringLiteral("700"));
    }

    void refusesWhatIsNoCallDatabase_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no file
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << QByteArray() << "does not exist";
        QTest::newRow("not a database") << QByteArray("just some text\n") << "cannot be used";
    }

    // A refusal must exit with 1, give the reason and leave the directory as it was.
    void refusesWhatIsNoCallDatabase()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("calls.mdb"));
        if (!content.isEmpty()) {
            // The file object ends with this block, which flushes and closes it before the tool
            // reads the file.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        QString out;
        QCOMPARE(runMkdb({ QStringLiteral("--upgrade"), path }, &out), 1);
        QVERIFY2(out.contains(message), qPrintable(out));
        // With no file at the start the list must stay empty, although opening a missing path with
        // SQLite could create one. With a text file it must hold that file alone, so no copy was
        // made before the refusal.
        QCOMPARE(
            QDir(dir.path()).entryList(QDir::Files), content.isEmpty() ? QStringList() : QStringList { "calls.mdb" });
        if (!content.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), content);
        }
    }

    // A file of the version before tariffs (its Budget and index in place) gets the tariff
    // tables and the report indexes alone, after a copy.
    void addsTheTariffTablesAlone()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Modem Calls.mdb"));
        // The index "my own" made here begins with Start, so it already counts as the index the
        // upgrade looks for.
        QVERIFY(makeOldFile(path, true));
        {
            Db d(path);
            QVERIFY(d.exec(QStringLiteral("CREATE TABLE \"Budget\" (\"ID\" INTEGER PRIMARY KEY, \"Monthly Budget\" TEXT, "
                                          "\"Warned Month\" TEXT, \"Warned Percent\" INTEGER)")));
            QVERIFY(d.exec(QStringLiteral("INSERT INTO \"Budget\" (\"Monthly Budget\", \"Warned Percent\") VALUES ('20', 80)")));
        }
        QString out;
        QCOMPARE(runMkdb({ QStringLiteral("--upgrade"), path }, &out), 0);
        // The text starts at "added", so the report indexes must be the first things listed, with
        // nothing named before them.
        QVERIFY2(out.contains(QStringLiteral("added an index on OutBoundData (Name, Start) and an index on OutBoundData "
                                             "(TypeOfCall, Start) and the tariff tables")),
                 qPrintable(out));
        QVERIFY2(!out.contains(QStringLiteral("Budget")) && !out.contains(QStringLiteral("OutBoundData.Start")), qPrintable(out));
        {
            Db d(path);
            checkTariffTables(d.db(), true);
            QCOMPARE(d.scalar(QStringLiteral("SELECT \"Monthly Budget\" FROM Budget")).toString(), QStringLiteral("20"));
        }
        // Opening a missing path would create an empty database, and that would pass the check for
        // absent tariff tables. The count of 700 calls proves that the copy exists and was filled.
        Db copy(dir.filePath(QStringLiteral("Modem Calls before upgrade.mdb")));
        checkTariffTables(copy.db(), false);
        QCOMPARE(copy.scalar(QStringLiteral("SELECT count(*) FROM OutBoundData")).toInt(), 700);
    }

    // A new database has everything from the start.
    void newDatabaseNeedsNoUpgrade()
    {
        // Without --upgrade the tool creates the database at the given path. Upgrading it straight
        // away checks that creating and upgrading agree on what a complete file holds.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("new.mdb"));
        QString out;
        QCOMPARE(runMkdb({ path }, &out), 0);
        {
            Db d(path);
            checkTariffTables(d.db(), true);
        }
        QCOMPARE(runMkdb({ QStringLiteral("--upgrade"), path }, &out), 0);
        QVERIFY2(out.contains(QStringLiteral("already holds everything")), qPrintable(out));
        // The filter passes over other files SQLite may keep beside the database. A copy would
        // also end in .mdb and so would show up in this list.
        QCOMPARE(QDir(dir.path()).entryList({ QStringLiteral("*.mdb") }, QDir::Files), QStringList { "new.mdb" });
    }
};

TALLICOR_TEST_MAIN_CORE(TestUpgrade)
#include "test_upgrade.moc"
