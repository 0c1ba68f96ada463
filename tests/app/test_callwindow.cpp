#include "gui/common/MessageBox.h"
#include "gui/app/Tallicor.h"
#include "gui/app/TrayIcon.h"
#include "gui/common/WindowRegistry.h"
#include "gui/db/BoundControls.h"
#include "db/Database.h"
#include "gui/db/PortSet.h"
#include "db/Values.h"
#include "monitor/CallInProgress.h"
#include "monitor/CallWriter.h"
#include "monitor/KeptCalls.h"
#include "monitor/MonitorFakes.h"
#include "gui/monitor/NewCall.h"
#include "gui/stats/Statistics.h"
#include "support/TestDatabase.h"
#include "support/WriteLock.h"
#include "support/TestMain.h"

#include <QLabel>
#include <QToolBar>
#include <QMenuBar>
#include <QLineEdit>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSqlQuery>
#include <QSignalSpy>
#include <QTimer>
#include <memory>

using namespace tallicor;
using namespace tallicor::test;

// Stands in for the toolkit's window of an X11 tray icon, which goes by this class name.
class QSystemTrayIconSys : public QWidget
{
    Q_OBJECT
};

namespace {

void sendRightButton(QWidget* target, QEvent::Type type)
{
    const QPointF at(4, 4);
    QMouseEvent e(type, at, target->mapToGlobal(at), Qt::RightButton,
                  type == QEvent::MouseButtonPress ? Qt::RightButton : Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &e);
}

} // namespace

// The call monitor through the main window: the boxes, the tray icon, the New call dialog, and
// the calls logged at the end of the program.
class TestCallWindow : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<Tallicor> m_w;
    FakeClock m_clock;
    FakeProbe m_probe;

    Tallicor* started(bool fakeProbe = true, int trayWaitMs = 0)
    {
        Tallicor::Options o;
        o.trayWaitMs = trayWaitMs;
        o.programDir = m_db->dir();
        o.lockPath = m_db->dir() + QStringLiteral("/test.lock");
        o.clock = &m_clock;
        o.probe = fakeProbe ? &m_probe : nullptr;
        m_w = std::make_unique<Tallicor>(o);
        if (m_w->start() != Tallicor::StartResult::Running) {
            qWarning() << MessageBox::takeRecorded();
            return nullptr;
        }
        return m_w.get();
    }
    // One tick, a second after the last, with the line as given.
    void tick(qint16 answer, int seconds = 1)
    {
        m_probe.answer = answer;
        m_clock.advance(seconds);
        m_w->onTimer1();
    }
    void leaveCall(const CallInProgress::Record& record) const
    {
        CallInProgress left;
        left.setPath(m_db->dir() + QLatin1Char('/') + CallInProgress::kFileName);
        QString error;
        QVERIFY2(left.save(record, &error), qPrintable(error));
    }
    QList<QVariantMap> log() const { return m_db->rows(QStringLiteral("SELECT * FROM OutBoundData ORDER BY ID")); }
    void refuseWrites() const
    {
        QVERIFY(m_db->exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON OutBoundData "
                                          "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")));
    }

private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom)); }
    void init()
    {
        MessageBox::setRecording(true);
        m_db = std::make_unique<TestDatabase>();
        QVERIFY(m_db->isValid());
        QVERIFY(m_db->exec(QStringLiteral("UPDATE System SET \"New Install\" = 0, \"Registered Name\" = 'Owner'")));
        QVERIFY(m_db->addContact(QStringLiteral("Ann"), QStringLiteral("2"), 0));
        QVERIFY(m_db->addContact(QStringLiteral("Bob"), QStringLiteral("0.5"), -1));
        m_clock.set(QDateTime(QDate(2024, 3, 5), QTime(10, 0, 0)));
        m_probe = FakeProbe();
    }
    void cleanup()
    {
        m_w.reset();
        windows().destroyAll();
        m_db.reset();
    }

    // The window waits hidden in the notification area without its menu bar, toolbar and
    // status boxes, its menus (the tray's among them) there all the same; what the ticks told
    // the boxes meanwhile is in them when it first shows, and later ticks reach them.
    void boxesMadeAtTheFirstShowingHoldWhatTheTicksTold()
    {
        Tallicor* w = started(true, 60000);
        QVERIFY(w);
        QVERIFY(!w->isVisible());
        const auto boxes = [w] { return w->centralWidget()->findChildren<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly); };
        tick(VbFalse);
        tick(VbTrue); // 10:00:02: the call starts
        tick(VbTrue, 150); // 10:02:32
        QCOMPARE(w->trayIcon()->tip(), QStringLiteral("Connected For:  00:00"));
        QVERIFY(!w->isVisible());
        QVERIFY(boxes().isEmpty());
        QVERIFY(!w->findChild<QToolBar*>());
        QVERIFY(!w->findChild<QMenuBar*>());
        QVERIFY(w->mainMenu()->findChild<QAction*>(QStringLiteral("Maximise")));

        emit w->trayIcon()->showRequested();
        QVERIFY(w->isVisible());
        QCOMPARE(boxes().size(), 4);
        QStringList titles;
        for (QAction* title : w->menuBar()->actions())
            titles.append(title->objectName());
        QCOMPARE(titles, (QStringList{"mnuBar", "Settings", "ReportMenu", "AboutTallicor"}));
        QVERIFY(w->findChild<QToolBar*>(QStringLiteral("Toolbar1"))->isVisible());
        for (QLineEdit* box : boxes()) {
            QVERIFY(box->isVisible());
            QCOMPARE(box->cursorPosition(), 0);
        }
        QCOMPARE(w->findChild<QLineEdit*>(QStringLiteral("Text1"))->text(), QStringLiteral("05/03/2024 10:00:02"));
        QCOMPARE(w->findChild<QLineEdit*>(QStringLiteral("Text4"))->text(), QStringLiteral("1"));
        tick(VbTrue, 60); // 10:03:32
        QCOMPARE(w->findChild<QLineEdit*>(QStringLiteral("Text2"))->text(), QStringLiteral("05/03/2024 10:02:32"));
    }

    void aCallThroughTheWindow()
    {
        Tallicor* w = started();
        QVERIFY(w);
        QCOMPARE(w->trayIcon()->tip(), QStringLiteral("Tallicor"));
        tick(VbFalse);
        QCOMPARE(w->trayIcon()->tip(), QStringLiteral("Not Connected"));
        QCOMPARE(w->Text1()->text(), QStringLiteral("00:00:00"));
        QCOMPARE(w->Text2()->text(), QStringLiteral("00:00:00"));
        QCOMPARE(w->Text3()->text(), QStringLiteral("00:00"));
        QCOMPARE(w->Text4()->text(), QStringLiteral("1"));
        QVERIFY(!windows().find<NewCall>());

        tick(VbTrue); // 10:00:02: the call starts and the dialog opens at the end of the tick
        QCOMPARE(w->trayIcon()->tip(), QStringLiteral("Not Connected"));
        NewCall* dialog = windows().find<NewCall>();
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(dialog->choice().name, QStringLiteral("Ann"));
        dialog->DBCombo1()->setCurrentIndex(1);
        dialog->DBCombo2()->setEditText(QStringLiteral("Work"));
        dialog->Command1()->click();
        QVERIFY(!dialog->isVisible());

        tick(VbTrue, 150); // 10:02:32
        QCOMPARE(w->Text1()->text(), QStringLiteral("05/03/2024 10:00:02"));
        QCOMPARE(w->trayIcon()->tip(), QStringLiteral("Connected For:  00:00"));
        tick(VbTrue, 60); // 10:03:32
        QCOMPARE(w->Text2()->text(), QStringLiteral("05/03/2024 10:02:32"));
        QCOMPARE(w->trayIcon()->tip(), QStringLiteral("Connected For:  00:02"));
        QVERIFY(log().isEmpty());
        tick(VbFalse, 60); // 10:04:32: logged during this tick
        QCOMPARE(w->trayIcon()->tip(), QStringLiteral("Connected For:  00:03"));
        QCOMPARE(w->Text3()->text(), QStringLiteral("00:04"));
        const QList<QVariantMap> rows = log();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].value("Name").toString(), QStringLiteral("Bob"));
        QCOMPARE(rows[0].value("TypeOfCall").toString(), QStringLiteral("Work"));
        QCOMPARE(rows[0].value("Length").toDouble(), 4.0);
        QCOMPARE(rows[0].value("LocalCall").toDouble(), 2.0);
        QCOMPARE(rows[0].value("StartTime").toString(), QStringLiteral("10:00"));
        QCOMPARE(rows[0].value("FinishTime").toString(), QStringLiteral("10:04"));
        tick(VbFalse);
        QCOMPARE(w->trayIcon()->tip(), QStringLiteral("Not Connected"));
        QCOMPARE(w->Text2()->text(), QStringLiteral("05/03/2024 10:04:32"));
        QCOMPARE(log().size(), 1);
        QVERIFY(MessageBox::takeRecorded().isEmpty());
    }

    // The tray icon tells of the monthly budget in the tick that logs the call crossing it.
    void aCallPastTheBudgetIsToldFromTheTrayIcon()
    {
        QVERIFY(m_db->exec(QStringLiteral("UPDATE Budget SET \"Monthly Budget\" = '3.00'")));
        Tallicor* w = started();
        QVERIFY(w);
        QSignalSpy told(w->trayIcon(), &TrayIcon::messageShown);
        Statistics* statistics = windows().show<Statistics>();
        for (int call = 1; call <= 3; ++call) {
            tick(VbTrue); // a call to Ann, 2.00 whatever its length
            windows().find<NewCall>()->Command1()->click();
            tick(VbTrue, 30);
            QCOMPARE(told.size(), call <= 2 ? 0 : 1); // nothing while a call goes on
            tick(VbFalse, 30);
            QCOMPARE(log().size(), call);
            // The second call passes 100% (as it was logged); the third tells nothing more.
            QCOMPARE(told.size(), call == 1 ? 0 : 1);
            QCOMPARE(statistics->Charts()->figures().total.calls, call); // an open window takes it in
        }
        QVERIFY2(told.first().at(1).toString().contains(QStringLiteral("March 2024 have cost 4.00")),
                 qPrintable(told.first().at(1).toString()));
        // Without a notification area (as offscreen) the warning comes in a message instead.
        const QStringList instead = {QStringLiteral("Tallicor: ") + told.first().at(1).toString()};
        QCOMPARE(MessageBox::takeRecorded(), TrayIcon::isAvailable() ? QStringList() : instead);
    }

    // The next call brings back the same dialog with the last call's choices, to the front.
    void theNextCallProposesTheLastChoices()
    {
        Tallicor* w = started();
        QVERIFY(w);
        tick(VbTrue);
        NewCall* dialog = windows().find<NewCall>();
        QVERIFY(dialog);
        dialog->DBCombo1()->setCurrentIndex(1);
        dialog->Command1()->click();
        tick(VbFalse);
        tick(VbTrue);
        QCOMPARE(windows().find<NewCall>(), dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->choice().name, QStringLiteral("Bob"));
        // Still open when a third call starts: the same dialog, unchanged.
        tick(VbFalse);
        tick(VbTrue);
        QCOMPARE(windows().find<NewCall>(), dialog);
        tick(VbFalse);
        const QList<QVariantMap> rows = log();
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0].value("Name").toString(), QStringLiteral("Bob"));
        QCOMPARE(rows[1].value("Name").toString(), QStringLiteral("Bob"));
    }

    // Left alone while a short call ends: the dialog says the call is logged and how; a choice
    // made then and OK correct that one row (contact, type and cost by the same rule), told in
    // one line; the next call is asked about afresh and its row is its own.
    void aChoiceAfterTheCallEndedCorrectsItsRow()
    {
        Tallicor* w = started();
        QVERIFY(w);
        tick(VbTrue); // 10:00:01
        NewCall* dialog = windows().find<NewCall>();
        QVERIFY(dialog && dialog->isVisible());
        tick(VbTrue, 179);
        tick(VbFalse, 60); // 10:04:00: logged with what the boxes hold, Ann at 2 a call
        QCOMPARE(log().size(), 1);
        QCOMPARE(log().value(0).value("Name").toString(), QStringLiteral("Ann"));
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->showsEndedCall());
        QVERIFY(dialog->Label4()->isVisible());
        QVERIFY2(dialog->Label4()->toolTip().contains(QStringLiteral("Logged as Ann, Internet, 2.00")),
                 qPrintable(dialog->Label4()->toolTip()));

        dialog->DBCombo1()->setCurrentIndex(1); // Bob, timed at 0.5 a minute
        dialog->DBCombo2()->setEditText(QStringLiteral("Work"));
        dialog->Command1()->click();
        QVERIFY(!dialog->isVisible());
        const QList<QVariantMap> rows = log();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].value("Name").toString(), QStringLiteral("Bob"));
        QCOMPARE(rows[0].value("TypeOfCall").toString(), QStringLiteral("Work"));
        QCOMPARE(rows[0].value("Length").toDouble(), 3.0);
        QCOMPARE(rows[0].value("LocalCall").toDouble(), 1.5);
        QCOMPARE(rows[0].value("StartTime").toString(), QStringLiteral("10:00"));
        QCOMPARE(MessageBox::takeRecorded(),
                 QStringList{QStringLiteral("Tallicor: The call of 05/03/2024 10:00:01 is now logged as Bob, Work, 1.50.")});

        // The next call: asked about afresh, and logged as a row of its own.
        tick(VbTrue, 60);
        QVERIFY(dialog->isVisible());
        QVERIFY(!dialog->showsEndedCall());
        QVERIFY(!dialog->Label4()->isVisible());
        dialog->DBCombo1()->setCurrentIndex(0);
        dialog->Command1()->click();
        tick(VbFalse, 60);
        QCOMPARE(log().size(), 2);
        QCOMPARE(log().value(0).value("Name").toString(), QStringLiteral("Bob"));
        QCOMPARE(log().value(1).value("Name").toString(), QStringLiteral("Ann"));
        QVERIFY(MessageBox::takeRecorded().isEmpty());
    }

    // A correction the database refuses is told and changes nothing; the dialog stays, and OK
    // tries again once the cause is gone. OK without a change says nothing.
    void aRefusedCorrectionIsToldAndCanBeMadeAgain()
    {
        Tallicor* w = started();
        QVERIFY(w);
        tick(VbTrue);
        NewCall* dialog = windows().find<NewCall>();
        tick(VbFalse, 60);
        QVERIFY(dialog->showsEndedCall());
        QVERIFY(m_db->exec(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON OutBoundData "
                                          "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")));
        dialog->DBCombo1()->setCurrentIndex(1);
        dialog->Command1()->click();
        QVERIFY(dialog->isVisible());
        QCOMPARE(log().value(0).value("Name").toString(), QStringLiteral("Ann"));
        const QStringList told = MessageBox::takeRecorded();
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().contains(QStringLiteral("could not be corrected")) && told.first().contains(QStringLiteral("full")),
                 qPrintable(told.first()));
        QVERIFY(m_db->exec(QStringLiteral("DROP TRIGGER refuse")));
        dialog->Command1()->click();
        QVERIFY(!dialog->isVisible());
        QCOMPARE(log().value(0).value("Name").toString(), QStringLiteral("Bob"));
        QCOMPARE(MessageBox::takeRecorded().size(), 1);

        // Ended again with the boxes as they are: OK leaves the row as logged, and says nothing.
        tick(VbTrue);
        tick(VbFalse, 60);
        QVERIFY(dialog->showsEndedCall());
        dialog->Command1()->click();
        QVERIFY(!dialog->isVisible());
        QCOMPARE(log().size(), 2);
        QVERIFY(MessageBox::takeRecorded().isEmpty());
    }

    // The last-call boxes show the log's last call from the start, not 00:00:00.
    void theBoxesShowTheLastLoggedCallAfterARestart()
    {
        QVERIFY(m_db->exec(QStringLiteral("INSERT INTO OutBoundData (Name, Start, Finish, Length, TypeOfCall) "
                                          "VALUES ('Ann', ?, ?, 5, 'Fax'), ('Bob', ?, ?, 2, 'Fax')"),
                           {toDateDouble(QDate(2024, 3, 4), QTime(9, 0, 0)), toDateDouble(QDate(2024, 3, 4), QTime(9, 5, 30)),
                            toDateDouble(QDate(2024, 2, 1), QTime(8, 0, 0)), toDateDouble(QDate(2024, 2, 1), QTime(8, 2, 0))}));
        Tallicor* w = started();
        QVERIFY(w);
        tick(VbFalse);
        QCOMPARE(w->Text1()->text(), QStringLiteral("04/03/2024 09:00:00"));
        QCOMPARE(w->Text2()->text(), QStringLiteral("04/03/2024 09:05:30"));
        QCOMPARE(w->Text3()->text(), QStringLiteral("00:05"));
    }

    // The tray icon shows the line: the wrist watch idle, another picture while connected.
    void theTrayIconShowsACall()
    {
        Tallicor* w = started();
        QVERIFY(w);
        const QImage idle = w->trayIcon()->currentIcon().pixmap(32).toImage();
        tick(VbFalse);
        QVERIFY(!w->trayIcon()->isConnected());
        tick(VbTrue);
        windows().find<NewCall>()->Command1()->click();
        tick(VbTrue); // the tick after the first connected one shows it
        QVERIFY(w->trayIcon()->isConnected());
        QVERIFY(w->trayIcon()->currentIcon().pixmap(32).toImage() != idle);
        tick(VbFalse);
        tick(VbFalse);
        QVERIFY(!w->trayIcon()->isConnected());
        QCOMPARE(w->trayIcon()->currentIcon().pixmap(32).toImage(), idle);
    }

    // Closed with its close box before the call ends: the call is logged with what a freshly
    // loaded dialog proposes, and the dialog is loaded again without being shown.
    void theDialogClosedBeforeTheCallEnds()
    {
        Tallicor* w = started();
        QVERIFY(w);
        tick(VbTrue);
        NewCall* dialog = windows().find<NewCall>();
        dialog->DBCombo1()->setCurrentIndex(1);
        QVERIFY(dialog->close());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!windows().find<NewCall>());
        tick(VbFalse);
        QCOMPARE(log().value(0).value("Name").toString(), QStringLiteral("Ann"));
        QCOMPARE(log().value(0).value("TypeOfCall").toString(), QStringLiteral("Internet"));
        QVERIFY(windows().find<NewCall>());
        QVERIFY(!windows().find<NewCall>()->isVisible());
    }

    void quitDuringACallLogsIt()
    {
        Tallicor* w = started();
        QVERIFY(w);
        tick(VbTrue);
        tick(VbTrue, 90);
        m_clock.advance(30);
        w->findChild<QAction*>(QStringLiteral("mnuMain"))->trigger();
        const QList<QVariantMap> rows = log();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].value("Finish").toDouble(), toDateDouble(m_clock.now()));
        QCOMPARE(rows[0].value("Length").toDouble(), 2.0);
        QVERIFY(!w->trayIcon()->isAdded());
        // Nothing more is written as the program goes on to its end.
        w->endSession();
        QCOMPARE(log().size(), 1);
    }

    // Every commit is synced, and a clean end closes every connection, the hidden New call
    // dialog's included: the log's last checkpoint leaves the calls in the .mdb file itself.
    void aCleanEndLeavesEveryCallInTheFile()
    {
        Tallicor* w = started();
        QVERIFY(w);
        {
            QString error;
            QSqlDatabase db = Database::acquire(m_db->path(), &error);
            QVERIFY2(db.isOpen(), qPrintable(error));
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("PRAGMA synchronous")) && q.next());
            QCOMPARE(q.value(0).toInt(), 2); // FULL
            q = QSqlQuery();
            db = QSqlDatabase();
            Database::release(m_db->path());
        }
        tick(VbTrue);
        windows().find<NewCall>()->Command1()->click();
        tick(VbTrue, 70);
        tick(VbFalse);
        QCOMPARE(log().size(), 1);
        QVERIFY(QFile::exists(m_db->path() + QStringLiteral("-wal")));
        w->quit();
        for (const char* suffix : {"-wal", "-shm"})
            QVERIFY2(!QFile::exists(m_db->path() + QLatin1String(suffix)), suffix);
        QCOMPARE(log().size(), 1);
    }

    // A port chosen while the main window is hidden is watched from the next tick on.
    void aPortChosenWhileHiddenIsWatchedAtOnce()
    {
        Tallicor* w = started();
        QVERIFY(w);
        tick(VbFalse);
        QCOMPARE(m_probe.ports.last(), qint16(1));
        w->findChild<QAction*>(QStringLiteral("Minimise"))->trigger();
        QVERIFY(!w->isVisible());
        w->findChild<QAction*>(QStringLiteral("PortSettings"))->trigger();
        PortSet* ports = windows().find<PortSet>();
        QVERIFY(ports && ports->isVisible());
        ports->option(3)->click();
        ports->Command1()->click();
        QVERIFY(!w->isVisible());
        tick(VbTrue);
        QCOMPARE(m_probe.ports.last(), qint16(3));
        QCOMPARE(w->state().InCall, VbTrue);
        // The window, opened again from the toolbar, keeps telling the monitor.
        w->toolbarButtonClick(QStringLiteral("SetPort"));
        windows().find<PortSet>()->option(2)->click();
        tick(VbTrue);
        QCOMPARE(m_probe.ports.last(), qint16(2));
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT PortNumber FROM System")).toInt(), 2);
    }

    // Another program's write lock while the program runs: neither the tick nor a window waits
    // on it (a port chosen is refused at once, in the program's words), the calls ended under it
    // are stored once it goes, and the box that told of the failure then says so.
    void underAnotherProgramsLock()
    {
        MessageBox::setRecording(false);
        auto recordAgain = qScopeGuard([] { MessageBox::setRecording(true); });
        Tallicor* w = started();
        QVERIFY(w);
        WriteLock lock(m_db->path());
        QVERIFY(lock.isHeld());

        QElapsedTimer waited;
        waited.start();
        tick(VbTrue);
        for (int i = 0; i < 7; ++i)
            tick(VbFalse);
        w->toolbarButtonClick(QStringLiteral("SetPort"));
        windows().find<PortSet>()->option(3)->click();
        // Eight ticks and a store that the lock refused: not one wait of the old 5 s.
        QVERIFY2(waited.elapsed() < 2000, qPrintable(QString::number(waited.elapsed())));
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT PortNumber FROM System")).toInt(), 1);

        const auto boxes = [] {
            QList<QMessageBox*> open;
            for (QWidget* t : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(t); box && box->isVisible())
                    open.append(box);
            }
            return open;
        };
        QMessageBox* failure = nullptr;
        for (QMessageBox* box : boxes()) {
            if (box->text().contains(QStringLiteral("could not log the call")))
                failure = box;
        }
        QVERIFY(failure);
        QVERIFY2(failure->text().contains(QStringLiteral("locked")), qPrintable(failure->text()));

        lock.release();
        tick(VbFalse);
        QCOMPARE(log().size(), 1);
        QVERIFY(boxes().contains(failure));
        QVERIFY2(failure->text().contains(QStringLiteral("now logged")), qPrintable(failure->text()));
        for (QMessageBox* box : boxes())
            box->close();
    }

    // The call in progress is kept on disk from its first tick, with the boxes as they stand,
    // until it is logged.
    void theCallInProgressIsKeptUntilLogged()
    {
        Tallicor* w = started();
        QVERIFY(w);
        const QString path = m_db->dir() + QLatin1Char('/') + CallInProgress::kFileName;
        QCOMPARE(w->inProgress()->path(), path);
        CallInProgress disk;
        disk.setPath(path);
        QString error;
        tick(VbFalse);
        QVERIFY(!QFile::exists(path));
        tick(VbTrue);
        std::optional<CallInProgress::Record> r = disk.load(&error);
        QVERIFY(r);
        QCOMPARE(r->start, w->state().CallStart);
        QCOMPARE(r->choice->name, QStringLiteral("Ann"));
        windows().find<NewCall>()->DBCombo1()->setEditText(QStringLiteral("Bob"));
        tick(VbTrue);
        r = disk.load(&error);
        QCOMPARE(r->choice->name, QStringLiteral("Bob"));
        QCOMPARE(r->seen, w->state().CallFinish);
        tick(VbFalse);
        QCOMPARE(log().size(), 1);
        QVERIFY(!QFile::exists(path));
    }

    // A call left in progress by a run that did not end in order, with the line down at the next
    // start: logged once, ending when last seen, costed as any call, and told in one message.
    void aCallLeftInProgressIsLoggedAtStart_data()
    {
        QTest::addColumn<bool>("dialogLoaded");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<double>("cost");
        QTest::newRow("the boxes as they stood") << true << "Bob" << "Work" << 1.5;
        QTest::newRow("the dialog closed: a fresh dialog's first rows") << false << "Ann" << "Internet" << 2.0;
    }
    void aCallLeftInProgressIsLoggedAtStart()
    {
        QFETCH(bool, dialogLoaded);
        QFETCH(QString, name);
        QFETCH(QString, type);
        QFETCH(double, cost);
        const double start = toDateDouble(QDate(2024, 3, 4), QTime(9, 0, 0));
        const double seen = toDateDouble(QDate(2024, 3, 4), QTime(9, 3, 20));
        leaveCall(CallInProgress::Record{start, seen, dialogLoaded ? std::optional<CallChoice>(CallChoice{
                                                                        QStringLiteral("bob"), QStringLiteral("Work")})
                                                                  : std::nullopt});
        QVERIFY(started());
        QList<QVariantMap> rows = log();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].value("Name").toString(), name);
        QCOMPARE(rows[0].value("TypeOfCall").toString(), type);
        QCOMPARE(rows[0].value("Start").toDouble(), start);
        QCOMPARE(rows[0].value("Finish").toDouble(), seen);
        QCOMPARE(rows[0].value("Length").toDouble(), 3.0);
        QCOMPARE(rows[0].value("LocalCall").toDouble(), cost);
        const QStringList messages = MessageBox::takeRecorded();
        QCOMPARE(messages.size(), 1);
        QVERIFY(messages[0].contains(QStringLiteral("was ended during a call")));
        QVERIFY(messages[0].contains(QStringLiteral("04/03/2024 09:00:00 to 04/03/2024 09:03:20")));
        QVERIFY(!QFile::exists(m_db->dir() + QLatin1Char('/') + CallInProgress::kFileName));
        tick(VbFalse);
        m_w.reset();
        QVERIFY(started());
        QCOMPARE(log().size(), 1);
        QVERIFY(MessageBox::takeRecorded().isEmpty());
    }

    // A call left in progress that the database will not take at start is kept like any other,
    // and its record stays until the call is in the log, so that another kill loses nothing.
    void aRecoveredCallTheDatabaseRefusesIsKept()
    {
        const double start = toDateDouble(QDate(2024, 3, 4), QTime(9, 0, 0));
        leaveCall(CallInProgress::Record{start, start + 0.002, CallChoice{QStringLiteral("Ann"), QStringLiteral("Fax")}});
        refuseWrites();
        Tallicor* w = started();
        QVERIFY(w);
        const QStringList messages = MessageBox::takeRecorded();
        QCOMPARE(messages.size(), 1);
        QVERIFY(messages[0].contains(QStringLiteral("could not log the call (Ann, 04/03/2024 09:00:00")));
        const QString path = m_db->dir() + QLatin1Char('/') + CallInProgress::kFileName;
        tick(VbFalse);
        QVERIFY(QFile::exists(path));
        QVERIFY(m_db->exec(QStringLiteral("DROP TRIGGER refuse")));
        tick(VbFalse);
        QCOMPARE(log().size(), 1);
        // Were it killed now, the next start finds the call in the log and removes the record.
        m_w.reset();
        windows().destroyAll();
        QVERIFY(QFile::exists(path));
        QVERIFY(started());
        QCOMPARE(log().size(), 1);
        QVERIFY(!QFile::exists(path));
        QVERIFY(MessageBox::takeRecorded().isEmpty());
    }

    // A call left in progress and refused at start is in the kept-calls file and in its record;
    // killed again while refused, the next start still has it once, and logs it once.
    void aRecoveredCallKeptTwiceOverIsLoggedOnce()
    {
        const double start = toDateDouble(QDate(2024, 3, 4), QTime(9, 0, 0));
        leaveCall(CallInProgress::Record{start, start + 0.002, CallChoice{QStringLiteral("Ann"), QStringLiteral("Fax")}});
        refuseWrites();
        QVERIFY(started());
        QCOMPARE(m_w->writer()->kept().size(), 1);
        m_w.reset(); // killed: nothing more is written
        windows().destroyAll();
        QVERIFY(started());
        QCOMPARE(m_w->writer()->kept().size(), 1);
        QVERIFY(m_db->exec(QStringLiteral("DROP TRIGGER refuse")));
        tick(VbFalse);
        tick(VbFalse);
        QCOMPARE(log().size(), 1);
        QCOMPARE(log()[0].value("Start").toDouble(), start);
        MessageBox::takeRecorded();

        // Killed once more before it crossed the call off: the next start finds it in the log.
        m_w.reset();
        windows().destroyAll();
        {
            QFile kept(m_db->path() + QStringLiteral(".kept.txt"));
            QVERIFY(kept.open(QIODevice::WriteOnly));
            FinishedCall call{start, start + 0.002, CallChoice{QStringLiteral("Ann"), QStringLiteral("Fax")}};
            kept.write(KeptCalls::lineFor(call).toUtf8() + '\n');
        }
        QVERIFY(started());
        QCOMPARE(log().size(), 1);
        QVERIFY(!QFile::exists(m_db->path() + QStringLiteral(".kept.txt")));
        // Found in the log, it was not stored now: no message names it as stored.
        const QStringList messages = MessageBox::takeRecorded();
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
    }

    // A kept-calls file that cannot be read is told and left as it is; the program runs on.
    void aKeptCallsFileThatCannotBeRead()
    {
        const QString kept = m_db->path() + QStringLiteral(".kept.txt");
        QVERIFY(QDir().mkdir(kept));
        QVERIFY(started());
        const QStringList messages = MessageBox::takeRecorded();
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].contains(QStringLiteral("could not read all the calls an earlier run kept")),
                 qPrintable(messages[0]));
        QVERIFY(messages[0].contains(kept));
        QVERIFY(QFileInfo(kept).isDir());
        QVERIFY(m_w->Timer1()->isActive());
    }

    // A database made by an older tallicor-mkdb (untyped costs, no index on the log's starts)
    // takes a recovered call and a new one alike: the record needs nothing of the database.
    void anOlderDatabaseTakesARecoveredCall()
    {
        for (const char* sql :
             {"DROP TABLE OutBoundData", "DROP TABLE OutBound",
              "CREATE TABLE \"OutBound\" (\"ID\" INTEGER PRIMARY KEY, \"Name\" TEXT, \"Telepone Number\" TEXT, "
              "\"LocalCall\" TEXT, \"Contact Number\" TEXT, \"Account ID\" TEXT, \"Timed?\" INTEGER)",
              "CREATE TABLE \"OutBoundData\" (\"ID\" INTEGER PRIMARY KEY, \"Name\" TEXT, \"Start\" REAL, "
              "\"Finish\" REAL, \"Length\" REAL, \"TypeOfCall\" TEXT, \"StartTime\" TEXT, \"FinishTime\" TEXT, "
              "\"LocalCall\")"})
            QVERIFY(m_db->exec(QString::fromLatin1(sql)));
        QVERIFY(m_db->addContact(QStringLiteral("Bob"), QStringLiteral("0.5"), -1));
        const double start = toDateDouble(QDate(2024, 3, 4), QTime(9, 0, 0));
        leaveCall(CallInProgress::Record{start, start + 125 / 86400.0, CallChoice{QStringLiteral("Bob"), QStringLiteral("Fax")}});
        Tallicor* w = started();
        QVERIFY(w);
        QCOMPARE(MessageBox::takeRecorded().size(), 1);
        tick(VbTrue);
        tick(VbTrue, 60);
        tick(VbFalse);
        const QList<QVariantMap> rows = log();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].value("Start").toDouble(), start);
        QCOMPARE(rows[0].value("LocalCall").toDouble(), 1.0);
        QCOMPARE(rows[1].value("Name").toString(), QStringLiteral("Bob"));
        QCOMPARE(rows[1].value("Length").toDouble(), 1.0);
        QVERIFY(!QFile::exists(m_db->dir() + QLatin1Char('/') + CallInProgress::kFileName));
        // Started again on the same log, the call is not found twice.
        m_w.reset();
        windows().destroyAll();
        leaveCall(CallInProgress::Record{start, start + 125 / 86400.0, CallChoice{QStringLiteral("Bob"), QStringLiteral("Fax")}});
        QVERIFY(started());
        QCOMPARE(log().size(), 2);
    }

    // Killed after the call's row was committed and before its record was removed: the row is
    // there, and the call is not logged again.
    void aCallAlreadyLoggedIsNotLoggedAgain()
    {
        const double start = toDateDouble(QDate(2024, 3, 4), QTime(9, 0, 0));
        QVERIFY(m_db->exec(QStringLiteral("INSERT INTO OutBoundData (Name, Start, Finish) VALUES ('Ann', ?, ?)"),
                           {start, start + 0.01}));
        leaveCall(CallInProgress::Record{start, start + 0.001, CallChoice{QStringLiteral("Ann"), QStringLiteral("Fax")}});
        m_probe.answer = VbTrue; // a new connection: the old call ended and was logged
        Tallicor* w = started();
        QVERIFY(w);
        QCOMPARE(log().size(), 1);
        QVERIFY(MessageBox::takeRecorded().isEmpty());
        QCOMPARE(w->state().InCall, VbFalse);
        QVERIFY(!QFile::exists(m_db->dir() + QLatin1Char('/') + CallInProgress::kFileName));
        tick(VbTrue);
        QVERIFY(w->state().CallStart > start);
    }

    // Restarted while the line is still up: the call goes on with its start and its boxes, and
    // becomes one row when the line drops.
    void aCallStillUpGoesOn()
    {
        const double start = toDateDouble(m_clock.now().addSecs(-40));
        leaveCall(CallInProgress::Record{start, start + 30 / 86400.0,
                                         CallChoice{QStringLiteral("Bob"), QStringLiteral("Work")}});
        m_probe.answer = VbTrue;
        Tallicor* w = started();
        QVERIFY(w);
        QCOMPARE(w->state().InCall, VbTrue);
        QCOMPARE(w->state().CallStart, start);
        NewCall* dialog = windows().find<NewCall>();
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(dialog->choice().name, QStringLiteral("Bob"));
        QCOMPARE(dialog->choice().type, QStringLiteral("Work"));
        tick(VbTrue);
        QCOMPARE(w->trayIcon()->tip(), QStringLiteral("Connected For:  00:00"));
        tick(VbTrue, 80);
        tick(VbFalse);
        const QList<QVariantMap> rows = log();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].value("Start").toDouble(), start);
        QCOMPARE(rows[0].value("Name").toString(), QStringLiteral("Bob"));
        QCOMPARE(rows[0].value("TypeOfCall").toString(), QStringLiteral("Work"));
        QCOMPARE(rows[0].value("Length").toDouble(), 2.0);
        QVERIFY(MessageBox::takeRecorded().isEmpty());
        QVERIFY(!QFile::exists(m_db->dir() + QLatin1Char('/') + CallInProgress::kFileName));
    }

    void theSessionEndingLogsTheCall()
    {
        Tallicor* w = started();
        QVERIFY(w);
        tick(VbTrue);
        m_clock.advance(75);
        w->endSession();
        QCOMPARE(log().size(), 1);
        QCOMPARE(log()[0].value("Finish").toDouble(), toDateDouble(m_clock.now()));
        QVERIFY(!w->trayIcon()->isAdded());
        QVERIFY(!w->SystemDat()->isOpen());
    }

    void quitWithNoCallWritesNothing()
    {
        Tallicor* w = started();
        QVERIFY(w);
        tick(VbTrue);
        tick(VbFalse);
        w->quit();
        QCOMPARE(log().size(), 1);
    }

    // A call that cannot be stored as the program ends is named in one last message.
    void quitWhenTheCallCannotBeStored()
    {
        Tallicor* w = started();
        QVERIFY(w);
        refuseWrites();
        tick(VbTrue);
        w->quit();
        const QStringList messages = MessageBox::takeRecorded();
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].contains(QStringLiteral("could not be logged")), qPrintable(messages[0]));
        QVERIFY(messages[0].contains(QStringLiteral("Ann, 05/03/2024 10:00:01 to 05/03/2024 10:00:01")));
        QVERIFY(log().isEmpty());
    }

    void aFailedWriteIsToldOnceAndStoredLater()
    {
        Tallicor* w = started();
        QVERIFY(w);
        refuseWrites();
        tick(VbTrue);
        tick(VbFalse);
        for (int i = 0; i < 5; ++i)
            tick(VbFalse);
        QCOMPARE(MessageBox::takeRecorded().size(), 1);
        QVERIFY(log().isEmpty());
        QVERIFY(m_db->exec(QStringLiteral("DROP TRIGGER refuse")));
        tick(VbFalse);
        tick(VbFalse);
        QCOMPARE(log().size(), 1);
        QVERIFY(MessageBox::takeRecorded().isEmpty());
    }

    // No probe library in the program's folder: told once, naming the file; never connected.
    void aMissingProbeLibraryIsToldOnce()
    {
        Tallicor* w = started(false);
        QVERIFY(w);
        for (int i = 0; i < 3; ++i)
            tick(VbTrue);
        const QStringList messages = MessageBox::takeRecorded();
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].contains(QDir::toNativeSeparators(m_db->dir() + QStringLiteral("/libPellwickMon.so"))),
                 qPrintable(messages[0]));
        QCOMPARE(w->trayIcon()->tip(), QStringLiteral("Not Connected"));
        QCOMPARE(w->state().InCall, VbFalse);
        QVERIFY(!windows().find<NewCall>());
    }

    void theTestButtonChangesOneTip()
    {
        Tallicor* w = started();
        QVERIFY(w);
        tick(VbFalse);
        w->findChild<QPushButton*>(QStringLiteral("Command1"))->click();
        tick(VbFalse);
        QCOMPARE(w->trayIcon()->tip(), QStringLiteral("Connected For:  00:00"));
        tick(VbFalse);
        QCOMPARE(w->trayIcon()->tip(), QStringLiteral("Not Connected"));
        QVERIFY(log().isEmpty());
    }

    void aDoubleClickOnTheIconShowsTheWindow()
    {
        Tallicor* w = started();
        QVERIFY(w);
        QCoreApplication::processEvents();
        w->hide();
        const auto activations = w->startupTrace().count(QStringLiteral("Activate"));
        w->trayIcon()->doubleClicked();
        QVERIFY(w->isVisible());
        QCOMPARE(w->startupTrace().count(QStringLiteral("Activate")), activations + 1);
    }

    // Over an X11 tray icon the menu comes with the right button's release, not its press.
    void theMenuComesOnTheRightButtonsRelease()
    {
        Tallicor* w = started();
        QVERIFY(w);
        QMenu* menu = w->mainMenu();
        int shown = 0;
        connect(menu, &QMenu::aboutToShow, this, [&] { ++shown; });
        QSystemTrayIconSys iconWindow;
        sendRightButton(&iconWindow, QEvent::MouseButtonPress);
        QCOMPARE(shown, 0);
        QVERIFY(!menu->isVisible());
        bool open = false;
        QTimer::singleShot(0, this, [&] {
            open = menu->isVisible() && w->trayIcon()->isMenuOpen();
            // A second right click while the menu is open opens no second one.
            sendRightButton(&iconWindow, QEvent::MouseButtonPress);
            sendRightButton(&iconWindow, QEvent::MouseButtonRelease);
            menu->hide();
        });
        sendRightButton(&iconWindow, QEvent::MouseButtonRelease);
        QVERIFY(open);
        QCOMPARE(shown, 1);
        QVERIFY(!w->trayIcon()->isMenuOpen());
    }

    // The right button pops up the "&Main" menu; another right click while it is open opens no
    // second one, and a double click then does nothing; an item chosen there acts as from the
    // menu bar. The monitor goes on meanwhile.
    void theRightButtonPopsUpTheMainMenuOnce()
    {
        Tallicor* w = started();
        QVERIFY(w);
        w->hide();
        QMenu* menu = w->mainMenu();
        int shown = 0;
        connect(menu, &QMenu::aboutToShow, this, [&] { ++shown; });
        bool checked = false;
        QTimer::singleShot(0, this, [&] {
            QTRY_VERIFY(menu->isVisible());
            QVERIFY(w->trayIcon()->isMenuOpen());
            w->trayIcon()->contextRequested();
            w->trayIcon()->doubleClicked();
            QVERIFY(!w->isVisible());
            tick(VbTrue);
            w->findChild<QAction*>(QStringLiteral("mnuMain"))->trigger();
            checked = true;
            menu->hide();
        });
        w->trayIcon()->contextRequested();
        QVERIFY(checked);
        QCOMPARE(shown, 1);
        QVERIFY(!w->trayIcon()->isMenuOpen());
        // "&Quit" from the icon's menu: the call of that moment is logged and the icon is gone.
        QCOMPARE(log().size(), 1);
        QVERIFY(!w->trayIcon()->isAdded());
    }
};

TALLICOR_TEST_MAIN(TestCallWindow)
#include "test_callwindow.moc"
