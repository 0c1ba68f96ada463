#include "db/Schema.h"
#include "support/TestDatabase.h"
#include "support/TestMain.h"

#include <QApplication>
#include <unistd.h>
#include <QFile>

using namespace tallicor;

class TestSchema : public QObject
{
    Q_OBJECT
private slots:
    void newDatabaseHoldsTablesAndSettings()
    {
        TestDatabase db;
        QVERIFY(db.isValid());
        for (const schema::Table& t : schema::tables()) {
            for (const QString& f : t.fields) {
                QVERIFY2(db.exec(QStringLiteral("SELECT \"%1\" FROM \"%2\"").arg(f, t.name)), qPrintable(t.name + '.' + f));
            }
        }
        const auto sys = db.rows(QStringLiteral("SELECT * FROM System"));
        QCOMPARE(sys.size(), 1);
        QCOMPARE(sys[0].value("PortNumber").toInt(), 1);
        QCOMPARE(sys[0].value("Registered Name").isNull(), false);
        QCOMPARE(sys[0].value("Registered Name").toString(), QString());
        QCOMPARE(sys[0].value("New Install").toInt(), -1);
        QVERIFY(db.scalar(QStringLiteral("SELECT count(*) FROM TypeOfCall")).toInt() >= 3);
        QCOMPARE(db.scalar(QStringLiteral("SELECT count(*) FROM OutBound")).toInt(), 0);
        QCOMPARE(db.scalar(QStringLiteral("SELECT count(*) FROM OutBoundData")).toInt(), 0);
        QCOMPARE(schema::checkDatabase(db.path()), QString());
    }

    void columnsKeepWhatIsStored()
    {
        TestDatabase db;
        QVERIFY(db.addContact(QStringLiteral("Ann"), QStringLiteral("2"), -1));
        QCOMPARE(db.scalar(QStringLiteral("SELECT typeof(LocalCall) FROM OutBound")).toString(), QStringLiteral("text"));
        QVERIFY(db.exec(QStringLiteral("INSERT INTO OutBoundData (LocalCall) VALUES (?)"), {QStringLiteral("2")}));
        QVERIFY(db.exec(QStringLiteral("INSERT INTO OutBoundData (LocalCall) VALUES (?)"), {1.25}));
        QCOMPARE(db.scalar(QStringLiteral("SELECT group_concat(typeof(LocalCall)) FROM OutBoundData")).toString(),
                 QStringLiteral("text,real"));
        // Table names are matched without regard to case.
        QVERIFY(db.exec(QStringLiteral("SELECT * FROM outbounddata")));
    }

    void neverOverwrites()
    {
        TestDatabase db;
        QVERIFY(db.addContact(QStringLiteral("Keep me"), 1, 0));
        QString error;
        QVERIFY(!schema::createDatabase(db.path(), &error));
        QVERIFY(error.contains(QStringLiteral("already exists")));
        QCOMPARE(db.scalar(QStringLiteral("SELECT Name FROM OutBound")).toString(), QStringLiteral("Keep me"));
    }

    void faults_data()
    {
        QTest::addColumn<QString>("arrange");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing table") << "DROP TABLE TypeOfCall" << "the table \"TypeOfCall\" is missing";
        QTest::newRow("missing field") << "ALTER TABLE OutBound DROP COLUMN \"Timed?\"" << "has no field \"Timed?\"";
        QTest::newRow("no settings row") << "DELETE FROM System" << "holds no settings row";
    }
    void faults()
    {
        QFETCH(QString, arrange);
        QFETCH(QString, message);
        TestDatabase db;
        QVERIFY(db.exec(arrange));
        const QString problem = schema::checkDatabase(db.path());
        QVERIFY2(problem.contains(message), qPrintable(problem));
        QVERIFY(problem.contains(QStringLiteral("Modem Calls.mdb")));
        QVERIFY(problem.contains(db.dir()));
    }

    void missingAndReadOnlyFiles()
    {
        TestDatabase db;
        QVERIFY(schema::checkDatabase(db.dir() + QStringLiteral("/none.mdb")).contains(QStringLiteral("does not exist")));
        QFile garbage(db.dir() + QStringLiteral("/garbage.mdb"));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write("this is no database at all, just some words in a file of its own....");
        garbage.close();
        QVERIFY(schema::checkDatabase(garbage.fileName()).contains(QStringLiteral("cannot be used")));
        if (geteuid() != 0) {
            QFile::setPermissions(db.path(), QFile::ReadOwner);
            QVERIFY(schema::checkDatabase(db.path()).contains(QStringLiteral("read-only")));
            QFile::setPermissions(db.path(), QFile::ReadOwner | QFile::WriteOwner);
        }
    }
};

TALLICOR_TEST_MAIN(TestSchema)
#include "test_schema.moc"
