// The program's side of the central log: the call session queues each call with its row and
// sends it from its own thread, the tray tip and status line say how many calls wait and clear
// themselves, and the Central Log window joins, tests and leaves, against a real server.
#include "CentralFixture.h"
#include "central/CentralFetch.h"
#include "central/Sender.h"
#include "db/DataSource.h"
#include "db/Schema.h"
#include "gui/central/CentralLogWindow.h"
#include "gui/common/MessageBox.h"
#include "gui/reports/Form1.h"
#include "gui/stats/Statistics.h"
#include "reports/ReportFiles.h"
#include "reports/ReportOutput.h"
#include "stats/Budget.h"
#include "monitor/CallSession.h"
#include "monitor/MonitorFakes.h"
#include "support/TestMain.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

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

// A call session on the test's call database, its clock and line in the test's hands.
struct SessionRig
{
    FakeClock clock;
    FakeProbe probe;
    Windows windows;
    DataSource calldata, callMaster, systemDat;
    std::unique_ptr<CallSession> session;

    bool start()
    {
        systemDat.setDatabaseName(schema::kDatabaseFile);
        systemDat.setRecordSource(QStringLiteral("System"));
        if (!openWriterSources(callMaster, calldata) || !systemDat.open())
            return false;
        session = std::make_unique<CallSession>(MonitorSources{&calldata, &callMaster, &systemDat}, windows,
                                                CallSession::Options{QString(), &probe, &clock});
        windows.session = session.get();
        session->start();
        return true;
    }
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

        SessionRig rig;
        QVERIFY(rig.start());
        FakeClock& clock = rig.clock;
        FakeProbe& probe = rig.probe;
        Windows& windows = rig.windows;
        CallSession& session = *rig.session;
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
        machineSent(other, QStringLiteral("beta"), 1000, 7);

        TestDatabase db;
        copyTemplates(db, { "ocxmdb.rpt", "All by Date.rpt" });
        QVERIFY(addCalls(db, 0, 5));
        Form1::setProgramDirectory(db.dir());
        {
            Form1 lone;
            QVERIFY(!lone.Machines());
        }
        machineSent(db, QStringLiteral("alpha"), 0, 0);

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
            if (!QTest::qWaitFor([&] { return !f.isBusy(); }, 60000))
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
        QTRY_VERIFY_WITH_TIMEOUT(stats.showsAllMachines(), 30000);
        QCOMPARE(stats.Charts()->figures().total.calls, 5 + 7);
        // One call of each machine has a cost that is no amount; the text came through as stored.
        QCOMPARE(stats.Charts()->figures().total.unreadable, 2);
        QVERIFY2(stats.Message()->text().startsWith(QLatin1String("2 of these calls")), qPrintable(stats.Message()->text()));
        stats.Machines()->setCurrentIndex(0);
        QCOMPARE(stats.Charts()->figures().total.calls, 5);
        Statistics::setClock(nullptr);
    }

    // Two machines' calls on the server, this one's call database (alpha) beside the bundle's
    // templates: 5 calls here, 7 on beta.
    void twoMachines(TestDatabase& db, TestDatabase& other)
    {
        machineSent(other, QStringLiteral("beta"), 1000, 7);
        copyTemplates(db, { "ocxmdb.rpt", "All by Date.rpt", "All by Machine.rpt" });
        machineSent(db, QStringLiteral("alpha"), 0, 5);
    }

    // count more calls (from first) in db, which then joins the central log as machine and
    // sends every call it holds.
    void machineSent(TestDatabase& db, const QString& machine, int first, int count)
    {
        if (count > 0)
            QVERIFY(addCalls(db, first, count));
        qint64 queuedCalls = 0;
        QString error;
        QVERIFY2(join(db.path(), m_central->machineConninfo(machine), machine, &queuedCalls, &error),
            qPrintable(error));
        Sender sender(db.path());
        QVERIFY(sender.deliver().ok);
        sender.disconnect();
    }

    // The bundle's report templates named, beside db.
    static void copyTemplates(const TestDatabase& db, std::initializer_list<const char*> names)
    {
        const QString bundled = qEnvironmentVariable("TALLICOR_SOURCE_DIR") + QStringLiteral("/data/bundle/");
        for (const char* t : names)
            QVERIFY(QFile::copy(bundled + QLatin1String(t), db.dir() + QLatin1Char('/') + QLatin1String(t)));
    }

    static QPushButton* cancelButton(QWidget* window)
    {
        auto* dialog = window->findChild<QProgressDialog*>(QStringLiteral("reportProgress"));
        return dialog && dialog->isVisible() ? dialog->findChild<QPushButton*>() : nullptr;
    }

    // The Reports window fetches every machine's calls off its thread: with the server stopped
    // (SIGSTOP, so that it takes connections and never answers) the window's thread goes on,
    // the progress shows, Cancel ends the wait at once and silently, closing the window in the
    // middle is safe, a server that is away is told, and afterwards the report is right.
    void reportsWindowFetchesOffItsThread()
    {
        TestDatabase db, other;
        twoMachines(db, other);
        if (QTest::currentTestFailed())
            return;
        Form1::setProgramDirectory(db.dir());
        const auto restore = qScopeGuard([&] {
            QString ignored;
            m_central->server.resume(&ignored);
            Form1::setProgramDirectory(QString());
        });
        int ticks = 0;
        QTimer ui;
        ui.setInterval(20);
        connect(&ui, &QTimer::timeout, [&] { ++ticks; });
        ui.start();
        const QString out = db.dir() + QStringLiteral("/all.csv");
        auto* f = new Form1;
        QVERIFY(f->Machines());
        f->Machines()->setCurrentIndex(1);
        f->reportname()->setEditText(QStringLiteral("Calls by Date"));
        f->OutputList()->setEditText(QStringLiteral("File"));
        reportOutput().FileName = out;
        reportOutput().FileType = 4;
        MessageBox::takeRecorded();

        QString error;
        QVERIFY2(m_central->server.pause(&error), qPrintable(error));
        f->Print_Report()->click();
        // The click came back while the fetch waits for a server that cannot answer.
        QVERIFY(f->isBusy());
        QVERIFY(f->CentralCalls().isRunning());
        ticks = 0;
        QTRY_VERIFY_WITH_TIMEOUT(cancelButton(f), 10000);
        QVERIFY(f->CentralCalls().isRunning());
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
        // Another run is refused, in words, while this one goes on.
        f->Print_Report()->click();
        QStringList told = MessageBox::takeRecorded();
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().contains(QLatin1String("still being made")), qPrintable(told.first()));
        cancelButton(f)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!f->isBusy(), 5000);
        QVERIFY(!cancelButton(f));
        QCOMPARE(MessageBox::takeRecorded(), QStringList());
        QVERIFY(!QFile::exists(out));

        // Closed in the middle of a fetch: the window goes at once, its fetch ends on its own.
        f->Print_Report()->click();
        QVERIFY(f->CentralCalls().isRunning());
        const int before = central::CentralFetch::strayCount();
        f->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<Form1> gone(f);
        f->close();
        QTRY_VERIFY_WITH_TIMEOUT(!gone, 5000);
        QCOMPARE(central::CentralFetch::strayCount(), before + 1);
        QVERIFY2(m_central->server.resume(&error), qPrintable(error));
        QTRY_COMPARE_WITH_TIMEOUT(central::CentralFetch::strayCount(), 0, 30000);
        QCOMPARE(MessageBox::takeRecorded(), QStringList());

        // A server that is away is told in the program's words; the window stays usable.
        Form1 w;
        w.Machines()->setCurrentIndex(1);
        w.OutputList()->setEditText(QStringLiteral("File"));
        w.reportname()->setEditText(QStringLiteral("Calls by Date"));
        QVERIFY2(m_central->server.stop(&error), qPrintable(error));
        w.Print_Report()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!w.isBusy(), 30000);
        told = MessageBox::takeRecorded();
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().contains(QLatin1String("The central log cannot be read: The central log's server "
                                                     "cannot be reached")),
                 qPrintable(told.first()));
        QVERIFY(!QFile::exists(out));

        // Back again: the same window makes the report of every machine's calls.
        QVERIFY2(m_central->server.start(&error), qPrintable(error));
        w.Print_Report()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!w.isBusy(), 60000);
        told = MessageBox::takeRecorded();
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().contains(QLatin1String("The report was written to")), qPrintable(told.first()));
        QFile file(out);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll().count('\n'), 1 + 5 + 7);
        file.close();

        // "Calls by Machine" is listed with every machine's calls, and runs over them.
        const auto listed = [&w] {
            QStringList items;
            for (int i = 0; i < w.reportname()->count(); ++i)
                items.append(w.reportname()->itemText(i));
            return items;
        };
        QVERIFY(listed().contains(QStringLiteral("Calls by Machine")));
        w.reportname()->setEditText(QStringLiteral("Calls by Machine"));
        QVERIFY(QFile::remove(out));
        w.Print_Report()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!w.isBusy(), 60000);
        QCOMPARE(MessageBox::takeRecorded().size(), 1);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray byMachine = file.readAll();
        QCOMPARE(byMachine.count('\n'), 1 + 5 + 7);
        file.close();
        // This machine's calls alone have no machine to group by: the report is not offered.
        w.Machines()->setCurrentIndex(0);
        QVERIFY(!listed().contains(QStringLiteral("Calls by Machine")));
        QCOMPARE(w.reportname()->currentText(), QStringLiteral("Calls by Date"));
        w.reportname()->setEditText(QStringLiteral("Calls by Machine"));
        w.Print_Report()->click();
        told = MessageBox::takeRecorded();
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().contains(QLatin1String("is a report of the central log")), qPrintable(told.first()));
        QVERIFY(!w.isBusy());
    }

    // The Statistics window the same way; and over every machine's calls it draws no budget
    // line and no over-budget mark, since the budget is this machine's alone.
    void statisticsFetchOffItsThreadWithoutTheBudget()
    {
        TestDatabase db, other;
        twoMachines(db, other);
        if (QTest::currentTestFailed())
            return;
        // This machine's January costs 0.1 + 0.2 + 0.4 (and a text); the budget is 0.50.
        QString error;
        QVERIFY2(stats::storeBudget(db.path(), 50, &error), qPrintable(error));
        const FakeClock clock(QDateTime(QDate(2024, 1, 20), QTime(12, 0)));
        Statistics::setClock(&clock);
        const auto restore = qScopeGuard([&] {
            QString ignored;
            m_central->server.resume(&ignored);
            Statistics::setClock(nullptr);
        });
        const QString here = QDir::currentPath();
        QVERIFY(QDir::setCurrent(db.dir()));
        const auto back = qScopeGuard([&] { QDir::setCurrent(here); });
        Statistics stats;
        QVERIFY(stats.Machines());
        stats.refresh();
        QCOMPARE(stats.Charts()->figures().total.calls, 5);
        QVERIFY(stats.isOverBudget());
        QCOMPARE(stats.Charts()->budget(), std::optional<qint64>(50));

        QVERIFY2(m_central->server.pause(&error), qPrintable(error));
        int ticks = 0;
        QTimer ui;
        ui.setInterval(20);
        connect(&ui, &QTimer::timeout, [&] { ++ticks; });
        ui.start();
        stats.Machines()->setCurrentIndex(1);
        QVERIFY(stats.CentralCalls().isRunning());
        QVERIFY(!stats.showsAllMachines());
        QCOMPARE(stats.Message()->text(), QStringLiteral("Fetching the calls of every machine from the central log..."));
        QTRY_VERIFY_WITH_TIMEOUT(cancelButton(&stats), 10000);
        QVERIFY(stats.CentralCalls().isRunning());
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
        cancelButton(&stats)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!stats.CentralCalls().isRunning() && stats.Machines()->currentIndex() == 0, 5000);
        // Only what this machine's figures say: no word of the fetch.
        QVERIFY2(stats.Message()->text().startsWith(QLatin1String("1 of these calls")), qPrintable(stats.Message()->text()));
        QCOMPARE(stats.Charts()->figures().total.calls, 5);
        QVERIFY2(m_central->server.resume(&error), qPrintable(error));

        stats.Machines()->setCurrentIndex(1);
        QTRY_VERIFY_WITH_TIMEOUT(stats.showsAllMachines(), 30000);
        QCOMPARE(stats.Charts()->figures().total.calls, 5 + 7);
        QVERIFY(!stats.isOverBudget());
        QCOMPARE(stats.Charts()->budget(), std::nullopt);
        QCOMPARE(stats.Standing()->text(), QStringLiteral("The budget is this machine's; it is not shown for all machines."));
        QVERIFY(!stats.Standing()->autoFillBackground());
        // Still this machine's budget to set.
        QVERIFY(stats.SetBudget()->isEnabled());

        stats.Machines()->setCurrentIndex(0);
        QCOMPARE(stats.Charts()->figures().total.calls, 5);
        QVERIFY(stats.isOverBudget());
        QCOMPARE(stats.Charts()->budget(), std::optional<qint64>(50));
    }

    // The windows ask the server only for the calls they can show: the Reports window for the
    // days its dates cover, as tallicor-report does, whose file of the same report over the same
    // central log is the window's byte for byte; the Statistics window for its months, fetching
    // again only when months beyond those are chosen.
    void windowsFetchOnlyTheirDays()
    {
        TestDatabase db, other;
        twoMachines(db, other); // 5 and 7 calls on 1 January 2024
        if (QTest::currentTestFailed())
            return;
        // Then more on both machines, days apart: a day is 1440 calls of addCalls.
        const int day = 1440;
        QVERIFY(addCalls(db, 4 * day, 2)); // 5 January
        QVERIFY(addCalls(db, 10 * day, 3)); // 11 January
        QVERIFY(addCalls(db, 70 * day, 1)); // 11 March
        QVERIFY(addCalls(other, 3 * day, 4)); // 4 January
        QVERIFY(addCalls(other, 9 * day + 1430, 2)); // 10 January, ten to midnight on
        QVERIFY(addCalls(other, 40 * day, 2)); // 10 February
        for (TestDatabase* d : {&db, &other}) {
            Sender sender(d->path());
            QVERIFY(sender.deliver().ok);
            QCOMPARE(queued(*d), 0);
        }
        QCOMPARE(m_central->rows(), 26);
        const auto copiedCalls = [](const QString& copy) {
            LocalFile file(copy);
            QSqlQuery q(file.db());
            return q.exec(QStringLiteral("SELECT count(*) FROM OutBoundData")) && q.next() ? q.value(0).toInt() : -1;
        };
        const auto dayNumber = [](QDate d) { return double(QDate(1899, 12, 30).daysTo(d)); };

        Form1::setProgramDirectory(db.dir());
        const auto restore = qScopeGuard([] { Form1::setProgramDirectory(QString()); });
        for (const QString& name : {QStringLiteral("Calls by Date"), QStringLiteral("Calls by Machine")}) {
            Form1 f;
            QVERIFY(f.Machines());
            f.Machines()->setCurrentIndex(1);
            f.reportname()->setEditText(name);
            f.OutputList()->setEditText(QStringLiteral("File"));
            f.FromYear()->setEditText(QStringLiteral("2024"));
            f.FromMonth()->setEditText(QStringLiteral("01"));
            f.FromDay()->setEditText(QStringLiteral("03"));
            f.YearTo()->setEditText(QStringLiteral("2024"));
            f.MonthTo()->setEditText(QStringLiteral("01"));
            f.DayTo()->setEditText(QStringLiteral("10"));
            const QString windowFile = db.dir() + QStringLiteral("/window.csv");
            QFile::remove(windowFile);
            reportOutput().FileName = windowFile;
            reportOutput().FileType = 4;
            MessageBox::takeRecorded();
            f.Print_Report()->click();
            QTRY_VERIFY_WITH_TIMEOUT(!f.isBusy(), 60000);
            const QStringList told = MessageBox::takeRecorded();
            QCOMPARE(told.size(), 1);
            QVERIFY2(told.first().contains(QLatin1String("The report was written to")), qPrintable(told.first()));
            // 3 to 10 January, the last day whole: beta's 4 and 2, alpha's 2.
            QCOMPARE(f.CentralCalls().selection().machine, QString());
            QCOMPARE(f.CentralCalls().selection().from, dayNumber(QDate(2024, 1, 3)));
            QCOMPARE(f.CentralCalls().selection().until, dayNumber(QDate(2024, 1, 11)));
            QCOMPARE(copiedCalls(f.CentralCalls().path()), 8);
            QFile window(windowFile);
            QVERIFY(window.open(QIODevice::ReadOnly));
            const QByteArray fromWindow = window.readAll();
            QCOMPARE(fromWindow.count('\n'), 1 + 8);

            QProcess tool;
            const QString toolFile = db.dir() + QStringLiteral("/tool.csv");
            tool.start(QStringLiteral(REPORT_TOOL),
                       {QStringLiteral("--database"), db.path(), QStringLiteral("--central"), QStringLiteral("--from"),
                        QStringLiteral("2024-01-03"), QStringLiteral("--to"), QStringLiteral("2024-01-10"),
                        QStringLiteral("--type"), reports::fileTypeName(4), QStringLiteral("--output"), toolFile, name});
            QVERIFY(tool.waitForFinished(120000));
            QVERIFY2(tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0,
                     tool.readAllStandardError().constData());
            QFile fromTool(toolFile);
            QVERIFY(fromTool.open(QIODevice::ReadOnly));
            QCOMPARE(fromTool.readAll(), fromWindow);
        }

        // The Statistics window: January alone, then up to March, then back to February.
        const FakeClock clock(QDateTime(QDate(2024, 3, 15), QTime(12, 0)));
        Statistics::setClock(&clock);
        const QString here = QDir::currentPath();
        QVERIFY(QDir::setCurrent(db.dir()));
        const auto back = qScopeGuard([&] {
            QDir::setCurrent(here);
            Statistics::setClock(nullptr);
        });
        Statistics stats;
        QVERIFY(stats.Machines());
        stats.FromYear()->setValue(2024);
        stats.FromMonth()->setCurrentIndex(0);
        stats.ToYear()->setValue(2024);
        stats.ToMonth()->setCurrentIndex(0);
        QVERIFY(!stats.CentralCalls().isRunning()); // this machine's months need no fetch
        stats.Machines()->setCurrentIndex(1);
        QTRY_VERIFY_WITH_TIMEOUT(stats.showsAllMachines(), 30000);
        QCOMPARE(stats.CentralCalls().selection().from, dayNumber(QDate(2024, 1, 1)));
        QCOMPARE(stats.CentralCalls().selection().until, dayNumber(QDate(2024, 2, 1)));
        QCOMPARE(copiedCalls(stats.CentralCalls().path()), 10 + 13);
        QCOMPARE(stats.Charts()->figures().total.calls, 10 + 13);

        stats.ToMonth()->setCurrentIndex(2);
        QVERIFY(stats.CentralCalls().isRunning());
        QVERIFY(!stats.showsAllMachines());
        QTRY_VERIFY_WITH_TIMEOUT(stats.showsAllMachines(), 30000);
        QCOMPARE(stats.CentralCalls().selection().until, dayNumber(QDate(2024, 4, 1)));
        QCOMPARE(copiedCalls(stats.CentralCalls().path()), 26);
        QCOMPARE(stats.Charts()->figures().total.calls, 26);

        // Months within those fetched are read from the copy at hand.
        stats.ToMonth()->setCurrentIndex(1);
        QVERIFY(!stats.CentralCalls().isRunning());
        QVERIFY(stats.showsAllMachines());
        QCOMPARE(stats.Charts()->figures().total.calls, 26 - 1);
    }

    // A leave made outside the program (tallicor-central leave) while calls wait: the session
    // takes it up when told, its sender stops and the status line and tip say nothing waits;
    // told again with nothing changed, it keeps the sender it has.
    void sessionTakesUpASettingChangedOutside()
    {
        TestDatabase db;
        QVERIFY(db.addContact(QStringLiteral("Ann"), QStringLiteral("2"), 0));
        SessionRig rig;
        QVERIFY(rig.start());
        FakeClock& clock = rig.clock;
        FakeProbe& probe = rig.probe;
        Windows& windows = rig.windows;
        CallSession& session = *rig.session;
        auto call = [&] {
            for (qint16 answer : {VbTrue, VbTrue, VbFalse}) {
                probe.answer = answer;
                clock.advance(answer == VbTrue ? 60 : 1);
                session.tick();
            }
        };
        const auto activeSenders = [&] {
            return m_central->server
                .scalar(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE usename = 'alpha'"))
                .toInt();
        };
        call();
        QCOMPARE(m_central->rows(QStringLiteral("alpha")), 0);

        // Joined outside: the next call is sent, with the one logged before.
        qint64 count = 0;
        QString error;
        QVERIFY(join(db.path(), m_central->machineConninfo(QStringLiteral("alpha")), QStringLiteral("alpha"), &count,
                     &error));
        session.centralSettingChanged();
        call();
        QTRY_COMPARE_WITH_TIMEOUT(m_central->rows(QStringLiteral("alpha")), 2, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(activeSenders(), 1, 10000);

        // The same setting again: the sender and its connection stay as they are.
        const QString pid = m_central->server.scalar(
            QStringLiteral("SELECT pid FROM pg_stat_activity WHERE usename = 'alpha'"));
        session.centralSettingChanged();
        call();
        QTRY_COMPARE_WITH_TIMEOUT(m_central->rows(QStringLiteral("alpha")), 3, 30000);
        QCOMPARE(m_central->server.scalar(QStringLiteral("SELECT pid FROM pg_stat_activity WHERE usename = 'alpha'")),
                 pid);

        // Left outside: the sender lets go of the server.
        QVERIFY2(leave(db.path(), &count, &error), qPrintable(error));
        session.centralSettingChanged();
        QTRY_COMPARE_WITH_TIMEOUT(activeSenders(), 0, 10000);

        // Joined again, calls waiting for a server that is away, then left: nothing waits.
        QVERIFY(join(db.path(), m_central->machineConninfo(QStringLiteral("alpha")), QStringLiteral("alpha"), &count,
                     &error));
        QCOMPARE(count, 3);
        session.centralSettingChanged();
        QTRY_COMPARE_WITH_TIMEOUT(queued(db), 0, 30000);
        QVERIFY2(m_central->server.stop(&error), qPrintable(error));
        call();
        call();
        QTRY_COMPARE_WITH_TIMEOUT(windows.centralStatus, QStringLiteral("2 calls waiting for the central log"), 30000);
        call();
        QTRY_COMPARE_WITH_TIMEOUT(windows.centralStatus, QStringLiteral("3 calls waiting for the central log"), 30000);
        session.tick();
        QVERIFY2(windows.tip.endsWith(QLatin1String("\n3 calls waiting for the central log")), qPrintable(windows.tip));
        QVERIFY(leave(db.path(), &count, &error));
        QVERIFY(count >= 2);
        session.centralSettingChanged();
        QTRY_COMPARE_WITH_TIMEOUT(windows.centralStatus, QString(), 10000);
        QCOMPARE(session.centralWaiting(), 0);
        call();
        QVERIFY2(!windows.tip.contains(QLatin1String("central")), qPrintable(windows.tip));

        // Left while the sender waits for a server that takes the calls and never answers: the
        // window's thread goes on at once, the old sender ends on its own.
        QVERIFY2(m_central->server.start(&error), qPrintable(error));
        QVERIFY(join(db.path(), m_central->machineConninfo(QStringLiteral("alpha")), QStringLiteral("alpha"), &count,
                     &error));
        session.centralSettingChanged();
        QTRY_COMPARE_WITH_TIMEOUT(queued(db), 0, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(activeSenders(), 1, 10000);
        QVERIFY2(m_central->server.pause(&error), qPrintable(error));
        auto resumed = qScopeGuard([&] {
            QString ignored;
            m_central->server.resume(&ignored);
        });
        call();
        // The calls' statement is in the server's socket, unread: the sender is waiting.
        QTRY_VERIFY_WITH_TIMEOUT(unreadAtServer(m_central->server.port()) > 0, 10000);
        QVERIFY(leave(db.path(), &count, &error));
        QElapsedTimer took;
        took.start();
        session.centralSettingChanged();
        // Waiting for the answer would take the sender's answer limit, 15 s.
        QVERIFY2(took.elapsed() < 5000, qPrintable(QString::number(took.elapsed())));
        QTRY_COMPARE_WITH_TIMEOUT(windows.centralStatus, QString(), 10000);
        QVERIFY2(m_central->server.resume(&error), qPrintable(error));
        resumed.dismiss();
        QTRY_COMPARE_WITH_TIMEOUT(activeSenders(), 0, 10000);
        session.close();
    }

    // Bytes received and not yet read by whoever listens on this loopback port (the kernel's
    // table of TCP sockets, IPv4 and IPv6).
    static qint64 unreadAtServer(int port)
    {
        qint64 unread = 0;
        for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
            QFile f(QString::fromLatin1(table));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            f.readLine(); // the heading
            while (!f.atEnd()) {
                const QList<QByteArray> fields = f.readLine().simplified().split(' ');
                if (fields.size() < 5)
                    continue;
                bool ok = false;
                const int local = fields.at(1).split(':').last().toInt(&ok, 16);
                const QList<QByteArray> queues = fields.at(4).split(':');
                // Established sockets (01) on the server's side of the port.
                if (ok && local == port && fields.at(3) == "01" && queues.size() == 2)
                    unread += queues.at(1).toLongLong(nullptr, 16);
            }
        }
        return unread;
    }

    void cleanupTestCase() { m_central.reset(); }
};

TALLICOR_TEST_MAIN(TestCentralSession)
#include "test_central_session.moc"
