/*
 * Runs the real main window against a database made afresh for the test, and checks what a user
 * would see and what the start-up leaves behind. A test first writes the rows it needs, then calls
 * started(), which builds a Tallicor over the database's folder, and then works the window through
 * its menus, toolbar keys, buttons or direct calls of onTimer1(). Message boxes are recorded, so
 * what the program says is read back with takeRecorded(). The other windows are looked up in the
 * registry that windows() gives, which outlives a single test and so is emptied in cleanup().
 */
#include "gui/common/MessageBox.h"
#include "gui/app/Tallicor.h"
#include "gui/central/CentralLogWindow.h"
#include "db/Schema.h"
#include "gui/app/TrayIcon.h"
#include "gui/common/WindowRegistry.h"
#include "gui/db/InfoCall.h"
#include "gui/db/Pin_Number.h"
#include "gui/db/PortSet.h"
#include "gui/db/TypeSetup.h"
#include "gui/info/About.h"
#include "gui/info/Form4.h"
#include "gui/reports/Form1.h"
#include "support/TestDatabase.h"
#include "gui/monitor/NewCall.h"
#include "support/TestMain.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QCloseEvent>
#include <QSpontaneKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolBar>
#include <QToolButton>
#include "support/WindowChecks.h"

using namespace tallicor;
using windowchecks::twipsRect;

namespace {

// Counts F1 presses that reach any widget. Each press is taken at the first widget it reaches,
// so one that no widget handles is not counted again as it travels up to the window.
class F1Spy : public QObject
{
public:
    int presses = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        // The type is tested before the cast, since the filter sits on the application and is
        // handed events of other kinds too. Returning true ends the delivery, so the window does
        // not act on the key either.
        if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_F1) {
            ++presses;
            return true;
        }
        return false;
    }
};

} // namespace

// Qt Test calls init() before and cleanup() after each test function, and again for each row of
// its data table, so no row meets the database or the windows of the one before.
class TestMainWindow : public QObject
{
    Q_OBJECT
private:
    // Declared before m_w, so that it is destroyed after it: the window has its data sources open
    // on this database.
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<Tallicor> m_w;

    // Starts the program over the test's database. Rows that the start-up is to see must be
    // written before this call. The pointer stays owned by m_w and is null when the start did not
    // reach Running, hence the QVERIFY(w) after each call.
    Tallicor* started()
    {
        Tallicor::Options o;
        o.programDir = m_db->dir();
        // The lock file lies in the test's own folder, not at a place shared with a copy of the
        // program running on the same machine.
        o.lockPath = m_db->dir() + QStringLiteral("/test.lock");
        m_w = std::make_unique<Tallicor>(o);
        const auto r = m_w->start();
        // The messages are being recorded, so a refused start is printed here; otherwise the test
        // would fail on a null window without a reason.
        if (r != Tallicor::StartResult::Running)
            qWarning() << MessageBox::takeRecorded();
        return r == Tallicor::StartResult::Running ? m_w.get() : nullptr;
    }

private slots:
    void init()
    {
        // Recording is on before the window exists, so that messages of the start-up itself are
        // caught as well. When the check below fails, Qt Test skips the test function.
        MessageBox::setRecording(true);
        m_db = std::make_unique<TestDatabase>();
        QVERIFY(m_db->isValid());
    }
    void cleanup()
    {
        // The order matters: the main window goes first, then the windows it opened that are still
        // registered, and last the database they were all working on.
        m_w.reset();
        windows().destroyAll();
        m_db.reset();
    }

    void windowItself()
    {
        Tallicor* w = started();
        QVERIFY(w);
        QCOMPARE(w->windowTitle(), QStringLiteral("Tallicor"));
        QCOMPARE(w->centralWidget()->size(), QSize(444, 166)); // 6660 x 2490 twips
        // The window has no title bar buttons of its own. A window manager may add a close box all
        // the same, which titleBarCloseHidesTheWindow() covers.
        QVERIFY(!(w->windowFlags() & Qt::WindowCloseButtonHint));
        QVERIFY(!(w->windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(w->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(!(w->windowFlags() & Qt::WindowSystemMenuHint));
        QCOMPARE(w->property("helpTopic").toInt(), 10);
        QVERIFY(!w->windowIcon().isNull());
        QCOMPARE(w->Timer1()->interval(), 1000);
        QVERIFY(w->Timer1()->isActive());
        // Offscreen there is no notification area, so the window shows itself.
        QCOMPARE(w->isVisible(), !TrayIcon::isAvailable());
        // The icon is expected to count as added with or without a notification area; whether it
        // can be seen is what TrayIcon::isAvailable() answers.
        QVERIFY(w->trayIcon()->isAdded());
        QCOMPARE(w->trayIcon()->tip(), QStringLiteral("Tallicor"));
    }

    // Status and LastLength start as invalid variants, meaning not yet set, which is a different
    // state from false or zero. testButtons() relies on that difference when it watches Status go
    // from unset to -1.
    void variablesAtStart()
    {
        Tallicor* w = started();
        QVERIFY(w);
        const CallState& s = w->state();
        QCOMPARE(s.CallStart, 0.0);
        QCOMPARE(s.CallFinish, 0.0);
        QCOMPARE(s.InCall, VbFalse);
        QVERIFY(!s.Status.isValid());
        QVERIFY(!s.LastLength.isValid());
    }

    void dataSources_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("firstRowField");
        QTest::addColumn<QVariant>("firstRowValue");
        // The expected values are variants so that text and numbers fit one column. They are
        // compared as strings, so the port 2 matches whether the source gives it as a number or as
        // "2".
        QTest::newRow("CallMaster") << "CallMaster" << "OutBound" << "Name" << QVariant(QStringLiteral("Ann"));
        QTest::newRow("SystemDat") << "SystemDat" << "System" << "PortNumber" << QVariant(2);
        QTest::newRow("calldata") << "calldata" << "OutBoundData" << "Name" << QVariant(QStringLiteral("first call"));
    }
    void dataSources()
    {
        QFETCH(QString, name);
        QFETCH(QString, table);
        QFETCH(QString, firstRowField);
        QFETCH(QVariant, firstRowValue);
        // These rows go in before started(), as the sources are opened during the start-up. Two
        // contacts and two calls are stored, so the test also shows that a source stands on the
        // first row and not on the last.
        QVERIFY(m_db->addContact(QStringLiteral("Ann"), 1, 0));
        QVERIFY(m_db->addContact(QStringLiteral("Bob"), 2, 0));
        QVERIFY(m_db->exec(QStringLiteral("UPDATE System SET PortNumber = 2")));
        QVERIFY(m_db->exec(QStringLiteral("INSERT INTO OutBoundData (Name) VALUES ('first call'), ('second call')")));
        Tallicor* w = started();
        QVERIFY(w);
        auto* s = w->findChild<DataSource*>(name);
        QVERIFY(s);
        QCOMPARE(s->connect(), QStringLiteral("Access"));
        QCOMPARE(s->databaseName(), QStringLiteral("Modem Calls.mdb"));
        QCOMPARE(s->recordSource(), table);
        QVERIFY(!s->isReadOnly());
        QVERIFY(!s->isExclusive());
        QVERIFY(s->isOpen());
        // The canonical form resolves links and relative parts on both sides, so one file reached
        // by two spellings still compares equal.
        QCOMPARE(QFileInfo(s->filePath()).canonicalFilePath(), QFileInfo(m_db->path()).canonicalFilePath());
        QCOMPARE(s->field(firstRowField).toString(), firstRowValue.toString());
    }

    void statusDisplay_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("align");
        // Positions are given in twips, 15 to the pixel: 600, 1080, 1575, 255 is a label at 40,
        // 72, sized 105 by 17.
        QTest::newRow("Label2") << "Label2" << twipsRect(600, 1080, 1575, 255) << "Start Time of last call" << int(Qt::AlignHCenter);
        QTest::newRow("Label3") << "Label3" << twipsRect(2640, 1080, 1575, 255) << "Finish Time of last call" << int(Qt::AlignHCenter);
        QTest::newRow("Label1") << "Label1" << twipsRect(4800, 1080, 1455, 255) << "Length of last call" << int(Qt::AlignLeft);
        QTest::newRow("Label4") << "Label4" << twipsRect(2880, 1800, 1215, 255) << "Monitoring Port" << int(Qt::AlignLeft);
    }
    void statusDisplay()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        QFETCH(int, align);
        Tallicor* w = started();
        QVERIFY(w);
        auto* l = w->findChild<QLabel*>(name);
        QVERIFY(l);
        QCOMPARE(l->geometry(), geometry);
        QCOMPARE(l->text(), text);
        // A label's alignment also holds a vertical part, which is masked off. AlignLeft with
        // AlignVCenter is 1 + 128 = 129, and the mask leaves the 1 that the table expects.
        QCOMPARE(int(l->alignment() & Qt::AlignHorizontal_Mask), align);
    }

    void statusBoxes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<int>("align");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("tag");
        const QColor cyan(0, 255, 255), yellow(255, 255, 0);
        QTest::newRow("Text1") << "Text1" << twipsRect(480, 1320, 1815, 315) << int(Qt::AlignHCenter) << cyan << "Times New Roman" << "Start Time of last call";
        // The capital in "last Call" belongs to the expected value here and in the next row,
        // unlike the label texts in statusDisplay(). The comparison is exact, so the two spellings
        // must not be evened out.
        QTest::newRow("Text2") << "Text2" << twipsRect(2520, 1320, 1815, 315) << int(Qt::AlignLeft) << cyan << "Times New Roman" << "Finish Time of last Call";
        QTest::newRow("Text3") << "Text3" << twipsRect(4560, 1320, 1815, 315) << int(Qt::AlignLeft) << cyan << "Times New Roman" << "Length of last Call";
        QTest::newRow("Text4") << "Text4" << twipsRect(3240, 2040, 375, 285) << int(Qt::AlignHCenter) << yellow << "MS Sans Serif" << "Port Tallicor is Monitoring";
    }
    void statusBoxes()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(int, align);
        QFETCH(QColor, background);
        QFETCH(QString, family);
        QFETCH(QString, tag);
        Tallicor* w = started();
        QVERIFY(w);
        auto* box = w->Text1()->parentWidget()->findChild<QLineEdit*>(name);
        QVERIFY(box);
        QCOMPARE(box->geometry(), geometry);
        QCOMPARE(int(box->alignment() & Qt::AlignHorizontal_Mask), align);
        QCOMPARE(box->palette().color(QPalette::Base), background);
        QCOMPARE(box->font().family(), family);
        QCOMPARE(box->font().pointSizeF(), 8.25);
        QVERIFY(box->font().bold());
        QCOMPARE(box->property("tag").toString(), tag);
        QVERIFY(box->isReadOnly());
        // No tick has run yet. The first onTimer1() is what fills in the port, as
        // everyTickShowsTheBoxesFromTheirStart() shows.
        QVERIFY(box->text().isEmpty());
    }

    void focusOrder()
    {
        Tallicor* w = started();
        QVERIFY(w);
        QStringList order;
        QWidget* x = w->Text1();
        for (int i = 0; i < 7; ++i) {
            order.append(x->objectName());
            x = x->nextInFocusChain();
            // The focus chain is a ring of all the window's widgets, including those the Tab key
            // passes over, so the ones that take no focus or are disabled are skipped. Visibility
            // is not looked at: a hidden widget that accepts focus would turn up in the list and
            // fail the comparison.
            while (x->focusPolicy() == Qt::NoFocus || !x->isEnabled())
                x = x->nextInFocusChain();
        }
        QCOMPARE(order, (QStringList{"Text1", "Text2", "Text3", "Text4", "Command1", "Command2", "Toolbar1"}));
    }

    void testButtons()
    {
        Tallicor* w = started();
        QVERIFY(w);
        auto* c1 = w->findChild<QPushButton*>(QStringLiteral("Command1"));
        auto* c2 = w->findChild<QPushButton*>(QStringLiteral("Command2"));
        QVERIFY(c1 && c2);
        QCOMPARE(c1->text(), QStringLiteral("Status = True"));
        QCOMPARE(c2->text(), QStringLiteral("Status = False"));
        // 3120 twips down is 208 pixels, more than the 166 the central widget is high. click()
        // needs no pointer over the button, so it works wherever the button lies.
        QCOMPARE(c1->geometry(), twipsRect(1200, 3120, 1215, 495));
        QCOMPARE(c2->geometry(), twipsRect(2880, 3120, 1335, 495));
        QVERIFY(!w->state().Status.isValid());
        c1->click();
        // True is stored as -1, the Visual Basic and Access value, not as 1.
        QCOMPARE(w->state().Status.toInt(), -1);
        c2->click();
        QCOMPARE(w->state().Status.toInt(), 0);
        // isVisibleTo() asks whether the widget would show if the window did. Plain isVisible()
        // would be false for any child while the window is hidden, and would prove nothing.
        QVERIFY(!w->findChild<QWidget*>(QStringLiteral("pichook"))->isVisibleTo(w));
    }

    void menuTree()
    {
        Tallicor* w = started();
        QVERIFY(w);
        QStringList tree;
        for (QAction* title : w->menuBar()->actions()) {
            QMenu* m = title->menu();
            // The tree is flattened to one line per entry: a menu title with its help topic, then
            // its items indented by two spaces. One comparison then covers names, texts, nesting
            // and order.
            tree.append(QStringLiteral("%1 %2 %3").arg(m->objectName(), title->text()).arg(m->property("helpTopic").toInt()));
            for (QAction* item : m->actions()) {
                tree.append(QStringLiteral("  %1 %2").arg(item->objectName(), item->text()));
                QVERIFY(item->shortcut().isEmpty());
            }
        }
        const QStringList expected = {
            "mnuBar &Main 210", "  Maximise &Maximise", "  Minimise M&inimise", "  Register &Owners Name",
            "  mnuMain &Quit", "Settings &Settings 220", "  PortSettings &Port Number", "  CallSetup Call &Setup",
            "  TypeCallSetup &Type Of Call Setup", "  TariffSetup T&ariffs", QStringLiteral("  CentralLog Central &Log\u2026"),
            "ReportMenu &Reports 230", "  Reports &Reports",
            "  Statistics &Statistics",
            "AboutTallicor &Help 240", "  Help &Help", QStringLiteral("  \u00c2bout &About"),
        };
        QCOMPARE(tree, expected);
        QCOMPARE(w->mainMenu()->objectName(), QStringLiteral("mnuBar"));
        // The Central Log item opens its window over the program's call database.
        w->findChild<QAction*>(QStringLiteral("CentralLog"))->trigger();
        CentralLogWindow* central = windows().find<CentralLogWindow>();
        QVERIFY(central && central->isVisible());
        // The expected path is made absolute against the process's current directory, so it holds
        // only while that is the folder the window took its path from.
        QCOMPARE(central->database(), QDir::current().absoluteFilePath(schema::kDatabaseFile));
        QCOMPARE(central->lblStatus()->text(), QStringLiteral("This machine's calls are logged here only."));
    }

    void toolbarButtons()
    {
        Tallicor* w = started();
        QVERIFY(w);
        QToolBar* bar = w->Toolbar1();
        QCOMPARE(bar->geometry(), twipsRect(0, 0, 6660, 840));
        QStringList rows;
        for (QAction* a : bar->actions()) {
            // One row joins text, key, image number, description and tool tip with bars. A button
            // with no description leaves two bars side by side, as "Set Call Name|NameCall|6||Set
            // name to call" does.
            rows.append(QStringLiteral("%1|%2|%3|%4|%5")
                            .arg(a->text(), a->property("key").toString())
                            .arg(a->property("image").toInt())
                            .arg(a->property("description").toString(), a->toolTip()));
            QCOMPARE(bar->widgetForAction(a)->size(), QSize(74, 52)); // 1110 x 780 twips
            QVERIFY(!a->icon().isNull());
        }
        const QStringList expected = {
            "Set Port|SetPort|5|Setup Tallicor|Set Port Number to monitor",
            "Set Call Name|NameCall|6||Set name to call",
            "Set Call Type|TypeCall|4||Set type of call made",
            "Reports|Reports|3|Reports|Print Reports to Screen, Printer or File",
            "Help|Help|1|Help|How do I use Tallicor",
            "About|About|2|About|About Tallicor",
        };
        QCOMPARE(rows, expected);
    }

    void toolbarDispatch_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("opens");
        QTest::newRow("SetPort") << "SetPort" << "PortSet";
        QTest::newRow("NameCall") << "NameCall" << "InfoCall";
        QTest::newRow("TypeCall") << "TypeCall" << "TypeSetup";
        QTest::newRow("Reports") << "Reports" << "Form1";
        QTest::newRow("About") << "About" << "About";
        // Keys are matched with their case, so "setport" opens nothing although "SetPort" does. An
        // unknown key is passed over in silence.
        QTest::newRow("other case does nothing") << "setport" << "";
        QTest::newRow("unknown key does nothing") << "Nothing" << "";
    }
    void toolbarDispatch()
    {
        QFETCH(QString, key);
        QFETCH(QString, opens);
        // With "New Install" true the start-up would show Form4, as licenceAtStart() checks, and
        // that window would appear in the list below.
        m_db->exec(QStringLiteral("UPDATE System SET \"New Install\" = 0"));
        Tallicor* w = started();
        QVERIFY(w);
        w->toolbarButtonClick(key);
        QStringList shown;
        for (QWidget* t : QApplication::topLevelWidgets()) {
            // Pin_Number is left out because activating the main window can open it when the
            // registered name is empty, whatever key was clicked. Top-level widgets without a name
            // are passed over too.
            if (t != w && t->isVisible() && !t->objectName().isEmpty() && t->objectName() != QLatin1String("Pin_Number"))
                shown.append(t->objectName());
        }
        // The whole list is compared, so a key that opened its window and a second one would fail
        // as well.
        QCOMPARE(shown, opens.isEmpty() ? QStringList() : QStringList{opens});
    }

    void menuItemsOpenTheirWindows()
    {
        Tallicor* w = started();
        QVERIFY(w);
        // Pairs an item's object name with that of its window. Central Log, Help, Maximise,
        // Minimise and Quit are missing here because other tests trigger them.
        const QList<QPair<QString, QString>> items = {
            {"PortSettings", "PortSet"}, {"CallSetup", "InfoCall"}, {"TypeCallSetup", "TypeSetup"}, {"TariffSetup", "Tariffs"},
            {"Reports", "Form1"}, {"Statistics", "Statistics"}, {QStringLiteral("\u00c2bout"), "About"},
            {"Register", "Pin_Number"}};
        for (const auto& [item, window] : items) {
            QAction* a = nullptr;
            for (QAction* t : w->menuBar()->actions())
                for (QAction* i : t->menu()->actions())
                    if (i->objectName() == item)
                        a = i;
            QVERIFY2(a, qPrintable(item));
            a->trigger();
            bool found = false;
            for (QWidget* t : QApplication::topLevelWidgets())
                found = found || (t->objectName() == window && t->isVisible());
            QVERIFY2(found, qPrintable(window));
        }
        // A second click brings up the same window, not a fresh one.
        QWidget* first = windows().find<PortSet>();
        // PortSet is still open from the loop above, so the same address means the window was
        // brought up again.
        w->toolbarButtonClick(QStringLiteral("SetPort"));
        QCOMPARE(windows().find<PortSet>(), first);
    }

    void helpEntriesSendOneF1AfterTheClick()
    {
        Tallicor* w = started();
        QVERIFY(w);
        F1Spy spy;
        // Installed on the application, the filter sees the press whichever widget has the focus.
        qApp->installEventFilter(&spy);
        w->toolbarButtonClick(QStringLiteral("Help"));
        QCOMPARE(spy.presses, 0); // posted: handled after the click
        QCoreApplication::processEvents();
        QCOMPARE(spy.presses, 1);
        for (QAction* t : w->menuBar()->actions())
            for (QAction* i : t->menu()->actions())
                if (i->objectName() == QLatin1String("Help"))
                    i->trigger();
        QCoreApplication::processEvents();
        QCOMPARE(spy.presses, 2);
        qApp->removeEventFilter(&spy);
    }

    void maximiseAndMinimise()
    {
        Tallicor* w = started();
        QVERIFY(w);
        // Without a notification area the window is already showing after the start. Hiding it
        // gives both cases the same beginning, so that it is Maximise that makes it visible.
        w->hide();
        QAction *max = w->findChild<QAction*>(QStringLiteral("Maximise")), *min = w->findChild<QAction*>(QStringLiteral("Minimise"));
        QVERIFY(max && min);
        max->trigger();
        QVERIFY(w->isVisible());
        QVERIFY(!w->isMinimized());
        max->trigger();
        QVERIFY(w->isVisible());
        // Minimise hides the window altogether instead of leaving it minimised.
        min->trigger();
        QVERIFY(!w->isVisible());
        QVERIFY(w->Timer1()->isActive()); // hiding never stops the monitor
        QVERIFY(w->trayIcon()->isAdded());
    }

    void licenceAtStart_data()
    {
        QTest::addColumn<QVariant>("newInstall");
        QTest::addColumn<bool>("shown");
        // Only -1 counts as true. Null and 1 are taken as not new, so neither brings up Form4.
        QTest::newRow("true") << QVariant(-1) << true;
        QTest::newRow("false") << QVariant(0) << false;
        QTest::newRow("null") << QVariant() << false;
        QTest::newRow("1 is not true") << QVariant(1) << false;
    }
    void licenceAtStart()
    {
        QFETCH(QVariant, newInstall);
        QFETCH(bool, shown);
        QVERIFY(m_db->exec(QStringLiteral("UPDATE System SET \"New Install\" = ?"), {newInstall}));
        Tallicor* w = started();
        QVERIFY(w);
        QCOMPARE(windows().find<Form4>() != nullptr && windows().find<Form4>()->isVisible(), shown);
        // The trace is compared whole, so a start-up step that is added, dropped or moved has to
        // be changed here too. "Activate" comes between "Initialize" and "started" when the window
        // shows itself.
        QStringList order{"InCall", "tray", "hide", "tasklist", "chdir", "instance", "SetUpHelp", "sources", "Initialize"};
        // With no notification area to reach it from, the window shows itself at the end.
        if (!TrayIcon::isAvailable())
            order.append(QStringLiteral("Activate"));
        order.append(QStringLiteral("started"));
        QCOMPARE(w->startupTrace(), order);
    }

    void activationRefreshesAndAsksForTheName_data()
    {
        QTest::addColumn<QVariant>("name");
        QTest::addColumn<bool>("asks");
        // Empty text and null are separate cases: the first makes the program ask for the name,
        // the second does not.
        QTest::newRow("empty text") << QVariant(QString(QLatin1String(""))) << true;
        QTest::newRow("null") << QVariant() << false;
        QTest::newRow("a name") << QVariant(QStringLiteral("Ann")) << false;
    }
    void activationRefreshesAndAsksForTheName()
    {
        QFETCH(QVariant, name);
        QFETCH(bool, asks);
        QVERIFY(m_db->exec(QStringLiteral("UPDATE System SET \"New Install\" = 0, \"Registered Name\" = ?"), {name}));
        Tallicor* w = started();
        QVERIFY(w);
        QCoreApplication::processEvents(); // any activation of the start-up's own showing
        w->hide();
        // The start-up's own activation may already have opened Pin_Number. It is removed so that
        // finding one later proves the next activation opened it, and the count is taken after
        // this for the same reason.
        windows().destroyAll();
        const int before = int(w->startupTrace().count(QStringLiteral("Activate")));
        // A row stored by someone else meanwhile is seen after the activation's refresh.
        QVERIFY(m_db->exec(QStringLiteral("UPDATE System SET PortNumber = 3")));
        w->findChild<QAction*>(QStringLiteral("Maximise"))->trigger();
        QCOMPARE(int(w->startupTrace().count(QStringLiteral("Activate"))), before + 1);
        QCOMPARE(w->SystemDat()->field(QStringLiteral("PortNumber")).toInt(), 3);
        QCOMPARE(windows().find<Pin_Number>() != nullptr, asks);
        // Moving to the owner's name window and back is another activation.
        if (asks) {
            // The window system reports activation in its own time, so these checks run the event
            // loop and try again until they hold or time out.
            QTRY_VERIFY(QApplication::activeWindow() == windows().find<Pin_Number>());
            w->activateWindow();
            QTRY_COMPARE(int(w->startupTrace().count(QStringLiteral("Activate"))), before + 2);
        }
    }

    // The window manager may draw a close box anyway; it puts the window away as "M&inimise"
    // does, and the program goes on.
    void titleBarCloseHidesTheWindow()
    {
        Tallicor* w = started();
        QVERIFY(w);
        w->findChild<QAction*>(QStringLiteral("Maximise"))->trigger();
        QVERIFY(w->isVisible());
        QCloseEvent fromTitleBar;
        // The spontaneous mark tells a close that came from the window system from one the program
        // asked for. With it the window hides and refuses the close; without it, as in w->close()
        // below, the close is accepted.
        QSpontaneKeyEvent::setSpontaneous(&fromTitleBar);
        // Delivered as the platform delivers it; sendEvent() would clear the spontaneous mark.
        qApp->notify(w, &fromTitleBar);
        QVERIFY(!fromTitleBar.isAccepted());
        QVERIFY(!w->isVisible());
        QVERIFY(w->trayIcon()->isAdded());
        QVERIFY(w->Timer1()->isActive());
        w->findChild<QAction*>(QStringLiteral("Maximise"))->trigger();
        QVERIFY(w->isVisible());
        // Hiding leaves the data sources open, whereas Quit closes them, as quitRemovesTheIcon()
        // checks.
        QVERIFY(w->SystemDat()->isOpen());
        // A close the program asks for itself (the application quitting) still goes through.
        QVERIFY(w->close());
        QVERIFY(!w->isVisible());
    }

    // Quit ends the program's work but does not delete the window, which m_w still owns, so its
    // icon and its source can be asked afterwards.
    void quitRemovesTheIcon()
    {
        Tallicor* w = started();
        QVERIFY(w);
        w->findChild<QAction*>(QStringLiteral("mnuMain"))->trigger();
        QVERIFY(!w->trayIcon()->isAdded());
        QVERIFY(!w->SystemDat()->isOpen());
    }

    // Each tick of a call the New call dialog shows the contact's tariff and the cost so far.
    void theNewCallDialogShowsTheRunningCost()
    {
        // The probe library and its two files must be in the program's folder before the start.
        // The .ini chooses a simulated line, and the .line file holds that line's state, here
        // "up".
        QVERIFY(QFile::copy(QStringLiteral(PELLWICK_LIBRARY), m_db->dir() + QStringLiteral("/libPellwickMon.so")));
        for (const auto& [name, text] : {std::pair{"/PellwickMon.ini", "line=simulated\n"}, std::pair{"/PellwickMon.line", "up\n"}}) {
            QFile f(m_db->dir() + QLatin1String(name));
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(text) > 0);
        }
        QVERIFY(m_db->addContact(QStringLiteral("Ann"), QStringLiteral("2"), 0));
        QVERIFY(m_db->exec(QStringLiteral("INSERT INTO \"Tariff\" VALUES ('Flat', 0, 0, 0, 0)")));
        // No clock is set in the options, so the test runs at whatever hour it is. The rate
        // therefore has to hold all day, which "All" with 00:00 to 00:00 stands for.
        QVERIFY(m_db->exec(QStringLiteral("INSERT INTO \"Tariff Rate\" (\"Tariff\", \"Days\", \"From\", \"To\", "
                                          "\"Unit Seconds\", \"Per Unit\") VALUES ('Flat', 'All', '00:00', '00:00', 60, 0.1)")));
        QVERIFY(m_db->exec(QStringLiteral("INSERT INTO \"Contact Tariff\" VALUES ('Ann', 'Flat')")));
        Tallicor* w = started();
        QVERIFY(w);
        MessageBox::takeRecorded();
        w->onTimer1(); // the line is up: a call starts, and the dialog asks whom it is to
        QCOMPARE(w->state().InCall, VbTrue);
        NewCall* dialog = windows().find<NewCall>();
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(dialog->choice().name, QStringLiteral("Ann"));
        // The call has just begun and already costs 0.10: the first 60-second unit is charged
        // whole at 0.1 as soon as it starts.
        QCOMPARE(dialog->TariffInfo()->text(), QStringLiteral("Tariff: Flat \u2014 Cost so far: 0.10"));
    }

    // Each tick shows the boxes from the start of their text, whatever moved the cursor or
    // changed the text since; a box left as the tick set it is not set again.
    void everyTickShowsTheBoxesFromTheirStart()
    {
        Tallicor* w = started();
        QVERIFY(w);
        MessageBox::takeRecorded();
        w->onTimer1();
        QLineEdit* port = w->Text4();
        const QString shown = port->text();
        QVERIFY(!shown.isEmpty());
        QCOMPARE(port->cursorPosition(), 0);
        // The spy counts changes of the text, so zero after the next tick means the box was left
        // alone.
        QSignalSpy set(port, &QLineEdit::textChanged);
        w->onTimer1();
        QCOMPARE(set.count(), 0);

        port->setCursorPosition(int(shown.size()));
        w->onTimer1();
        QCOMPARE(port->cursorPosition(), 0);
        // setText() puts the cursor behind the new text, at 1 for a single character, so the tick
        // has both text and cursor to put right.
        port->setText(QStringLiteral("9"));
        QCOMPARE(port->cursorPosition(), 1);
        w->onTimer1();
        QCOMPARE(port->text(), shown);
        QCOMPARE(port->cursorPosition(), 0);
        // This text begins with the right one and is one character longer, as 20 is to 2, so a
        // tick that compared just the beginning would leave it standing.
        port->setText(shown + QStringLiteral("0"));
        w->onTimer1();
        QCOMPARE(port->text(), shown);
        QCOMPARE(port->cursorPosition(), 0);
        // Forgets the changes made by the edits above, so that the last tick is counted alone.
        set.clear();
        w->onTimer1();
        QCOMPARE(set.count(), 0);
    }

    // The probe library answers from a settings file it cannot follow; the window tells that
    // once, in the program's title, and the monitor goes on ticking.
    void probeSettingsProblemIsTold()
    {
        QVERIFY(QFile::copy(QStringLiteral(PELLWICK_LIBRARY), m_db->dir() + QStringLiteral("/libPellwickMon.so")));
        QFile ini(m_db->dir() + QStringLiteral("/PellwickMon.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        QVERIFY(ini.write("line=modem\nport1=" + m_db->dir().toUtf8() + "/no-such-port\n") > 0);
        ini.close();
        Tallicor* w = started();
        QVERIFY(w);
        // Messages of the start-up are thrown away, so the count of one below belongs to the tick.
        MessageBox::takeRecorded();
        w->onTimer1();
        const QStringList told = MessageBox::takeRecorded();
        QCOMPARE(told.size(), 1);
        QVERIFY2(told[0].startsWith(QStringLiteral("Tallicor: The line probe's settings file")), qPrintable(told[0]));
        QVERIFY2(told[0].contains(QStringLiteral("\"line=modem\" (line 1) is neither line=serial nor line=simulated")),
                 qPrintable(told[0]));
        // The settings are still wrong on the second tick, but the user has been told and hears
        // nothing more. No call is taken to have started either.
        w->onTimer1();
        QVERIFY(MessageBox::takeRecorded().isEmpty());
        QCOMPARE(w->state().InCall, VbFalse);
    }
};

// The class with Q_OBJECT is defined in this .cpp, so the code moc generates for it is included at
// the end, after the definition it needs.
TALLICOR_TEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
