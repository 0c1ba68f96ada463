/*
 * Runs RowReader over a connection the test opens and lends, and over a database file the reader
 * opens itself. One test binds values and compares type, nullness and value on the way back;
 * another walks a file's rows past the end and then tries to change it; the last compares the
 * error texts. The file is made through the SQL module, so the reader meets data it did not write.
 * Each test makes its own databases and shares nothing with the others.
 */
#include "db/RowReader.h"
#include "support/TestMain.h"

#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>

using namespace tallicor;

namespace {

// A small call database file with three rows, made through the SQL module.
QString makeFile(const QTemporaryDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("calls.db"));
    {
        // The block ends the lives of db and its query before removeDatabase is called; Qt expects
        // no copy of a connection to be left by then, and otherwise warns that it is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("make"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            // cost has no declared type, so SQLite converts nothing put there: '40p' stays a text
            // and NULL a null.
            q.exec(QStringLiteral("CREATE TABLE t (n INTEGER, name TEXT, cost)"));
            q.exec(QStringLiteral("INSERT INTO t VALUES (1, 'Ann', 0.3), (2, 'Émile', NULL), (3, '', '40p')"));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("make"));
    return path;
}

} // namespace

class TestRowReader : public QObject
{
    Q_OBJECT
private slots:
    // A value bound comes back as the SQL module would read it, with the storage class SQLite gave it.
    void roundTrip_data()
    {
        QTest::addColumn<QVariant>("bound");
        QTest::addColumn<QString>("storedAs");
        QTest::addColumn<QVariant>("read");
        // 1 << 40 does not fit 32 bits; cut to an int it would come back as 0.
        QTest::newRow("64-bit") << QVariant(qint64(1) << 40) << "integer" << QVariant(qint64(1) << 40);
        QTest::newRow("int") << QVariant(-7) << "integer" << QVariant(qint64(-7));
        QTest::newRow("short") << QVariant::fromValue(short(5)) << "integer" << QVariant(qint64(5));
        QTest::newRow("true") << QVariant(true) << "integer" << QVariant(qint64(1));
        QTest::newRow("double") << QVariant(0.1) << "real" << QVariant(0.1);
        QTest::newRow("text") << QVariant(QStringLiteral("Zoë")) << "text" << QVariant(QStringLiteral("Zoë"));
        QTest::newRow("empty text") << QVariant(QString(QLatin1String(""))) << "text" << QVariant(QString(QLatin1String("")));
        QTest::newRow("bytes") << QVariant(QByteArray("\0x", 2)) << "blob" << QVariant(QByteArray("\0x", 2));
        QTest::newRow("null") << QVariant() << "null" << QVariant(QMetaType::fromType<QString>());
    }
    void roundTrip()
    {
        QFETCH(QVariant, bound);
        QFETCH(QString, storedAs);
        QFETCH(QVariant, read);
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(":memory:", &db), SQLITE_OK);
        {
            // The reader must be gone before sqlite3_close, which returns SQLITE_BUSY while a
            // statement is still open.
            RowReader rows;
            rows.useConnection(db);
            QVERIFY2(rows.prepare(QStringLiteral("SELECT ?1, typeof(?1)"), {bound}), qPrintable(rows.errorText()));
            QVERIFY(rows.next());
            QCOMPARE(rows.value(1).toString(), storedAs);
            const QVariant v = rows.value(0);
            // A null QString equals an empty one, so comparing the values alone would not tell the
            // two apart.
            QCOMPARE(v.typeId(), read.typeId());
            QCOMPARE(v.isNull(), read.isNull());
            QCOMPARE(v, read);
            QVERIFY(!rows.next());
            QVERIFY(!rows.failed());
        }
        // The reader never closes a connection it was lent.
        QCOMPARE(sqlite3_close(db), SQLITE_OK);
    }

    // Rows in order from a file of its own, texts handed out as their bytes, then the end.
    void readsAFileForwardOnly()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = makeFile(dir);
        RowReader rows;
        QVERIFY2(rows.openReadOnly(path, 100), qPrintable(rows.errorText()));
        QVERIFY(rows.prepare(QByteArray("SELECT n, name, cost FROM t WHERE n >= ? ORDER BY n"), {2}));
        QVERIFY(rows.next());
        QCOMPARE(rows.integer(0), 2);
        // É takes two bytes in UTF-8, so the size is 6 for five letters.
        QCOMPARE(QString::fromUtf8(rows.text(1).data(), qsizetype(rows.text(1).size())), QStringLiteral("Émile"));
        QCOMPARE(rows.type(2), SQLITE_NULL);
        QVERIFY(rows.next());
        QVERIFY(rows.text(1).empty());
        QCOMPARE(rows.type(2), SQLITE_TEXT);
        QVERIFY(!rows.next());
        QVERIFY(!rows.failed());
        // SQLite would start a finished statement over on another step, so the reader has to
        // remember the end itself.
        QVERIFY(!rows.next());
        // Read-only: the reader cannot change the file.
        QVERIFY(rows.prepare(QStringLiteral("DELETE FROM t")));
        // The DELETE prepares without complaint; it is refused only when the first step tries to
        // write.
        QVERIFY(!rows.next());
        // The low byte of an extended code is its primary code, so any variant of SQLITE_READONLY
        // matches.
        QCOMPARE(rows.errorCode() & 0xff, SQLITE_READONLY);
        QCOMPARE(rows.errorText(), rows.engineMessage() + QStringLiteral(" Unable to fetch row"));
    }

    // Failures say what the engine said, and at which step, as the SQL module words it.
    void failures()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        RowReader missing;
        QVERIFY(!missing.openReadOnly(dir.filePath(QStringLiteral("none.db")), 100));
        QVERIFY(missing.failed());
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("none.db"))));

        RowReader rows;
        QVERIFY(rows.openReadOnly(makeFile(dir), 100));
        QVERIFY(!rows.prepare(QStringLiteral("SELECT * FROM nowhere")));
        QCOMPARE(rows.errorText(), QStringLiteral("no such table: nowhere Unable to execute statement"));
        QVERIFY(!rows.next());

        RowReader unconnected;
        QVERIFY(!unconnected.prepare(QStringLiteral("SELECT 1")));
        QCOMPARE(unconnected.errorText(), QStringLiteral("the database connection is not SQLite"));
    }
};

TALLICOR_TEST_MAIN_CORE(TestRowReader)
#include "test_rowreader.moc"
