// The sender on a network that drops packets without a word, in a private network namespace
// with nftables: it never hangs, the calls wait, and they go once the path is clear again.
#include "CentralFixture.h"
#include "central/Sender.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <sched.h>

using namespace tallicor::central;

namespace {
QString g_noNamespace; // why the test could not get a network of its own
}

class TestCentralNetDrop : public QObject
{
    Q_OBJECT

    QTemporaryDir m_scratch;
    std::unique_ptr<CentralServer> m_central;

    static bool run(const QString& program, const QStringList& args, QString* output = nullptr)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, args);
        const bool ok = p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (output)
            *output = QString::fromLocal8Bit(p.readAll());
        return ok;
    }

    bool nft(const QString& command)
    {
        QString output;
        if (!run(QStringLiteral("nft"), { command }, &output)) {
            qWarning("nft %s: %s", qPrintable(command), qPrintable(output));
            return false;
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        SKIP_WITHOUT_POSTGRES();
        if (!g_noNamespace.isEmpty())
            QSKIP(qPrintable(g_noNamespace));
        if (QStandardPaths::findExecutable(QStringLiteral("nft")).isEmpty())
            QSKIP("nftables is not installed here (tools/build.sh test installs it)");
        QString output;
        QVERIFY2(
            run(QStringLiteral("ip"),
                { QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up") }, &output),
            qPrintable(output));
        if (!run(QStringLiteral("nft"), { QStringLiteral("add table inet tallicor_drop") }, &output))
            QSKIP(qPrintable(QStringLiteral("nftables cannot be used in this namespace: ") + output));
        QVERIFY(m_scratch.isValid());
        m_central = std::make_unique<CentralServer>();
        QVERIFY2(m_central->setUp(m_scratch.path()), qPrintable(m_central->error));
    }

    void droppedPacketsNeverHangTheSender()
    {
        TestDatabase db;
        QVERIFY(addCalls(db, 0, 5));
        qint64 count = 0;
        QString error;
        QVERIFY(join(
            db.path(), m_central->machineConninfo(QStringLiteral("alpha")), QStringLiteral("alpha"), &count, &error));
        PgLink::Limits limits;
        limits.connectSeconds = 3;
        limits.statementMs = 4000;
        limits.answerMs = 5000;
        Sender sender(db.path(), limits);
        Sender::Outcome o = sender.deliver();
        QVERIFY2(o.ok, qPrintable(o.error)); // the connection is up and in use
        QCOMPARE(m_central->rows(), 5);

        // Every packet to and from the server's port vanishes, the open connection's too.
        const QString port = QString::number(m_central->server.port());
        QVERIFY(nft(QStringLiteral("add chain inet tallicor_drop in { type filter hook input priority 0 ; }")));
        QVERIFY(nft(QStringLiteral("add rule inet tallicor_drop in tcp dport %1 drop").arg(port)));
        QVERIFY(nft(QStringLiteral("add rule inet tallicor_drop in tcp sport %1 drop").arg(port)));
        QVERIFY(addCalls(db, 5, 5));
        // On the connection it had, then on a new one: each round ends, told, with the calls kept.
        for (int round = 0; round < 2; ++round) {
            o = sender.deliver();
            QVERIFY(!o.ok);
            QCOMPARE(o.fault, Fault::Unreachable);
            QVERIFY2(o.error.contains(QLatin1String("cannot be reached")), qPrintable(o.error));
            QCOMPARE(queued(db), 5);
        }
        QCOMPARE(m_central->rows(), 5);

        QVERIFY(nft(QStringLiteral("delete table inet tallicor_drop")));
        o = sender.deliver();
        QVERIFY2(o.ok, qPrintable(o.error));
        QCOMPARE(queued(db), 0);
        QCOMPARE(m_central->rows(), 10);
        tellFaultRow("packets dropped (nftables), then let through", 10, m_central->server);
        QCOMPARE(m_central->server.scalar(QStringLiteral("SELECT count(DISTINCT \"Start\") FROM tallicor.calls")),
            QStringLiteral("10"));
    }

    void cleanupTestCase() { m_central.reset(); }
};

int main(int argc, char** argv)
{
    // A network of its own before anything starts: the server and every rule stay in it.
    if (unshare(CLONE_NEWNET) != 0)
        g_noNamespace = QStringLiteral("no private network namespace could be made (%1); it needs root")
                            .arg(QString::fromLocal8Bit(strerror(errno)));
    QCoreApplication app(argc, argv);
    TestCentralNetDrop tc;
    return QTest::qExec(&tc, argc, argv);
}
#include "test_central_netdrop.moc"
