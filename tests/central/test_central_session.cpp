// The program's side of the central log: the call session queues each call with its row and
// sends it from its own thread, the tray tip and status line say how many calls wait and clear
// themselves, and the Central Log window joins, tests and leaves, against a real server.
#include "CentralFixture.h"
#include "central/Sender.h"
#include "db/DataSource.h"
#include "db/Schema.h"
#include "gui/central/CentralLogWindow.h"
#include "gui/common/MessageBox.h"
#include "gui/reports/Form1.h"
#include "gui/stats/Statistics.h"
#include "reports/ReportOutput.h"
#include "monitor/CallSession.h"
#include "monitor/MonitorFakes.h"
#include "support/TestMain.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace tallicor;
using namespace tallicor::central;
using namespace tallicor::test;

namespace {

class Windows : public CallSessionHost
{
public:
    CallSession* session = nullptr;
    QString tip;
    QString centralStatus;
    QStringList told;
    void setStatusText(int, const QString&) override {}
    void setTip(const QString& t) override { tip = t; }
    void askWhomCallIsTo(const std::optional<CallChoice>&) override
    {
        session->setChoice(CallChoice{QStringLiteral("Ann"), QStringLiteral("Internet")});
    }
    CallChoice freshChoice() override { return CallChoice{QStringLiteral("Ann"), QStringLiteral("Internet")}; }
    void tell(Message, const QString& text) override { told.append(text); }
    void callLogged(const FinishedCall&) override {}
    void endProgram() override {}
    void setCentralStatus(const QString& text) override { centralStatus = text; }
};

} // namespace

class TestCentralSession : public QObject
{
    Q_OBJECT

    QTemporaryDir m_scratch;
    std::unique_ptr<CentralServer> m_central;

private slots:
    void initTestCase()
    {
        SKIP_WITHOUT_POSTGRES();
        QVERIFY(m_scratch.isValid());
        m_central = std::make_unique<CentralServer>();
        QVERIFY2(m_central->setUp(m_scratch.path()), qPrintable(m_central->error));
        MessageBox::setRecording(true);
    }

    void init()
    {
        QVERIFY(m_central->server.isRunning() || m_central->server.start(&m_central->error));
        QVERIFY(m_central->server.exec(QStringLiteral("TRUNCATE tallicor.calls")));
    }

    // Calls logged while the server is away wait with their rows, the tip and the status line
    // count them, the user is told once, and all of it clears itself once the server is back.
    void sessionSendsWhatItLogs()
    {
        TestDatabase db;
        QVERIFY(db.addContact(QStringLiteral("Ann"), QStringLiteral("2"), 0));
        qint64 count = 0;
        QString error;
        QVERIFY(join(db.path(), m_central->machineConninfo(QStringLiteral("alpha")), QStringLiteral("alpha"), &count,
                     &error));
        QVERIFY2(m_central->server.stop(&error), qPrintable(error));

        FakeClock clock;
        FakeProbe probe;
        Windows windows;
        DataSource calldata, callMaster, systemDat;
        systemDat.setDatabaseName(schema::kDatabaseFile);
        systemDat.setRecordSource(QStringLiteral("System"));
        QVERIFY(openWriterSources(callMaster, calldata) && systemDat.open());
        CallSession session(MonitorSources{&calldata, &callMaster, &systemDat}, windows,
                            CallSession::Options{QString(), &probe, &clock});
        windows.session = &session;
        session.start();
        auto tick = [&](qint16 answer, int seconds) {
            probe.answer = answer;
            clock.advance(seconds);
            session.tick();
        };
        for (int call = 0; call < 3; ++call) {
            tick(VbTrue, 1);
            tick(VbTrue, 90);
            tick(VbFalse, 1);
            // The row and its place in the queue were committed together.
            QCOMPARE(queued(db), db.scalar(QStringLiteral("SELECT count(*) FROM OutBoundData")).toLongLong());
        }
        QCOMPARE(queued(db), 3);
        QTRY_COMPARE_WITH_TIMEOUT(windows.centralStatus, QStringLiteral("3 calls waiting for the central log"), 30000);
        tick(VbFalse, 1);
        QVERIFY2(windows.tip.endsWith(QLatin1String("\n3 calls waiting for the central log")), qPrintable(windows.tip));
        QTRY_COMPARE_WITH_TIMEOUT(windows.told.size(), 1, 30000);
        QVERIFY2(windows.told.first().contains(QLatin1String("cannot be reached")), qPrintable(windows.told.first()));

        QVERIFY2(m_central->server.start(&error), qPrintable(error));
        QTRY_COMPARE_WITH_TIMEOUT(windows.centralStatus, QString(), 30000);
        tick(VbFalse, 1);
        QVERIFY2(!windows.tip.contains(QLatin1String("central")), qPrintable(windows.tip));
        QCOMPARE(m_central->rows(QStringLiteral("alpha")), 3);
        QCOMPARE(windows.told.size(), 1);
        session.close();
    }

    // The window tries the connection off its thread, joins (refusing a password), shows the
    // calls waiting, and leaves.
    void windowJoinsTestsAndLeaves()
    {
        TestDatabase db;
        QVERIFY(addCalls(db, 0, 2));
        CentralLogWindow w;
        w.setDatabase(db.path());
        QSignalSpy changed(&w, &CentralLogWindow::settingChanged);
        QSignalSpy tested(&w, &CentralLogWindow::tested);
        QCOMPARE(w.lblStatus()->text(), QStringLiteral("This machine's calls are logged here only."));

        w.txtConnection()->setText(m_central->machineConninfo(QStringLiteral("alpha")) + QStringLiteral(" password=pw"));
        w.txtMachine()->setText(QStringLiteral("alpha"));
        MessageBox::takeRecorded();
        w.cmdJoin()->click();
        const QStringList refused = MessageBox::takeRecorded();
        QCOMPARE(refused.size(), 1);
        QVERIFY2(refused.first().contains(QLatin1String("holds a password")), qPrintable(refused.first()));
        QCOMPARE(changed.size(), 0);

        w.txtConnection()->setText(m_central->machineConninfo(QStringLiteral("alpha")));
        w.cmdTest()->click();
        QVERIFY(tested.wait(30000));
        QVERIFY2(w.lblTest()->text().contains(QLatin1String("answers as \"alpha\" and holds the central log")),
                 qPrintable(w.lblTest()->text()));
        w.cmdJoin()->click();
        QCOMPARE(changed.size(), 1);
        QVERIFY2(w.lblStatus()->text().startsWith(QLatin1String("2 calls waiting for the central log")),
                 qPrintable(w.lblStatus()->text()));
        Sender sender(db.path());
        QVERIFY(sender.deliver().ok);
        w.refresh();
        QVERIFY2(w.lblStatus()->text().startsWith(QLatin1String("Every call is in the central log.")),
                 qPrintable(w.lblStatus()->text()));
        sender.disconnect();
        w.cmdLeave()->click();
        QCOMPARE(changed.size(), 2);
        QCOMPARE(w.lblStatus()->text(), QStringLiteral("This machine's calls are logged here only."));
    }

    // The Reports window of a machine that sends to a central log offers every machine's calls,
    // run on the same engine; a machine that sends nowhere sees the window as it always was.
    void reportsWindowOffersAllMachines()
    {
        TestDatabase other;
        QVERIFY(addCalls(other, 1000, 7));
        qint64 count = 0;
        QString error;
        QVERIFY(join(other.path(), m_central->machineConninfo(QStringLiteral("beta")), QStringLiteral("beta"), &count,
                     &error));
        Sender betaSender(other.path());
        QVERIFY(betaSender.deliver().ok);
        betaSender.disconnect();

        TestDatabase db;
        const QString bundled = qEnvironmentVariable("TALLICOR_SOURCE_DIR") + QStringLiteral("/data/bundle/");
        for (const char* t : {"ocxmdb.rpt", "All by Date.rpt"})
            QVERIFY(QFile::copy(bundled + QLatin1String(t), db.dir() + QLatin1Char('/') + QLatin1String(t)));
        QVERIFY(addCalls(db, 0, 5));
        Form1::setProgramDirectory(db.dir());
        {
            Form1 lone;
            QVERIFY(!lone.Machines());
        }
        QVERIFY(join(db.path(), m_central->machineConninfo(QStringLiteral("alpha")), QStringLiteral("alpha"), &count,
                     &error));
        Sender sender(db.path());
        QVERIFY(sender.deliver().ok);
        sender.disconnect();

        auto run = [&](int machines) {
            Form1 f;
            if (!f.Machines())
                return -1;
            f.Machines()->setCurrentIndex(machines);
            f.reportname()->setEditText(QStringLiteral("Calls by Date"));
            f.OutputList()->setEditText(QStringLiteral("File"));
            const QString out = db.dir() + QStringLiteral("/report%1.csv").arg(machines);
            reportOutput().FileName = out;
            reportOutput().FileType = 4;
            f.Print_Report()->click();
            if (!QTest::qWaitFor([&] { return !f.Report1().isRunning(); }, 60000))
                return -2;
            QFile file(out);
            return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : -3;
        };
        QCOMPARE(run(0), 1 + 5);
        QCOMPARE(run(1), 1 + 5 + 7);
        Form1::setProgramDirectory(QString());

        // The statistics too: their figures over every machine's calls, the budget this machine's.
        const FakeClock clock(QDateTime(QDate(2024, 6, 1), QTime(12, 0)));
        Statistics::setClock(&clock);
        Statistics stats;
        QVERIFY(stats.Machines());
        stats.refresh();
        QCOMPARE(stats.Charts()->figures().total.calls, 5);
        stats.Machines()->setCurrentIndex(1);
        QCOMPARE(stats.Charts()->figures().total.calls, 5 + 7);
        // One call of each machine has a cost that is no amount; the text came through as stored.
        QCOMPARE(stats.Charts()->figures().total.unreadable, 2);
        QVERIFY2(stats.Message()->text().startsWith(QLatin1String("2 of these calls")), qPrintable(stats.Message()->text()));
        stats.Machines()->setCurrentIndex(0);
        QCOMPARE(stats.Charts()->figures().total.calls, 5);
        Statistics::setClock(nullptr);
    }

    void cleanupTestCase() { m_central.reset(); }
};

TALLICOR_TEST_MAIN(TestCentralSession)
#include "test_central_session.moc"
