// tallicor-central join and leave made while the real bundle runs on the simulated line: the
// running program takes the change up at once, without a restart.
#include "CentralFixture.h"
#include "support/BundleCopy.h"
#include "support/TestMain.h"

#include <QProcess>
#include <QTemporaryDir>

using namespace tallicor::central;

// The slots share one server, one bundle and one program process, and run in order. The program
// starts before any join, so it has to pick up both changes while running. Calls are made on the
// simulated line and the changes by a separate tool process working on the same database. The
// results are read from both ends: rows and sessions on the server, rows and queue in the local
// database.
class TestCentralLive : public QObject
{
    Q_OBJECT

    QTemporaryDir m_scratch;
    // Declared after m_scratch and so destroyed before it: the server is set up inside that
    // folder.
    std::unique_ptr<CentralServer> m_central;
    std::unique_ptr<BundleCopy> m_bundle;
    QProcess m_program;

    // tallicor-central as a user runs it beside the running program: its runtime folder.
    int central(const QStringList& args, QString* out)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_bundle->runtimeDir());
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(CENTRAL_TOOL), args + QStringList { QStringLiteral("--database"), m_bundle->db().path() });
        // -1 stands for a timeout or a crash, which a normal exit code cannot be mistaken for; on
        // a timeout out is left as it was.
        if (!p.waitForFinished(60000))
            return -1;
        *out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    bool call()
    {
        const int before = m_bundle->rows();
        if (!m_bundle->line({ QStringLiteral("up") }))
            return false;
        // Hanging up waits until the program has seen the call; otherwise the line could go up and
        // down unnoticed and no row would follow.
        if (!QTest::qWaitFor([&] { return QFile::exists(m_bundle->file(QStringLiteral("Call in progress.txt"))); }, 15000))
            return false;
        if (!m_bundle->line({ QStringLiteral("down") }))
            return false;
        return QTest::qWaitFor([&] { return m_bundle->rows() == before + 1; }, 15000);
    }

    int senders() const
    {
        // An open connection is listed here even while idle, so this counts connections held, not
        // deliveries under way.
        return m_central->server
            .scalar(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE usename = 'alpha'"))
            .toInt();
    }

private slots:
    void initTestCase()
    {
        SKIP_WITHOUT_POSTGRES();
        QVERIFY(m_scratch.isValid());
        m_central = std::make_unique<CentralServer>();
        QVERIFY2(m_central->setUp(m_scratch.path()), qPrintable(m_central->error));
        m_bundle = std::make_unique<BundleCopy>();
        QVERIFY(m_bundle->isValid());
        QVERIFY(m_bundle->db().exec(QStringLiteral("UPDATE System SET \"New Install\" = 0, \"Registered Name\" = 'Owner'")));
        QVERIFY(m_bundle->db().addContact(QStringLiteral("Ann"), QStringLiteral("0.5"), -1));
        QVERIFY(m_bundle->start(m_program) && m_bundle->waitRunning(m_program));
    }

    void joinAndLeaveWhileRunning()
    {
        QVERIFY(call());
        QString out;
        QCOMPARE(central({ QStringLiteral("join"), m_central->machineConninfo(QStringLiteral("alpha")),
                           QStringLiteral("--machine"), QStringLiteral("alpha") },
                         &out),
                 0);
        QVERIFY2(out.contains(QLatin1String("Tallicor, which is running, takes the change up now.")), qPrintable(out));
        // The call logged before and the one made now reach the server, without a restart.
        QVERIFY(call());
        // One call from before the join and one from after it make 2; a join that left out the
        // earlier call would stop at 1.
        QTRY_COMPARE_WITH_TIMEOUT(m_central->rows(QStringLiteral("alpha")), 2, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(queued(m_bundle->db()), 0, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(senders(), 1, 10000);

        QCOMPARE(central({ QStringLiteral("leave") }, &out), 0);
        QVERIFY2(out.contains(QLatin1String("Tallicor, which is running, takes the change up now.")), qPrintable(out));
        // The sender lets go of the server; later calls are logged here only.
        QTRY_COMPARE_WITH_TIMEOUT(senders(), 0, 10000);
        QVERIFY(call());
        // Locally 2 + 1 = 3, while the server stays at 2.
        QCOMPARE(m_bundle->rows(), 3);
        QCOMPARE(m_central->rows(QStringLiteral("alpha")), 2);
        QCOMPARE(m_program.state(), QProcess::Running);
    }

    void cleanupTestCase()
    {
        // Also passes over a program that was never started, as when initTestCase skips.
        if (m_program.state() != QProcess::NotRunning) {
            m_program.terminate();
            if (!m_program.waitForFinished(30000))
                m_program.kill();
            // Collects the process after a kill; if it has already ended, this returns at once.
            m_program.waitForFinished();
        }
        m_bundle.reset();
        m_central.reset();
    }
};

TALLICOR_TEST_MAIN_CORE(TestCentralLive)
#include "test_central_live.moc"
