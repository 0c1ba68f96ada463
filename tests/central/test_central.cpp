// The central log against a real PostgreSQL server the test starts: the server's schema and its
// rules, the call database's queue, and the sender through the faults a network and a server
// can have.
#include "CentralFixture.h"
#include "central/Sender.h"
#include "support/TestMain.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

using namespace tallicor::central;

class TestCentral : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_scratch;
    std::unique_ptr<CentralServer> m_central;

    PgServer& server() { return m_central->server; }

    // A call database that has joined the central log as the given machine.
    bool joined(TestDatabase& db, const QString& machine, const QString& database = QStringLiteral("postgres"))
    {
        QString error;
        qint64 count = 0;
        if (!join(db.path(), m_central->machineConninfo(machine, database), machine, &count, &error)) {
            qWarning("join: %s", qPrintable(error));
            return false;
        }
        return true;
    }

    static PgLink::Limits quickLimits()
    {
        PgLink::Limits l;
        l.connectSeconds = 3;
        l.statementMs = 5000;
        l.answerMs = 6000;
        return l;
    }

private slots:
    void initTestCase()
    {
        SKIP_WITHOUT_POSTGRES();
        QVERIFY(m_scratch.isValid());
        m_central = std::make_unique<CentralServer>();
        QVERIFY2(m_central->setUp(m_scratch.path()), qPrintable(m_central->error));
    }

    void init()
    {
        if (m_central && server().isRunning())
            QVERIFY(server().exec(QStringLiteral("TRUNCATE tallicor.calls")));
    }

    // Run again and again, init changes nothing: same table, grants and row rules, and it says
    // it made nothing.
    void initIsIdempotent()
    {
        const QString snapshot = QStringLiteral(
            "SELECT (SELECT string_agg(column_name || ' ' || data_type, ', ' ORDER BY ordinal_position) FROM "
            "information_schema.columns WHERE table_schema = 'tallicor' AND table_name = 'calls') || ' | ' || "
            "(SELECT string_agg(grantee || ' ' || privilege_type, ', ' ORDER BY grantee, privilege_type) FROM "
            "information_schema.role_table_grants WHERE table_schema = 'tallicor' AND table_name = 'calls') || ' | ' "
            "|| "
            "(SELECT string_agg(policyname || ' ' || cmd || ' ' || array_to_string(roles, ','), ', ' ORDER BY "
            "policyname) "
            "FROM pg_policies WHERE schemaname = 'tallicor') || ' | ' || "
            "(SELECT relrowsecurity::text FROM pg_class WHERE oid = 'tallicor.calls'::regclass)");
        const QString before = server().scalar(snapshot);
        QVERIFY(before.contains(QLatin1String("tallicor_machine INSERT")));
        QVERIFY(before.contains(QLatin1String("tallicor_reader SELECT")));
        QVERIFY(before.endsWith(QLatin1String("| true")));
        QVERIFY(server().exec(QStringLiteral("INSERT INTO tallicor.calls (\"Start\", machine) VALUES (1, 'kept')")));
        for (int run = 0; run < 2; ++run) {
            PgLink admin;
            QVERIFY2(admin.open(server().adminConninfo()), qPrintable(admin.error()));
            QStringList done;
            QString error;
            QVERIFY2(initialize(admin, &done, &error), qPrintable(error));
            for (const QString& line : std::as_const(done))
                QVERIFY2(!line.startsWith(QLatin1String("made")), qPrintable(line));
        }
        QCOMPARE(server().scalar(snapshot), before);
        QCOMPARE(m_central->rows(QStringLiteral("kept")), 1);
    }

    // A table of another shape is told, naming what is wrong, and left exactly as it is.
    void initLeavesAnotherTableAlone()
    {
        QVERIFY(server().exec(QStringLiteral("DROP DATABASE IF EXISTS odd")));
        QVERIFY(server().exec(QStringLiteral("CREATE DATABASE odd")));
        const QString odd
            = server().adminConninfo().replace(QLatin1String("dbname=postgres"), QLatin1String("dbname=odd"));
        PgLink admin;
        QVERIFY2(admin.open(odd), qPrintable(admin.error()));
        QVERIFY(admin.exec(QStringLiteral("CREATE SCHEMA tallicor")));
        QVERIFY(
            admin.exec(QStringLiteral("CREATE TABLE tallicor.calls (\"Name\" text, \"Start\" text, machine text)")));
        QStringList done;
        QString error;
        QVERIFY(!initialize(admin, &done, &error));
        QVERIFY2(error.contains(QLatin1String("\"Start\" is text, not double precision")), qPrintable(error));
        QVERIFY2(error.contains(QLatin1String("no column \"LocalCall\"")), qPrintable(error));
        QCOMPARE(admin
                     .scalar(QStringLiteral("SELECT count(*) FROM information_schema.columns WHERE table_schema = "
                                            "'tallicor' AND table_name = 'calls'"))
                     .toInt(),
            3);
    }

    // A machine's login adds rows under its own name and does nothing else; a reader only reads.
    void rowRulesRefuse_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("allowed");
        const QString insert = QStringLiteral("INSERT INTO tallicor.calls (\"Start\", machine) VALUES (5, '%1')");
        QTest::newRow("own rows") << "alpha" << insert.arg(QLatin1String("alpha")) << true;
        QTest::newRow("own rows again, nothing done")
            << "alpha"
            << insert.arg(QLatin1String("alpha")) + QStringLiteral(" ON CONFLICT (machine, \"Start\") DO NOTHING")
            << true;
        QTest::newRow("another machine's name") << "alpha" << insert.arg(QLatin1String("beta")) << false;
        QTest::newRow("update") << "alpha"
                                << "UPDATE tallicor.calls SET \"Name\" = 'x'" << false;
        QTest::newRow("update own") << "alpha"
                                    << "UPDATE tallicor.calls SET \"Name\" = 'x' WHERE machine = 'alpha'" << false;
        QTest::newRow("delete") << "alpha"
                                << "DELETE FROM tallicor.calls" << false;
        QTest::newRow("truncate") << "alpha"
                                  << "TRUNCATE tallicor.calls" << false;
        // A machine's reports may run over every machine's calls.
        QTest::newRow("read") << "alpha"
                              << "SELECT * FROM tallicor.calls WHERE machine = 'beta'" << true;
        QTest::newRow("upsert") << "alpha"
                                << insert.arg(QLatin1String("alpha"))
                + QStringLiteral(" ON CONFLICT (machine, \"Start\") DO UPDATE SET \"Name\" = 'x'")
                                << false;
        QTest::newRow("drop") << "alpha"
                              << "DROP TABLE tallicor.calls" << false;
        QTest::newRow("reader reads") << "reporter"
                                      << "SELECT * FROM tallicor.calls" << true;
        QTest::newRow("reader adds") << "reporter" << insert.arg(QLatin1String("reporter")) << false;
        QTest::newRow("reader updates") << "reporter"
                                        << "UPDATE tallicor.calls SET \"Name\" = 'x'" << false;
        QTest::newRow("reader deletes") << "reporter"
                                        << "DELETE FROM tallicor.calls" << false;
    }
    void rowRulesRefuse()
    {
        QFETCH(QString, login);
        QFETCH(QString, sql);
        QFETCH(bool, allowed);
        QVERIFY(server().exec(QStringLiteral("INSERT INTO tallicor.calls (\"Start\", \"Name\", machine) VALUES "
                                             "(2, 'first', 'alpha'), (3, 'first', 'beta')")
            + QStringLiteral(" ON CONFLICT DO NOTHING")));
        QString error;
        const bool ok = server().execAs(login, QStringLiteral("pw-") + login, sql, {}, &error);
        QVERIFY2(ok == allowed, qPrintable(error));
        if (!allowed)
            QVERIFY2(error.contains(QLatin1String("permission denied"))
                    || error.contains(QLatin1String("row-level security"))
                    || error.contains(QLatin1String("must be owner")),
                qPrintable(error));
        // Whatever was tried, the rows there stay as they were.
        QCOMPARE(server().scalar(QStringLiteral("SELECT string_agg(machine || ':' || \"Name\", ',' ORDER BY machine) "
                                                "FROM tallicor.calls WHERE \"Name\" IS NOT NULL")),
            QStringLiteral("alpha:first,beta:first"));
    }

    // Joining puts the calls already logged in the queue once, and from then on every call is
    // queued in its own row's transaction; leaving takes the queue away and leaves the log alone.
    void queueFollowsTheLog()
    {
        TestDatabase db;
        QVERIFY(addCalls(db, 0, 5));
        // A file that has not joined logs as before.
        QVERIFY(
            db.scalar(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name LIKE 'Central%'")).toInt() == 0);
        QVERIFY(joined(db, QStringLiteral("alpha")));
        QCOMPARE(queued(db), 5);
        QVERIFY(joined(db, QStringLiteral("alpha"))); // joining again queues nothing twice
        QCOMPARE(queued(db), 5);
        QVERIFY(addCalls(db, 5, 1));
        QCOMPARE(queued(db), 6);
        {
            // A call whose row is rolled back is not queued either.
            QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
            raw.setDatabaseName(db.path());
            QVERIFY(raw.open());
            QVERIFY(raw.transaction());
            QSqlQuery q(raw);
            QVERIFY(q.exec(QStringLiteral("INSERT INTO OutBoundData (Start) VALUES (46000)")));
            QVERIFY(raw.rollback());
            raw.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("raw"));
        QCOMPARE(queued(db), 6);
        Status status;
        QString error;
        QVERIFY(readStatus(db.path(), &status, &error));
        QVERIFY(status.joined);
        QCOMPARE(status.machine, QStringLiteral("alpha"));
        QCOMPARE(status.waiting, 6);
        QVERIFY2(!status.conninfo.contains(QLatin1String("pw-")), qPrintable(status.conninfo));
        qint64 dropped = 0;
        QVERIFY2(leave(db.path(), &dropped, &error), qPrintable(error));
        QCOMPARE(dropped, 6);
        QCOMPARE(db.scalar(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name LIKE 'Central%'")).toInt(), 0);
        QVERIFY(addCalls(db, 6, 1));
        QCOMPARE(db.scalar(QStringLiteral("SELECT count(*) FROM OutBoundData")).toInt(), 7);
    }

    // Every call arrives once, with every field as logged: starts to the last bit, costs exact,
    // a cost that is no amount as its text.
    void deliversEachCallOnce()
    {
        TestDatabase db;
        QVERIFY(addCalls(db, 0, 250));
        QVERIFY(joined(db, QStringLiteral("alpha")));
        Sender sender(db.path());
        sender.setBatchSize(100);
        const Sender::Outcome outcome = sender.deliver();
        QVERIFY2(outcome.ok, qPrintable(outcome.error));
        QCOMPARE(outcome.sent, 250);
        QCOMPARE(queued(db), 0);
        QCOMPARE(m_central->rows(QStringLiteral("alpha")), 250);

        const QList<QVariantMap> local = db.rows(QStringLiteral("SELECT * FROM OutBoundData ORDER BY Start"));
        QList<QStringList> central;
        QVERIFY(server().exec(QStringLiteral("SELECT \"Name\", \"Start\"::text, \"Finish\"::text, \"Length\"::text, "
                                             "\"TypeOfCall\", \"StartTime\", \"FinishTime\", \"LocalCall\"::text, "
                                             "\"LocalCallText\" FROM tallicor.calls ORDER BY \"Start\""),
            {}, &central));
        QCOMPARE(central.size(), local.size());
        auto shortest
            = [](const QVariant& v) { return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest); };
        for (int i = 0; i < local.size(); ++i) {
            const QVariantMap& l = local[i];
            const QStringList& c = central[i];
            QCOMPARE(c[0], l[QStringLiteral("Name")].toString());
            QCOMPARE(c[1], shortest(l[QStringLiteral("Start")]));
            QCOMPARE(c[2], shortest(l[QStringLiteral("Finish")]));
            QCOMPARE(c[3], shortest(l[QStringLiteral("Length")]));
            QCOMPARE(c[4].isNull(), l[QStringLiteral("TypeOfCall")].isNull());
            QCOMPARE(c[5], l[QStringLiteral("StartTime")].toString());
            const QVariant cost = l[QStringLiteral("LocalCall")];
            if (cost.typeId() == QMetaType::QString) {
                QVERIFY(c[7].isNull());
                QCOMPARE(c[8], cost.toString());
            } else {
                QCOMPARE(c[7].toDouble(), cost.toDouble());
                QVERIFY2(c[7].size() <= 6, qPrintable(c[7])); // 0.1 * 3 arrives as 0.30, no binary tail
                QVERIFY(c[8].isNull());
            }
        }
        Status status;
        QString error;
        QVERIFY(readStatus(db.path(), &status, &error));
        QCOMPARE(status.delivered, 250);
        QVERIFY(!status.lastDelivery.isEmpty());
    }

    // Stopped right after the server's commit and before the queue is crossed off, as a crash
    // there would: the calls are sent again and the server still holds each once.
    void crashBetweenCommitAndRemoval()
    {
        TestDatabase db;
        QVERIFY(addCalls(db, 0, 30));
        QVERIFY(joined(db, QStringLiteral("alpha")));
        {
            Sender crashing(db.path());
            crashing.setBatchSize(10);
            int commits = 0;
            crashing.setAfterCommit([&] { return ++commits < 2; }); // dies after the second commit
            const Sender::Outcome o = crashing.deliver();
            QVERIFY(!o.ok);
            QCOMPARE(m_central->rows(), 20);
            QCOMPARE(queued(db), 20); // the first batch was crossed off, the second was not
        }
        Sender sender(db.path());
        const Sender::Outcome o = sender.deliver();
        QVERIFY2(o.ok, qPrintable(o.error));
        QCOMPARE(queued(db), 0);
        QCOMPARE(m_central->rows(), 30);
        tellFaultRow("stopped between the server's commit and the queue", 30, server());
        QCOMPARE(server().scalar(QStringLiteral("SELECT count(DISTINCT \"Start\") FROM tallicor.calls")).toInt(), 30);
    }

    // The server stopped in order or killed outright: the calls wait, are told, and go once it
    // is back.
    void serverAway_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::newRow("stopped") << false;
        QTest::newRow("killed") << true;
    }
    void serverAway()
    {
        QFETCH(bool, killed);
        TestDatabase db;
        QVERIFY(addCalls(db, 0, 10));
        QVERIFY(joined(db, QStringLiteral("alpha")));
        Sender sender(db.path(), quickLimits());
        QVERIFY(sender.deliver().ok); // connected and delivered before the server goes
        QVERIFY(addCalls(db, 10, 15));
        QString error;
        QVERIFY2(killed ? server().kill(&error) : server().stop(&error), qPrintable(error));
        for (int round = 0; round < 2; ++round) {
            const Sender::Outcome o = sender.deliver();
            QVERIFY(!o.ok);
            QCOMPARE(o.fault, Fault::Unreachable);
            QVERIFY2(o.error.contains(QLatin1String("cannot be reached")), qPrintable(o.error));
            QCOMPARE(queued(db), 15);
        }
        Status status;
        QVERIFY(readStatus(db.path(), &status, &error));
        QVERIFY2(status.lastError.contains(QLatin1String("cannot be reached")), qPrintable(status.lastError));
        QVERIFY2(server().start(&error), qPrintable(error));
        const Sender::Outcome o = sender.deliver();
        QVERIFY2(o.ok, qPrintable(o.error));
        QCOMPARE(o.sent, 15);
        QCOMPARE(queued(db), 0);
        QCOMPARE(m_central->rows(), 25);
        tellFaultRow(killed ? "server killed (SIGKILL) and started again" : "server stopped and started again", 25,
                     server());
    }

    // The sender's own thread keeps trying: it tells the user once that the server is away, not
    // at every round, delivers by itself once the server is back, and says the problem is over.
    void senderThreadResumes()
    {
        TestDatabase db;
        QVERIFY(joined(db, QStringLiteral("alpha")));
        QString error;
        QVERIFY2(server().stop(&error), qPrintable(error));
        QVERIFY(addCalls(db, 0, 3));
        SenderThread thread(db.path(), quickLimits());
        QSignalSpy problems(&thread, &SenderThread::problem);
        QSignalSpy recovered(&thread, &SenderThread::recovered);
        QSignalSpy rounds(&thread, &SenderThread::roundFinished);
        QSignalSpy waiting(&thread, &SenderThread::waitingChanged);
        thread.start();
        QTRY_VERIFY_WITH_TIMEOUT(rounds.size() >= 3, 30000);
        QCOMPARE(problems.size(), 1);
        QVERIFY(problems.first().first().toString().contains(QLatin1String("cannot be reached")));
        QCOMPARE(waiting.first().first().toLongLong(), 3);
        QCOMPARE(waitingText(3), QStringLiteral("3 calls waiting for the central log"));
        QVERIFY2(server().start(&error), qPrintable(error));
        QTRY_COMPARE_WITH_TIMEOUT(recovered.size(), 1, 30000);
        QCOMPARE(queued(db), 0);
        QCOMPARE(m_central->rows(), 3);
        tellFaultRow("server stopped while the sender's thread runs", 3, server());
        QCOMPARE(waiting.last().first().toLongLong(), 0);
        QCOMPARE(problems.size(), 1);
        thread.stop();
    }

    // A wrong password is told once, in the program's words, without the password; the calls
    // wait until the password file is put right.
    void wrongPasswordToldOnce()
    {
        TestDatabase db;
        QVERIFY(addCalls(db, 0, 4));
        const QString wrong = PgServer::writePassFile(
            db.dir(), { { QStringLiteral("alpha"), QStringLiteral("secret-wrong") } }, server().port());
        qint64 count = 0;
        QString error;
        const QString conninfo = QStringLiteral("host=127.0.0.1 port=%1 dbname=postgres user=alpha passfile='%2'")
                                     .arg(server().port())
                                     .arg(wrong);
        QVERIFY(join(db.path(), conninfo, QStringLiteral("alpha"), &count, &error));
        SenderThread thread(db.path(), quickLimits());
        QSignalSpy problems(&thread, &SenderThread::problem);
        QSignalSpy rounds(&thread, &SenderThread::roundFinished);
        QSignalSpy recovered(&thread, &SenderThread::recovered);
        thread.start();
        QTRY_VERIFY_WITH_TIMEOUT(rounds.size() >= 3, 30000);
        QCOMPARE(problems.size(), 1);
        const QString told = problems.first().first().toString();
        QVERIFY2(
            told.contains(QLatin1String("refused this machine's login")) && told.contains(QLatin1String(".pgpass")),
            qPrintable(told));
        QVERIFY(!told.contains(QLatin1String("secret-wrong")));
        QCOMPARE(queued(db), 4);
        QCOMPARE(db.scalar(QStringLiteral("SELECT count(*) FROM \"Central Log\" WHERE \"Last Error\" LIKE '%secret%' "
                                          "OR \"Connection\" LIKE '%secret%'"))
                     .toInt(),
            0);
        // Put right, the next rounds deliver.
        PgServer::writePassFile(db.dir(), { { QStringLiteral("alpha"), QStringLiteral("pw-alpha") } }, server().port());
        QTRY_COMPARE_WITH_TIMEOUT(recovered.size(), 1, 30000);
        QCOMPARE(m_central->rows(QStringLiteral("alpha")), 4);
        tellFaultRow("wrong password, then put right", 4, server());
        QCOMPARE(problems.size(), 1);
        thread.stop();
    }

    // A connection string that can be used only until it is sent (joined before such strings
    // were refused, or changed in the call database since) is told once as the setting it is,
    // never as a refusal of the server's; the calls wait, and go once it is put right.
    void unusableSettingToldOnce_data()
    {
        QTest::addColumn<QString>("extra");
        QTest::addColumn<QString>("told");
        QTest::addColumn<QString>("otherExtra"); // another unusable one, told again
        QTest::newRow("semicolon") << " application_name='front;desk'"
                                   << "value for \"application_name\" holds a semicolon"
                                   << " colour=blue";
        QTest::newRow("unknown option") << " colour=blue"
                                        << "invalid connection option \"colour\""
                                        << " application_name='front;desk'";
        QTest::newRow("password") << " password=hush"
                                  << "holds a password"
                                  << " colour=blue";
    }
    void unusableSettingToldOnce()
    {
        QFETCH(QString, extra);
        QFETCH(QString, told);
        QFETCH(QString, otherExtra);
        TestDatabase db;
        QVERIFY(joined(db, QStringLiteral("alpha")));
        const QString good = m_central->machineConninfo(QStringLiteral("alpha"));
        const auto setConnection = [&db](const QString& conninfo) {
            return db.exec(QStringLiteral("UPDATE \"Central Log\" SET \"Connection\" = ?"), { conninfo });
        };
        QVERIFY(setConnection(good + extra));
        QVERIFY(addCalls(db, 0, 3));
        WatchedSender sender(db.path(), quickLimits());
        auto& [thread, problems, rounds, recovered] = sender;
        QVERIFY(sender.runRounds(3));
        QCOMPARE(problems.size(), 1);
        const QString message = problems.first().first().toString();
        QVERIFY2(message.startsWith(QLatin1String("The central log's connection setting is not usable: ")),
            qPrintable(message));
        QVERIFY2(message.contains(told), qPrintable(message));
        QVERIFY2(message.contains(QLatin1String("tallicor-central join")), qPrintable(message));
        QVERIFY2(!message.contains(QLatin1String("refused")), qPrintable(message));
        QVERIFY(!message.contains(QLatin1String("hush")));
        // Each round's status says it too.
        QCOMPARE(rounds.last().at(1).toString(), message);
        QCOMPARE(rounds.last().at(0).toLongLong(), 3);
        QCOMPARE(queued(db), 3);
        QCOMPARE(m_central->rows(), 0);
        QCOMPARE(db.scalar(QStringLiteral("SELECT count(*) FROM \"Central Log\" WHERE \"Last Error\" = ?"), { message })
                     .toInt(),
            1);
        QCOMPARE(db.scalar(QStringLiteral("SELECT count(*) FROM \"Central Log\" WHERE \"Last Error\" LIKE ?"),
                     { QStringLiteral("%hush%") })
                     .toInt(),
            0);

        // Changed to another string that cannot be used either: that one is told, once.
        QVERIFY(setConnection(good + otherExtra));
        rounds.clear();
        thread.wake();
        thread.wake();
        QTRY_VERIFY_WITH_TIMEOUT(rounds.size() >= 2, 30000);
        QCOMPARE(problems.size(), 2);
        QVERIFY2(problems.last().first().toString() != message, qPrintable(message));
        QVERIFY(problems.last().first().toString().startsWith(QLatin1String("The central log's connection setting")));

        // Put right: the next round delivers, and the problem is over.
        QVERIFY(setConnection(good));
        thread.wake();
        QTRY_COMPARE_WITH_TIMEOUT(recovered.size(), 1, 30000);
        QCOMPARE(queued(db), 0);
        QCOMPARE(m_central->rows(QStringLiteral("alpha")), 3);
        QCOMPARE(problems.size(), 2);
        thread.stop();
    }

    // A server without the central log, one whose table has another shape, a machine that
    // sends under a name its login may not use, a connection string holding a password: each is
    // told as what it is, and the calls wait.
    void setUpFaultsTold_data()
    {
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("machine");
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("told");
        QTest::newRow("no central log") << "bare"
                                        << "alpha"
                                        << "alpha" << int(Fault::MissingTable) << "has no table tallicor.calls";
        QTest::newRow("another shape") << "shaped"
                                       << "alpha"
                                       << "alpha" << int(Fault::Shape) << "not as Tallicor needs";
        QTest::newRow("a login without the grants")
            << "postgres" << "stranger" << "stranger" << int(Fault::Refused) << "does not allow this machine's login";
        QTest::newRow("another machine's name")
            << "postgres"
            << "alpha"
            << "beta" << int(Fault::Refused) << "does not allow this machine's login";
    }
    void setUpFaultsTold()
    {
        QFETCH(QString, database);
        QFETCH(QString, login);
        QFETCH(QString, machine);
        QFETCH(int, fault);
        QFETCH(QString, told);
        for (const char* name : { "bare", "shaped" })
            if (server().scalar(QStringLiteral("SELECT count(*) FROM pg_database WHERE datname = $1"),
                    { QString::fromLatin1(name) })
                == QLatin1String("0"))
                QVERIFY(server().exec(QStringLiteral("CREATE DATABASE %1").arg(QString::fromLatin1(name))));
        const QString shaped
            = server().adminConninfo().replace(QLatin1String("dbname=postgres"), QLatin1String("dbname=shaped"));
        PgLink admin;
        QVERIFY(admin.open(shaped));
        QVERIFY(admin.exec(QStringLiteral("CREATE SCHEMA IF NOT EXISTS tallicor")));
        QVERIFY(admin.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS tallicor.calls (\"Name\" text, \"Start\" double "
                                          "precision, machine text, PRIMARY KEY (machine, \"Start\"))")));
        QVERIFY(admin.exec(QStringLiteral("GRANT USAGE ON SCHEMA tallicor TO tallicor_machine")));
        QVERIFY(admin.exec(QStringLiteral("GRANT INSERT ON tallicor.calls TO tallicor_machine")));

        TestDatabase db;
        QVERIFY(addCalls(db, 0, 2));
        qint64 count = 0;
        QString error;
        QVERIFY(join(db.path(), m_central->machineConninfo(login, database), machine, &count, &error));
        Sender sender(db.path(), quickLimits());
        const Sender::Outcome o = sender.deliver();
        QVERIFY(!o.ok);
        QCOMPARE(int(o.fault), fault);
        QVERIFY2(o.error.contains(told), qPrintable(o.error));
        QCOMPARE(queued(db), 2);
        QCOMPARE(m_central->rows(), 0);
    }

    void conninfoChecked_data()
    {
        QTest::addColumn<QString>("conninfo");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("key=value") << "host=db.example port=5433 dbname=calls user=alpha"
                                   << "";
        QTest::newRow("uri") << "postgresql://alpha@db.example:5433/calls?sslmode=verify-full"
                             << "";
        QTest::newRow("password") << "host=db.example user=alpha password=hush"
                                  << "holds a password";
        QTest::newRow("password in uri") << "postgresql://alpha:hush@db.example/calls"
                                         << "holds a password";
        QTest::newRow("unknown key") << "host=db.example colour=blue"
                                     << "cannot be used";
        QTest::newRow("unclosed quote") << "host='db.example"
                                        << "cannot be used";
        // Qt's driver would turn the ';' into a blank on its way to libpq.
        QTest::newRow("semicolon") << "host=db.example application_name='front;desk'"
                                   << "holds a semicolon";
        QTest::newRow("semicolon in uri") << "postgresql://alpha@db.example/calls?options=-c%20search_path%3Da%3Bb"
                                          << "holds a semicolon";
    }
    void conninfoChecked()
    {
        QFETCH(QString, conninfo);
        QFETCH(QString, refusal);
        const QString problem = PgLink::checkConninfo(conninfo);
        if (refusal.isEmpty()) {
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
            // The URI form keeps every value once turned into key=value text.
            const QString full
                = PgLink::withOptions(conninfo, { { QStringLiteral("connect_timeout"), QStringLiteral("5") } });
            for (const char* part :
                { "host='db.example'", "port='5433'", "dbname='calls'", "user='alpha'", "connect_timeout='5'" })
                QVERIFY2(full.contains(QLatin1String(part)), qPrintable(full));
        } else {
            QVERIFY2(problem.contains(refusal), qPrintable(problem));
            QVERIFY(!problem.contains(QLatin1String("hush")));
            TestDatabase db;
            qint64 count = 0;
            QString error;
            QVERIFY(!join(db.path(), conninfo, QStringLiteral("alpha"), &count, &error));
            QCOMPARE(
                db.scalar(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name LIKE 'Central%'")).toInt(), 0);
        }
    }

    // What Qt's driver is given for a connection string: the four it has setters for, and every
    // other keyword quoted as libpq reads it, blanks, quotes and backslashes kept, in libpq's
    // order of keywords.
    void driverSettings_data()
    {
        QTest::addColumn<QString>("conninfo");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("options");
        QTest::newRow("key=value") << "host=db.example port=5433 dbname=calls user=alpha sslmode=verify-full"
                                   << "db.example" << 5433 << "calls" << "alpha" << "sslmode='verify-full'";
        QTest::newRow("uri") << "postgresql://alpha@db.example:5433/calls?sslmode=require&application_name=Front%20Desk"
                             << "db.example" << 5433 << "calls" << "alpha"
                             << "application_name='Front Desk' sslmode='require'";
        QTest::newRow("blanks, quote, backslash")
            << "host=/run/my\\ sock options='-c search_path=a,b' application_name='Bob\\'s PC' "
               "sslrootcert='C:\\\\ca.crt'"
            << "/run/my sock" << -1 << "" << ""
            << "options='-c search_path=a,b' application_name='Bob\\'s PC' sslrootcert='C:\\\\ca.crt'";
        QTest::newRow("several hosts") << "host=a.lan,b.lan port=5432,5433 dbname=calls target_session_attrs=read-write"
                                       << "a.lan,b.lan" << -1 << "calls" << ""
                                       << "port='5432,5433' target_session_attrs='read-write'";
        QTest::newRow("empty values") << "host='' sslrootcert='' service=calls" << "" << -1 << "" << ""
                                      << "service='calls' host='' sslrootcert=''";
        QTest::newRow("no number port") << "host=h port=54x32" << "h" << -1 << "" << "" << "port='54x32'";
        QTest::newRow("password never passed") << "host=h user=alpha password=hush connect_timeout=5"
                                               << "h" << -1 << "" << "alpha" << "connect_timeout='5'";
    }
    void driverSettings()
    {
        QFETCH(QString, conninfo);
        const PgLink::DriverSettings s = PgLink::driverSettings(conninfo);
        QVERIFY2(s.problem.isEmpty(), qPrintable(s.problem));
        QTEST(s.host, "host");
        QTEST(s.port, "port");
        QTEST(s.database, "database");
        QTEST(s.user, "user");
        QTEST(s.options, "options");
        // libpq reads the options back to the same values.
        QCOMPARE(PgLink::withOptions(s.options, {}), s.options);
    }

    // A link goes through Qt's PostgreSQL driver, one connection of its own each time, with the
    // connection string's values reaching the server as written and the time limits added.
    void opensThroughTheDriver()
    {
        const auto driverConnections = [] {
            int n = 0;
            for (const QString& name : QSqlDatabase::connectionNames())
                n += QSqlDatabase::database(name, false).driverName() == QLatin1String("QPSQL");
            return n;
        };
        const int before = driverConnections();
        PgLink::Limits limits = quickLimits();
        limits.statementMs = 7000;
        const QString conninfo = m_central->machineConninfo(QStringLiteral("alpha"))
            + QStringLiteral(" application_name='Front Desk, Bob\\'s' options='-c search_path=tallicor,public'");
        for (int round = 0; round < 2; ++round) {
            PgLink link;
            QVERIFY2(link.open(conninfo, limits), qPrintable(link.error()));
            QCOMPARE(driverConnections(), before + 1);
            QCOMPARE(
                link.scalar(QStringLiteral("SHOW application_name")).toString(), QStringLiteral("Front Desk, Bob's"));
            QCOMPARE(link.scalar(QStringLiteral("SHOW search_path")).toString(), QStringLiteral("tallicor,public"));
            QCOMPARE(link.scalar(QStringLiteral("SHOW statement_timeout")).toString(), QStringLiteral("7s"));
            QCOMPARE(link.user(), QStringLiteral("alpha"));
            // Unqualified names find the central table through the search path given.
            QCOMPARE(link.scalar(QStringLiteral("SELECT count(*) FROM calls")).toString(), QStringLiteral("0"));
            link.close();
            QVERIFY(!link.isOpen());
            QCOMPARE(driverConnections(), before);
        }
        // A failed open leaves no connection behind either, and says libpq's words.
        PgLink link;
        QVERIFY(!link.open(m_central->machineConninfo(QStringLiteral("nobody")), quickLimits()));
        QCOMPARE(link.fault(), Fault::Login);
        QVERIFY2(link.error().contains(QLatin1String("no password supplied")), qPrintable(link.error()));
        QVERIFY2(!link.error().contains(QLatin1String("QPSQL")), qPrintable(link.error()));
        QCOMPARE(driverConnections(), before);
    }

    // The driver's connection belongs to the thread that opened it: another thread is refused
    // without harm, and the link goes on in its own.
    void linkStaysInItsThread()
    {
        PgLink link;
        QVERIFY2(
            link.open(m_central->machineConninfo(QStringLiteral("alpha")), quickLimits()), qPrintable(link.error()));
        bool elsewhere = true;
        Fault fault = Fault::None;
        std::unique_ptr<QThread> other(QThread::create([&] {
            elsewhere = link.exec(QStringLiteral("SELECT 1"));
            fault = link.fault();
        }));
        other->start();
        QVERIFY(other->wait(10000));
        QVERIFY(!elsewhere);
        QCOMPARE(fault, Fault::Other);
        QVERIFY2(link.error().contains(QLatin1String("another thread")), qPrintable(link.error()));
        QCOMPARE(link.scalar(QStringLiteral("SELECT 40 + 2")).toString(), QStringLiteral("42"));
    }

    // The command-line tool from the bundle, as a person sets a machine up with it.
    void commandLine()
    {
        const QString tool = QStringLiteral(CENTRAL_TOOL);
        QVERIFY2(QFile::exists(tool), qPrintable(tool));
        auto run = [&](const QStringList& args, QString* output) {
            QProcess p;
            p.setProcessChannelMode(QProcess::MergedChannels);
            p.start(tool, args);
            if (!p.waitForFinished(60000))
                return -1;
            *output = QString::fromUtf8(p.readAll());
            return p.exitCode();
        };
        QString output;
        QCOMPARE(run({ QStringLiteral("init"), server().adminConninfo() }, &output), 0);
        QVERIFY2(output.contains(QLatin1String("was there and is as it should be")), qPrintable(output));
        QCOMPARE(run({ QStringLiteral("add-machine"), server().adminConninfo(), QStringLiteral("gamma") }, &output), 0);
        QVERIFY2(output.contains(QLatin1String("\\password gamma")) && output.contains(QLatin1String(".pgpass")),
            qPrintable(output));
        QCOMPARE(server().scalar(QStringLiteral("SELECT pg_has_role('gamma', 'tallicor_machine', 'MEMBER')")),
            QStringLiteral("t"));
        QVERIFY(server().setPassword(QStringLiteral("gamma"), QStringLiteral("pw-gamma")));
        TestDatabase db;
        const QString pass = PgServer::writePassFile(
            db.dir(), { { QStringLiteral("gamma"), QStringLiteral("pw-gamma") } }, server().port());
        QVERIFY(addCalls(db, 0, 7));
        const QString conninfo
            = QStringLiteral("postgresql://127.0.0.1:%1/postgres?passfile=%2").arg(server().port()).arg(pass);
        QCOMPARE(run({ QStringLiteral("join"), conninfo + QStringLiteral("&password=x"), QStringLiteral("--machine"),
                         QStringLiteral("gamma"), QStringLiteral("--database"), db.path() },
                     &output),
            1);
        QVERIFY2(output.contains(QLatin1String("holds a password")), qPrintable(output));
        // Without user= the machine's own login is taken.
        QCOMPARE(run({ QStringLiteral("join"), conninfo, QStringLiteral("--machine"), QStringLiteral("gamma"),
                         QStringLiteral("--database"), db.path() },
                     &output),
            0);
        QVERIFY2(output.contains(QLatin1String("7 calls already logged are queued")), qPrintable(output));
        QVERIFY2(output.contains(QLatin1String("The server answers and holds the central log.")), qPrintable(output));
        QCOMPARE(run({ QStringLiteral("status"), QStringLiteral("--database"), db.path() }, &output), 1);
        QVERIFY2(output.contains(QLatin1String("waiting: 7")) && output.contains(QLatin1String("machine: gamma")),
            qPrintable(output));
        QCOMPARE(run({ QStringLiteral("send"), QStringLiteral("--database"), db.path() }, &output), 0);
        QCOMPARE(m_central->rows(QStringLiteral("gamma")), 7);
        QCOMPARE(run({ QStringLiteral("status"), QStringLiteral("--database"), db.path() }, &output), 0);
        QVERIFY2(output.contains(QLatin1String("waiting: 0")) && output.contains(QLatin1String("delivered: 7"))
                && !output.contains(QLatin1String("last delivery: none")),
            qPrintable(output));
        QCOMPARE(run({ QStringLiteral("leave"), QStringLiteral("--database"), db.path() }, &output), 0);
        QCOMPARE(run({ QStringLiteral("status"), QStringLiteral("--database"), db.path() }, &output), 0);
        QVERIFY2(output.contains(QLatin1String("does not send its calls")), qPrintable(output));
        QCOMPARE(run({ QStringLiteral("frobnicate") }, &output), 2);
    }

    // The sender killed at random instants while it delivers: at every instant each call is on
    // the server or still queued (or both), and in the end every call is there once.
    void killedDuringDelivery()
    {
        const QString tool = QStringLiteral(CENTRAL_TOOL);
        QVERIFY(QFile::exists(tool));
        const quint32 seed = QRandomGenerator::system()->generate();
        qInfo("seed %u", seed);
        QRandomGenerator random(seed);
        TestDatabase db;
        QVERIFY(joined(db, QStringLiteral("alpha")));
        int total = 0;
        int landed = 0;
        for (int round = 0; round < 8; ++round) {
            QVERIFY(addCalls(db, total, 2000));
            total += 2000;
            QProcess p;
            p.start(tool, { QStringLiteral("send"), QStringLiteral("--database"), db.path() });
            QVERIFY(p.waitForStarted());
            QTest::qWait(int(random.bounded(10, 150)));
            const bool wasRunning = p.state() == QProcess::Running;
            p.kill();
            p.waitForFinished();
            const qint64 there = m_central->rows();
            const qint64 waiting = queued(db);
            if (wasRunning && there > 0 && waiting > 0)
                ++landed;
            QVERIFY2(there + waiting >= total,
                qPrintable(QStringLiteral("round %1: %2 on the server, %3 queued, %4 logged")
                               .arg(round)
                               .arg(there)
                               .arg(waiting)
                               .arg(total)));
            QVERIFY(there <= total);
        }
        qInfo("%d of 8 kills landed in the middle of a delivery", landed);
        Sender sender(db.path());
        const Sender::Outcome o = sender.deliver();
        QVERIFY2(o.ok, qPrintable(o.error));
        QCOMPARE(queued(db), 0);
        QCOMPARE(m_central->rows(), total);
        tellFaultRow("tallicor-central send killed (SIGKILL) 8 times during delivery", total, server());
    }

    void cleanupTestCase() { m_central.reset(); }
};

TALLICOR_TEST_MAIN_CORE(TestCentral)
#include "test_central.moc"
