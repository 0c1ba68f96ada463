/*
 * Checks how the schema functions create a call database and judge whether one can be used. A test
 * usually starts from a fresh TestDatabase, spoils it by SQL, by overwriting a page or by taking
 * away permissions, and looks at the text that comes back: empty when the check found nothing
 * wrong, a message naming the trouble otherwise. Damage to the file's pages is told through a
 * separate flag as well. The page tests count on pages of 4096 bytes.
 */
#include "db/Schema.h"
#include "support/TestDatabase.h"
#include "support/Privileges.h"
#include "support/TestMain.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <unistd.h>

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
        // Checked apart from the text, because toString makes an empty string of a null as well.
        QCOMPARE(sys[0].value("Registered Name").isNull(), false);
        QCOMPARE(sys[0].value("Registered Name").toString(), QString());
        QCOMPARE(sys[0].value("New Install").toInt(), -1);
        QVERIFY(db.scalar(QStringLiteral("SELECT count(*) FROM TypeOfCall")).toInt() >= 3);
        QCOMPARE(db.scalar(QStringLiteral("SELECT count(*) FROM OutBound")).toInt(), 0);
        QCOMPARE(db.scalar(QStringLiteral("SELECT count(*) FROM OutBoundData")).toInt(), 0);
        QCOMPARE(schema::checkDatabase(db.path()), QString());
    }

    // The money columns keep an amount as a number, and a text that is no number as it was.
    void columnsKeepWhatIsStored()
    {
        TestDatabase db;
        QVERIFY(db.addContact(QStringLiteral("Ann"), QStringLiteral("0.30"), -1));
        // The pound sign keeps this from reading as a number, so it stays a text while "0.30"
        // turns into the real 0.3.
        QVERIFY(db.addContact(QStringLiteral("Bob"), QStringLiteral("£0.30"), -1));
        QCOMPARE(db.scalar(QStringLiteral("SELECT group_concat(typeof(LocalCall)) FROM OutBound")).toString(),
                 QStringLiteral("real,text"));
        // The text "2" comes out as an integer, which is SQLite's NUMERIC affinity at work: text
        // that reads wholly as a number is converted and other text is left alone. A REAL column
        // would answer "real" here.
        QVERIFY(db.exec(QStringLiteral("INSERT INTO OutBoundData (LocalCall) VALUES (?)"), {QStringLiteral("2")}));
        QVERIFY(db.exec(QStringLiteral("INSERT INTO OutBoundData (LocalCall) VALUES (?)"), {1.25}));
        QVERIFY(db.exec(QStringLiteral("INSERT INTO OutBoundData (LocalCall) VALUES (?)"), {QStringLiteral("ask Ann")}));
        QCOMPARE(db.scalar(QStringLiteral("SELECT group_concat(typeof(LocalCall)) FROM OutBoundData")).toString(),
                 QStringLiteral("integer,real,text"));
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

    // A page in the middle of the log overwritten: the whole check finds it; the bounded one,
    // which reads a few pages whatever the log's length, leaves it to the quick check, which
    // finds it on a read-only connection (the file stays as it was) and stops when told to.
    void damageInTheMiddleOfTheLog()
    {
        TestDatabase db;
        // The recursive query counts from 1 to 3000 and stores a row for each, so the log spreads
        // over many pages and takes in the middle of the file.
        QVERIFY(db.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                                       "WHERE i < 3000) INSERT INTO OutBoundData (Name, Start, Finish) "
                                       "SELECT 'Ann', i, i + 0.01 FROM n")));
        bool damaged = false;
        // stopped starts out true so that the check has to clear it; damaged is set to true before
        // the bounded check below for the same reason.
        bool stopped = true;
        QCOMPARE(schema::quickCheck(db.path(), &damaged, nullptr, &stopped), QString());
        QVERIFY(!damaged && !stopped);
        {
            QFile f(db.path());
            QVERIFY(f.open(QIODevice::ReadWrite));
            // Dividing before multiplying rounds down to the start of a page: with 101 pages, 101
            // / 2 gives 50, and 50 * 4096 is where the 51st begins.
            QVERIFY(f.seek((f.size() / 4096 / 2) * 4096));
            QCOMPARE(f.write(QByteArray(4096, '\x5a')), qint64(4096));
        }
        const auto contents = [&] {
            QFile f(db.path());
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        const QByteArray before = contents();

        QString problem = schema::checkDatabase(db.path(), &damaged);
        QVERIFY2(damaged && problem.contains(QStringLiteral("is damaged")), qPrintable(problem));
        damaged = true;
        QCOMPARE(schema::checkDatabase(db.path(), &damaged, schema::QuickCheck::Later), QString());
        QVERIFY(!damaged);

        problem = schema::quickCheck(db.path(), &damaged, nullptr, &stopped);
        QVERIFY2(damaged && problem.contains(QStringLiteral("is damaged")), qPrintable(problem));
        QVERIFY(!stopped);
        // With stop set from the outset the check gives up and returns the same empty text as for
        // a sound file, with damaged false. Only stopped tells the two apart, so a caller has to
        // look at it before believing an empty answer.
        const std::atomic<bool> stop = true;
        QCOMPARE(schema::quickCheck(db.path(), &damaged, &stop, &stopped), QString());
        QVERIFY(stopped && !damaged);
        QCOMPARE(contents(), before);
    }

    // The bounded check still refuses a file whose log's root page is gone.
    void boundedCheckReadsTheLogsEnds()
    {
        TestDatabase db;
        const int root = db.scalar(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = 'OutBoundData'")).toInt();
        // Page 1 holds the file header and sqlite_master itself, so damage there would be another
        // case; a null from the lookup would turn into 0 and stop here as well.
        QVERIFY(root > 1);
        {
            QFile f(db.path());
            QVERIFY(f.open(QIODevice::ReadWrite));
            // SQLite numbers pages from 1, so page 5 begins at (5 - 1) * 4096 = 16384.
            QVERIFY(f.seek(qint64(root - 1) * 4096));
            // A b-tree page begins with a type byte of 2, 5, 10 or 13; 0x5a is none of these, so
            // SQLite takes the page as corrupt.
            QCOMPARE(f.write(QByteArray(4096, '\x5a')), qint64(4096));
        }
        bool damaged = false;
        const QString problem = schema::checkDatabase(db.path(), &damaged, schema::QuickCheck::Later);
        QVERIFY2(damaged && problem.contains(QStringLiteral("is damaged")), qPrintable(problem));
    }

    // SQLite can open a file of plain words without complaint and notices the missing header only
    // on the first read, so it takes more than an open to find such a file out.
    void missingAndGarbageFiles()
    {
        TestDatabase db;
        QVERIFY(schema::checkDatabase(db.dir() + QStringLiteral("/none.mdb")).contains(QStringLiteral("does not exist")));
        QFile garbage(db.dir() + QStringLiteral("/garbage.mdb"));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write("this is no database at all, just some words in a file of its own....");
        garbage.close();
        QVERIFY(schema::checkDatabase(garbage.fileName()).contains(QStringLiteral("cannot be used")));
    }

    // Permissions bind every user but root, so as root the check runs as "nobody" instead.
    void filesTheUserMayNotUse_data()
    {
        QTest::addColumn<int>("filePermissions");
        QTest::addColumn<QString>("message");
        QTest::newRow("unreadable") << int(QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther)
                                    << "the file cannot be read";
        QTest::newRow("read-only file") << int(QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther)
                                        << "the file is read-only";
        // The file itself can be read and written here; the folder is the obstacle, since SQLite
        // creates its journal beside the database.
        QTest::newRow("read-only folder") << int(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                                 | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther)
                                          << "its folder is read-only";
    }
    void filesTheUserMayNotUse()
    {
        QFETCH(int, filePermissions);
        QFETCH(QString, message);
        TestDatabase db;
        const bool asRoot = geteuid() == 0;
        const QFile::Permissions folder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                          | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
        // The folder stays open to others and writable by its owner only, so "nobody" meets a
        // read-only folder; as another user the folder is made read-only for that row only.
        QVERIFY(QFile::setPermissions(db.dir(), folder));
        // The row is known by the word "folder" in its message, which the other two do not
        // contain; rewording a message can change which row gets the closed folder.
        const bool folderRow = message.contains(QStringLiteral("folder"));
        if (folderRow && !asRoot)
            QVERIFY(QFile::setPermissions(db.dir(), folder & ~QFile::WriteOwner));
        QVERIFY(QFile::setPermissions(db.path(), QFile::Permissions(filePermissions)));

        QString problem;
        if (!asRoot) {
            problem = schema::checkDatabase(db.path());
        } else {
            // The copy sits in the folder opened to others above, as "nobody" may have no way into
            // the directory where the program was built.
            const QString checker = db.dir() + QStringLiteral("/dbcheck");
            QVERIFY(QFile::copy(QStringLiteral(DBCHECK), checker));
            QVERIFY(QFile::setPermissions(checker, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
            QProcess p;
            // This runs in the child between fork and exec, so the test itself remains root and
            // can restore the permissions. If the switch fails the child ends with 3, and the exit
            // code check below stops the test before a check made as root is taken for an answer.
            p.setChildProcessModifier([] {
                if (!testsupport::becomeNobody())
                    _exit(3);
            });
            p.start(checker, {db.path()});
            QVERIFY2(p.waitForStarted(10000), qPrintable(p.errorString()));
            QVERIFY(p.waitForFinished(10000));
            QCOMPARE(p.exitCode(), 0);
            problem = QString::fromUtf8(p.readAllStandardOutput());
        }
        // Put back before the comparisons: a failing one returns at once, and files cannot be
        // deleted from a folder left unwritable.
        QFile::setPermissions(db.dir(), folder);
        QFile::setPermissions(db.path(), QFile::ReadOwner | QFile::WriteOwner);
        QVERIFY2(problem.contains(message), qPrintable(problem));
        QVERIFY(problem.contains(QStringLiteral("Modem Calls.mdb")));
        QVERIFY(problem.contains(QDir::toNativeSeparators(db.dir())));
    }
};

TALLICOR_TEST_MAIN(TestSchema)
#include "test_schema.moc"
