/*
 * Checks how classifyEngineError turns database failures into EngineFault values. One case feeds
 * it a table of result codes and message texts. The other provokes real failures on files in a
 * temporary folder and passes on the QSqlError that Qt reports. There the first block builds the
 * database that the read-only, trigger and lock blocks then open, so it has to run before them.
 */
#include "db/EngineError.h"
#include "support/TestMain.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

#include <sqlite3.h>

using namespace tallicor;

// QTest keeps column values as QVariant, so the enum must be a known metatype before addColumn and
// QFETCH can carry it.
Q_DECLARE_METATYPE(tallicor::EngineFault)

namespace {

// A connection of its own to a file, removed again at the end of the case.
class Connection
{
public:
    // The name is a fresh UUID because addDatabase replaces a connection whose name is already in
    // use, and the lock test needs two connections to one file at the same time.
    explicit Connection(const QString& path, const QString& options = {})
        : m_name(QUuid::createUuid().toString())
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        // Options take effect only when the connection is opened, so they are set before open().
        db.setConnectOptions(options);
        db.open();
    }
    ~Connection() { QSqlDatabase::removeDatabase(m_name); }
    // The false keeps this from opening a closed connection again, so a failed open stays visible
    // through isOpen().
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }
    // The error of a statement that must fail.
    QSqlError failing(const QString& sql) const
    {
        QSqlQuery q(db());
        // A statement that unexpectedly succeeds gives an error whose isValid() is false, which
        // callers can test before they classify it.
        if (q.exec(sql))
            return QSqlError();
        return q.lastError();
    }

private:
    QString m_name;
};

} // namespace

class TestEngineError : public QObject
{
    Q_OBJECT
private slots:
    // The engine's own texts, as Qt's driver passes them on, with and without a result code.
    void classify_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::addColumn<EngineFault>("fault");

        const auto F = [](EngineFault f) { return f; };
        QTest::newRow("malformed") << 0 << "database disk image is malformed Unable to fetch row" << F(EngineFault::Damaged);
        QTest::newRow("corrupt, by code") << SQLITE_CORRUPT << "something" << F(EngineFault::Damaged);
        QTest::newRow("not a database") << 0 << "file is not a database Unable to execute statement"
                                        << F(EngineFault::NotADatabase);
        QTest::newRow("locked") << 0 << "database is locked Unable to fetch row" << F(EngineFault::Locked);
        QTest::newRow("table locked") << 0 << "database table is locked" << F(EngineFault::Locked);
        // SQLite keeps the primary code in the low byte: 5 | 512 is 517, and 517 & 255 is 5 again,
        // SQLITE_BUSY. The text is empty, so the code alone has to decide.
        QTest::newRow("busy, extended code") << (SQLITE_BUSY | (2 << 8)) << "" << F(EngineFault::Locked);
        QTest::newRow("read-only") << 0 << "attempt to write a readonly database" << F(EngineFault::ReadOnly);
        QTest::newRow("read only, other spelling") << 0 << "the medium is read only" << F(EngineFault::ReadOnly);
        QTest::newRow("full") << 0 << "database or disk is full" << F(EngineFault::DiskFull);
        QTest::newRow("full, by code over the text") << SQLITE_FULL << "Unable to fetch row" << F(EngineFault::DiskFull);
        // The table's name contains "full", so finding that word somewhere in the text must not be
        // enough for DiskFull.
        QTest::newRow("a full table is not the disk") << 0 << "no such table: fullnames" << F(EngineFault::Other);
        // An I/O error names the disk but is neither damage nor a full disk nor read-only.
        QTest::newRow("I/O error") << 0 << "disk I/O error Unable to fetch row" << F(EngineFault::InputOutput);
        QTest::newRow("I/O, extended code") << SQLITE_IOERR_WRITE << "" << F(EngineFault::InputOutput);
        QTest::newRow("malformed is not I/O") << 0 << "database disk image is malformed" << F(EngineFault::Damaged);
        // A trigger's RAISE is a constraint: its text says what it is.
        QTest::newRow("constraint code, text decides") << (SQLITE_CONSTRAINT | (7 << 8)) << "database or disk is full"
                                                       << F(EngineFault::DiskFull);
        // The same primary code as the row above, but this text names no known fault, so the
        // result is Other.
        QTest::newRow("refused by a check") << SQLITE_CONSTRAINT << "CHECK constraint failed: Name" << F(EngineFault::Other);
        QTest::newRow("case does not matter") << 0 << "DATABASE IS LOCKED" << F(EngineFault::Locked);
        QTest::newRow("empty") << 0 << "" << F(EngineFault::Other);
    }
    void classify()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        QFETCH(EngineFault, fault);
        QCOMPARE(classifyEngineError(code, text), fault);
        // The overload without a code must agree when the code is 0. Rows with a code are left
        // out, since a text such as "something" cannot give their answer.
        if (code == 0)
            QCOMPARE(classifyEngineError(text), fault);
    }

    // Errors the engine really gives, read through Qt's error object.
    void realErrors()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("calls.db"));
        {
            Connection make(path);
            QVERIFY(make.db().isOpen());
            QSqlQuery q(make.db());
            QVERIFY(q.exec(QStringLiteral("CREATE TABLE t (x)")));
            // The trigger refuses each insert with the words of a full disk, so the error arrives
            // as a constraint failure and only its text points to DiskFull.
            QVERIFY(q.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON t "
                                          "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")));
        }
        {
            // A read-only open does not create a file, so this relies on the database made above.
            Connection reader(path, QStringLiteral("QSQLITE_OPEN_READONLY"));
            const QSqlError e = reader.failing(QStringLiteral("CREATE TABLE u (x)"));
            QVERIFY2(e.isValid(), "a read-only connection wrote");
            QCOMPARE(classifyEngineError(e), EngineFault::ReadOnly);
        }
        {
            Connection writer(path);
            QCOMPARE(classifyEngineError(writer.failing(QStringLiteral("INSERT INTO t VALUES (1)"))), EngineFault::DiskFull);
        }
        {
            Connection holder(path);
            // Without a zero timeout the driver would wait for the lock before it reported the
            // failure.
            Connection other(path, QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
            // BEGIN IMMEDIATE takes the write lock at once. The lock belongs to the connection,
            // not to the temporary query, so it is still held when the other connection tries.
            QVERIFY(QSqlQuery(holder.db()).exec(QStringLiteral("BEGIN IMMEDIATE")));
            const QSqlError e = other.failing(QStringLiteral("BEGIN IMMEDIATE"));
            QVERIFY2(e.isValid(), "the second writer was not held off");
            QCOMPARE(classifyEngineError(e), EngineFault::Locked);
            QSqlQuery(holder.db()).exec(QStringLiteral("ROLLBACK"));
        }
        const QString notADatabase = dir.filePath(QStringLiteral("notes.txt"));
        {
            QFile f(notADatabase);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The file must have content: SQLite takes an empty file for a new, empty database and
            // would report no error.
            f.write(QByteArray(4096, 'x'));
        }
        {
            // SQLite looks at the file's header when a statement first needs it, so the failure
            // comes from the SELECT and not from opening.
            Connection text(notADatabase);
            QCOMPARE(classifyEngineError(text.failing(QStringLiteral("SELECT count(*) FROM sqlite_master"))),
                     EngineFault::NotADatabase);
        }
    }
};

TALLICOR_TEST_MAIN_CORE(TestEngineError)
#include "test_engineerror.moc"
