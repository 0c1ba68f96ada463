// Two real bundles on the simulated line, each logging to its own call database and sending to
// one PostgreSQL server, through the server stopped, the server killed and the program killed
// with SIGKILL while it delivers: every call reaches the server once. Bounded and seeded (the
// seed is printed; TALLICOR_CENTRAL_SEED=N repeats a run).
#include "CentralFixture.h"
#include "support/BundleCopy.h"
#include "support/TestMain.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <csignal>

using namespace tallicor::central;

namespace {

struct Machine
{
    QString name;
    std::unique_ptr<BundleCopy> bundle;
    std::unique_ptr<QProcess> program;

    qint64 logged() const { return bundle->rows(); }
    qint64 waiting() const
    {
        return bundle->db().scalar(QStringLiteral("SELECT count(*) FROM \"Central Queue\"")).toLongLong();
    }
    bool start()
    {
        program = std::make_unique<QProcess>();
        return bundle->start(*program) && bundle->waitRunning(*program);
    }
    void stop()
    {
        if (!program || program->state() == QProcess::NotRunning)
            return;
        program->terminate();
        if (!program->waitForFinished(30000)) {
            program->kill();
            program->waitForFinished();
        }
    }
};

} // namespace

class TestCentralBundles : public QObject
{
    Q_OBJECT

    QTemporaryDir m_scratch;
    std::unique_ptr<CentralServer> m_central;
    QList<Machine*> m_machines;
    Machine m_alpha;
    Machine m_beta;

    // One call on every machine at once: the line up until each program has seen the call, then
    // down until each has logged it.
    void callOnEach()
    {
        QList<qint64> before;
        for (Machine* m : m_machines) {
            before.append(m->logged());
            QVERIFY(m->bundle->line({QStringLiteral("up")}));
        }
        for (Machine* m : m_machines)
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m->bundle->file(QStringLiteral("Call in progress.txt"))), 15000);
        for (Machine* m : m_machines)
            QVERIFY(m->bundle->line({QStringLiteral("down")}));
        for (int i = 0; i < m_machines.size(); ++i)
            QTRY_COMPARE_WITH_TIMEOUT(m_machines[i]->logged(), before[i] + 1, 15000);
    }

    // Every call each machine logged is on the server once, and nothing waits.
    void allDelivered(const char* fault, qint64 made)
    {
        for (Machine* m : m_machines) {
            QTRY_COMPARE_WITH_TIMEOUT(m_central->rows(m->name), m->logged(), 30000);
            QTRY_COMPARE_WITH_TIMEOUT(m->waiting(), 0, 10000);
        }
        QCOMPARE(m_central->server.scalar(QStringLiteral("SELECT count(*) - count(DISTINCT (machine, \"Start\")) FROM "
                                                         "tallicor.calls")),
                 QStringLiteral("0"));
        tellFaultRow(fault, made, m_central->server);
    }

private slots:
    void initTestCase()
    {
        SKIP_WITHOUT_POSTGRES();
        QVERIFY(m_scratch.isValid());
        m_central = std::make_unique<CentralServer>();
        QVERIFY2(m_central->setUp(m_scratch.path()), qPrintable(m_central->error));
        m_alpha.name = QStringLiteral("alpha");
        m_beta.name = QStringLiteral("beta");
        m_machines = {&m_alpha, &m_beta};
        for (Machine* m : m_machines) {
            m->bundle = std::make_unique<BundleCopy>();
            QVERIFY(m->bundle->isValid());
            QVERIFY(m->bundle->db().exec(
                QStringLiteral("UPDATE System SET \"New Install\" = 0, \"Registered Name\" = 'Owner'")));
            QVERIFY(m->bundle->db().addContact(QStringLiteral("Ann"), QStringLiteral("0.5"), -1));
            qint64 count = 0;
            QString error;
            QVERIFY2(join(m->bundle->db().path(), m_central->machineConninfo(m->name), m->name, &count, &error),
                     qPrintable(error));
            QVERIFY(m->start());
        }
    }

    void deliveredAsLogged()
    {
        callOnEach();
        callOnEach();
        allDelivered("two bundles, nothing wrong", 4);
    }

    void serverStopped()
    {
        QString error;
        QVERIFY2(m_central->server.stop(&error), qPrintable(error));
        callOnEach();
        callOnEach();
        for (Machine* m : m_machines)
            QCOMPARE(m->waiting(), 2);
        QVERIFY2(m_central->server.start(&error), qPrintable(error));
        allDelivered("two bundles, server stopped for 2 calls each", 8);
    }

    void serverKilled()
    {
        QString error;
        QVERIFY2(m_central->server.kill(&error), qPrintable(error));
        callOnEach();
        QVERIFY2(m_central->server.start(&error), qPrintable(error));
        allDelivered("two bundles, server killed (SIGKILL) for 1 call each", 10);
    }

    // The program killed with SIGKILL at a random instant after the server comes back, while it
    // may be delivering; the next start sends what is left, once.
    void programKilledWhileDelivering()
    {
        const quint32 seed = qEnvironmentVariableIsSet("TALLICOR_CENTRAL_SEED")
            ? quint32(qEnvironmentVariableIntValue("TALLICOR_CENTRAL_SEED"))
            : QRandomGenerator::system()->generate();
        qInfo("seed %u (set TALLICOR_CENTRAL_SEED=%u to repeat this run)", seed, seed);
        QRandomGenerator random(seed);
        qint64 made = 10;
        for (int round = 0; round < 3; ++round) {
            QString error;
            QVERIFY2(m_central->server.stop(&error), qPrintable(error));
            callOnEach();
            made += 2;
            QVERIFY2(m_central->server.start(&error), qPrintable(error));
            // The sender tries every two seconds: a kill anywhere in the next three lands before,
            // during or after a delivery.
            QTest::qWait(int(random.bounded(0, 3000)));
            ::kill(pid_t(m_alpha.program->processId()), SIGKILL);
            QVERIFY(m_alpha.program->waitForFinished(10000));
            QVERIFY(m_alpha.start());
        }
        allDelivered("two bundles, one killed (SIGKILL) 3 times while delivering", made);
    }

    // Ended in order, each program lets go of the file whole: its sender's connection too.
    void endsInOrder()
    {
        for (Machine* m : m_machines) {
            m->stop();
            QCOMPARE(m->program->exitStatus(), QProcess::NormalExit);
            QCOMPARE(m->program->exitCode(), 0);
            QVERIFY(!QFile::exists(m->bundle->db().path() + QStringLiteral("-wal")));
            QVERIFY(!QFile::exists(m->bundle->db().path() + QStringLiteral("-shm")));
        }
    }

    void cleanupTestCase()
    {
        for (Machine* m : m_machines)
            m->stop();
        m_central.reset();
    }
};

TALLICOR_TEST_MAIN_CORE(TestCentralBundles)
#include "test_central_bundles.moc"
