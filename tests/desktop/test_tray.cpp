// The tray icon in a real XEmbed notification area: a display and trayer of the test's own,
// the real pointer moved and clicked with xdotool. The program runs in this process, its line
// and clock injected, so that the tip, the menu and the windows can be read directly.
#include "DesktopTestMain.h"
#include "XWindows.h"

#include "gui/app/Tallicor.h"
#include "gui/app/TrayIcon.h"
#include "db/Values.h"
#include "monitor/MonitorFakes.h"
#include "support/TestDatabase.h"
#include "gui/common/MessageBox.h"
#include "gui/common/WindowRegistry.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QProcess>
#include <QTimer>
#include <QToolTip>
#include <QtTest>
#include <memory>

using namespace tallicor;
using namespace tallicor::test;

namespace {

void xdotool(const QStringList& args)
{
    QProcess::execute(QStringLiteral("xdotool"), args);
}

void moveTo(const QPoint& p)
{
    xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
}

void click(const QPoint& p, int button, int times = 1)
{
    moveTo(p);
    xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(times), QStringLiteral("--delay"),
             QStringLiteral("80"), QString::number(button)});
}

// The toolkit's window of the icon (QSystemTrayIconSys), once it exists.
QWidget* iconWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("QSystemTrayIconSys") && w->isVisible())
            return w;
    return nullptr;
}

// The icon on the screen, where it lies within trayer's window; else an empty rectangle.
QRect dockedIcon()
{
    QWidget* icon = iconWindow();
    if (!icon)
        return QRect();
    QRect tray;
    for (const QRect& r : xwindows::found({QStringLiteral("--class"), QStringLiteral("trayer")}))
        if (r.width() * r.height() > tray.width() * tray.height())
            tray = r;
    const QRect r = xwindows::geometry(icon->winId());
    return !tray.isEmpty() && tray.contains(r) ? r : QRect();
}

} // namespace

class TestTray : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<TestDatabase> m_db;
    FakeClock m_clock;
    FakeProbe m_probe;
    std::unique_ptr<Tallicor> m_w;

    QRect m_icon;
    QPoint iconCentre() const { return m_icon.center(); }
    void tick(qint16 line)
    {
        m_probe.answer = line;
        m_w->onTimer1();
        m_clock.advance(1);
    }
    // The tip shown on hovering over the icon, after moving away so that it is shown afresh.
    QString hoveredTip()
    {
        moveTo(QPoint(10, 10));
        if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000))
            return QStringLiteral("(the tip stays)");
        moveTo(iconCentre());
        // The toolkit asks for a tip once the pointer rests after moving over the icon.
        QTest::qWait(100);
        moveTo(iconCentre() + QPoint(1, 1));
        if (!QTest::qWaitFor([] { return QToolTip::isVisible(); }, 10000))
            return QStringLiteral("(no tip shown)");
        return QToolTip::text();
    }

private slots:
    void initTestCase()
    {
        if (!desktopSkipReason().empty())
            QSKIP(desktopSkipReason().c_str());
        MessageBox::setRecording(true);
    }
    void init()
    {
        m_db = std::make_unique<TestDatabase>();
        QVERIFY(m_db->isValid());
        QVERIFY(m_db->exec(QStringLiteral("UPDATE System SET \"New Install\" = 0, \"Registered Name\" = 'Owner'")));
        Tallicor::Options o;
        o.programDir = m_db->dir();
        o.lockPath = m_db->dir() + QStringLiteral("/test.lock");
        o.clock = &m_clock;
        o.probe = &m_probe;
        m_w = std::make_unique<Tallicor>(o);
        QCOMPARE(m_w->start(), Tallicor::StartResult::Running);
        // The test ticks itself.
        m_w->Timer1()->stop();
        QTRY_VERIFY_WITH_TIMEOUT(!(m_icon = dockedIcon()).isEmpty(), 10000);
    }
    void cleanup()
    {
        m_w.reset();
        windows().destroyAll();
        m_db.reset();
        QVERIFY(MessageBox::takeRecorded().isEmpty());
    }

    void startsHiddenWithTheIconDocked()
    {
        // Docked, as init found; nothing else of the program is on the screen.
        QVERIFY(TrayIcon::isAvailable());
        QTest::qWait(300);
        for (QWidget* w : QApplication::topLevelWidgets())
            QVERIFY2(!w->isVisible() || w == iconWindow(), qPrintable(w->objectName()));
        QVERIFY(!m_w->isVisible());
        QVERIFY(!m_w->startupTrace().contains(QStringLiteral("Activate")));
    }

    void tipFollowsTheLine()
    {
        QCOMPARE(hoveredTip(), QStringLiteral("Tallicor"));
        tick(VbFalse);
        tick(VbFalse);
        QCOMPARE(hoveredTip(), QStringLiteral("Not Connected"));
        // A call: the tip tells its length from the tick after it was first seen.
        tick(VbTrue);
        tick(VbTrue);
        QCOMPARE(hoveredTip(), QStringLiteral("Connected For:  00:00"));
        tick(VbFalse);
        tick(VbFalse);
        QCOMPARE(hoveredTip(), QStringLiteral("Not Connected"));
        windows().destroyAll();
    }

    // A single click does nothing; a double click shows the main window.
    void doubleClickShowsTheWindow()
    {
        click(iconCentre(), 1);
        QTest::qWait(700);
        QVERIFY(!m_w->isVisible());
        click(iconCentre(), 1, 2);
        QTRY_VERIFY_WITH_TIMEOUT(m_w->isVisible(), 5000);
        QVERIFY(m_w->startupTrace().contains(QStringLiteral("Activate")));
    }

    // The right button pops up the "&Main" menu; there a right click chooses nothing and the
    // left button chooses the item.
    void rightButtonMenuLeftButtonChooses()
    {
        m_w->findChild<QAction*>(QStringLiteral("Maximise"))->trigger();
        QTRY_VERIFY(m_w->isVisible());
        QMenu* menu = m_w->mainMenu();
        QAction* minimise = m_w->findChild<QAction*>(QStringLiteral("Minimise"));
        QVERIFY(minimise);

        // The menu's own event loop runs while it is open: the steps run from a timer there.
        int stage = 0;
        bool openAfterRightClick = false, shownAfterRightClick = false;
        QElapsedTimer since;
        QTimer steps;
        steps.setInterval(100);
        connect(&steps, &QTimer::timeout, this, [&] {
            const QPoint item = menu->mapToGlobal(menu->actionGeometry(minimise).center());
            if (stage == 0 && QApplication::activePopupWidget() == menu && m_w->trayIcon()->isMenuOpen()) {
                click(item, 3);
                since.start();
                stage = 1;
            } else if (stage == 1 && since.elapsed() > 700) {
                openAfterRightClick = menu->isVisible();
                shownAfterRightClick = m_w->isVisible();
                click(item, 1);
                stage = 2;
            }
        });
        steps.start();
        click(iconCentre(), 3);
        QTRY_VERIFY_WITH_TIMEOUT(stage == 2 && !m_w->trayIcon()->isMenuOpen(), 15000);
        steps.stop();
        QVERIFY(openAfterRightClick);
        QVERIFY(shownAfterRightClick);
        QTRY_VERIFY(!menu->isVisible());
        QVERIFY(!m_w->isVisible()); // "M&inimise" was chosen by the left button
    }
};

// The session comes first: the toolkit connects to its display as the application starts.
TALLICOR_DESKTOP_TEST_MAIN(TestTray, &DesktopSession::startDisplay, &DesktopSession::startTray)
#include "test_tray.moc"
