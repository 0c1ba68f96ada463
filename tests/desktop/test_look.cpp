// Every window of the program on a desktop set up as people set theirs: a real window manager
// (openbox) and notification area (trayer), and a platform theme (qt6ct) giving a dark Fusion
// palette and a large font of its own, at the scale and on the screen ctest names. Under it: each
// text reads on its own background; the fixed-layout windows keep the program's font and cut none
// of their captions; no window cuts off a control at its edge; every window, framed by the window
// manager, lies on the screen above the panel; a fixed window tells the window manager it cannot be
// resized or maximised, and gets no resize handle; and the toolbar's pictures are drawn at the
// screen's density. Under a light palette the colours the program chose as pairs read too. With
// TALLICOR_LOOK_SHOTS naming a folder, a screenshot of the whole screen is kept there for each
// window.
#include "DesktopSession.h"

#include "ReportFixture.h"
#include "RunReport.h"

#include "gui/app/Tallicor.h"
#include "gui/common/MessageBox.h"
#include "gui/common/ProgramWindows.h"
#include "gui/common/Twips.h"
#include "gui/common/WindowRegistry.h"
#include "gui/db/InfoCall.h"
#include "gui/db/Pin_Number.h"
#include "gui/db/PortSet.h"
#include "gui/db/TypeSetup.h"
#include "gui/info/About.h"
#include "gui/info/Form4.h"
#include "gui/info/HelpViewer.h"
#include "gui/monitor/NewCall.h"
#include "gui/reports/Form1.h"
#include "gui/reports/Form2.h"
#include "gui/reports/Form3.h"
#include "gui/reports/ReportPreview.h"
#include "gui/reports/RunProgress.h"
#include "gui/stats/Statistics.h"
#include "info/HelpFile.h"
#include "support/WindowChecks.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QProcess>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>
#include <functional>
#include <optional>
#include <string>

using namespace tallicor;
using namespace reportfixture;

namespace {

std::string& skipReason()
{
    static std::string reason;
    return reason;
}

// The desktop's font, as its theme sets it: larger and wider than the program's.
const QString kDesktopFont = QStringLiteral("DejaVu Sans");
constexpr int kDesktopPoints = 12;

using Opener = std::function<QWidget*()>;

// The colour a control's text is drawn on: a box's own base, a button's face, else the ground
// of the nearest control (or window) that fills its own.
QColor groundOf(const QWidget* w)
{
    const QPalette::ColorGroup g = w->isEnabled() ? QPalette::Active : QPalette::Disabled;
    if (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractScrollArea*>(w))
        return w->palette().color(g, QPalette::Base);
    if (qobject_cast<const QPushButton*>(w) || qobject_cast<const QToolButton*>(w))
        return w->palette().color(g, QPalette::Button);
    // A style sheet's background is drawn by the style, from the palette it sets.
    if (w->styleSheet().contains(QLatin1String("background")))
        return w->palette().color(g, w->backgroundRole());
    for (const QWidget* x = w; x; x = x->parentWidget()) {
        if (x->autoFillBackground() || x->isWindow())
            return x->palette().color(g, x->backgroundRole());
    }
    return w->palette().color(g, QPalette::Window);
}

QColor inkOf(const QWidget* w)
{
    const QPalette::ColorGroup g = w->isEnabled() ? QPalette::Active : QPalette::Disabled;
    // A list's rows are drawn in its text colour, on its base.
    if (qobject_cast<const QAbstractItemView*>(w))
        return w->palette().color(g, QPalette::Text);
    return w->palette().color(g, w->foregroundRole());
}

// The controls that show a text of their own.
QList<QWidget*> textControls(QWidget* window)
{
    QList<QWidget*> out;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisible() || w->isWindow())
            continue;
        auto* list = qobject_cast<QAbstractItemView*>(w);
        const bool hasText = !windowchecks::shownText(w).isEmpty() || qobject_cast<QLineEdit*>(w)
                             || (list && list->model() && list->model()->rowCount() > 0);
        if (hasText && (qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w)
                        || qobject_cast<QGroupBox*>(w) || list))
            out.append(w);
    }
    return out;
}

QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(10000);
    return QString::fromLatin1(p.readAllStandardOutput());
}

// A window as the window manager placed and framed it, in the display's own pixels.
struct Placed
{
    QRect frame;     // the whole window, title bar and border included
    QPoint client;   // where its client area is
    QMargins extent; // how far the frame reaches beyond the client area on each side
};

// None until the window manager manages the window (it then sets the window's state and its
// frame's extents).
std::optional<Placed> managedFrame(WId window)
{
    const QString props = run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window),
                                                         QStringLiteral("WM_STATE"), QStringLiteral("_NET_FRAME_EXTENTS")});
    const QRegularExpressionMatch extents =
        QRegularExpression(QStringLiteral("_NET_FRAME_EXTENTS\\(CARDINAL\\) = (\\d+), (\\d+), (\\d+), (\\d+)")).match(props);
    if (!props.contains(QLatin1String("window state: Normal")) || !extents.hasMatch())
        return std::nullopt;
    const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)});
    const auto field = [&](const char* name) {
        return QRegularExpression(QStringLiteral("%1: +(-?\\d+)").arg(QLatin1String(name))).match(info).captured(1).toInt();
    };
    const int left = extents.captured(1).toInt(), right = extents.captured(2).toInt();
    const int top = extents.captured(3).toInt(), bottom = extents.captured(4).toInt();
    const QPoint client(field("Absolute upper-left X"), field("Absolute upper-left Y"));
    return Placed{QRect(client.x() - left, client.y() - top, field("Width") + left + right,
                        field("Height") + top + bottom),
                  client, QMargins(left, top, right, bottom)};
}

// The room the window manager leaves windows (the screen less its panels), in display pixels.
QRect workArea()
{
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)"))
            .match(run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_WORKAREA")}));
    return QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
}

QString describe(const QWidget* w, const QColor& ink, const QColor& ground)
{
    return QStringLiteral("%1 \"%2\" in %3: %4 on %5, %6:1")
        .arg(w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName(),
             windowchecks::shownText(w).left(30), w->window()->objectName(), ink.name(), ground.name())
        .arg(contrastRatio(ink, ground), 0, 'f', 2);
}

} // namespace

class TestLook : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<Tallicor> m_main;
    std::unique_ptr<reports::RunProgress> m_progress; // the progress window of a report being made
    QMap<QString, Opener> m_windows;
    QPalette m_desktopPalette;

    QString m_problem; // why open() gave no window

    QWidget* open(const QString& name)
    {
        QWidget* w = m_windows.value(name)();
        if (!w) {
            m_problem = name + QStringLiteral(" could not be opened");
            return nullptr;
        }
        w->show();
        w->raise();
        w->activateWindow();
        if (!QTest::qWaitForWindowExposed(w, 10000)) {
            m_problem = name + QStringLiteral(" was not exposed");
            return nullptr;
        }
        // Managed and framed by the window manager, and where it placed it as the toolkit knows.
        const auto placed = [w] {
            const std::optional<Placed> x = managedFrame(w->winId());
            QCoreApplication::processEvents();
            const qreal ratio = w->devicePixelRatioF();
            return x && qAbs(w->geometry().left() * ratio - x->client.x()) <= ratio
                   && qAbs(w->geometry().top() * ratio - x->client.y()) <= ratio;
        };
        if (!QTest::qWaitFor(placed, 10000)) {
            m_problem = name + QStringLiteral(" was not framed by the window manager");
            return nullptr;
        }
        QCoreApplication::processEvents();
        return w;
    }

    void screenshot(const QString& name)
    {
        const QString dir = qEnvironmentVariable("TALLICOR_LOOK_SHOTS");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        // Painted and on screen before the picture is taken.
        QTest::qWait(300);
        QProcess::execute(QStringLiteral("import"),
                          {QStringLiteral("-window"), QStringLiteral("root"),
                           QStringLiteral("%1/%2-%3.png").arg(dir, qEnvironmentVariable("TALLICOR_LOOK_NAME"), name)});
    }

    static QStringList allWindows()
    {
        return {QStringLiteral("Tallicor"),  QStringLiteral("NewCall"),    QStringLiteral("InfoCall"),
                QStringLiteral("TypeSetup"), QStringLiteral("PortSet"),    QStringLiteral("Pin_Number"),
                QStringLiteral("Form1"),     QStringLiteral("Form2"),      QStringLiteral("Form3"),
                QStringLiteral("About"),     QStringLiteral("Form4"),      QStringLiteral("HelpViewer"),
                QStringLiteral("Statistics"), QStringLiteral("ReportPreview"), QStringLiteral("reportProgress")};
    }
    static void windowRows()
    {
        QTest::addColumn<QString>("window");
        for (const QString& w : allWindows())
            QTest::newRow(qPrintable(w)) << w;
    }

private slots:
    void initTestCase()
    {
        if (!skipReason().empty())
            QSKIP(skipReason().c_str());
        // The desktop's theme is in force: its font and its dark palette reached the toolkit.
        const QFont general = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        QCOMPARE(general.family(), kDesktopFont);
        QCOMPARE(general.pointSize(), kDesktopPoints);
        m_desktopPalette = QApplication::palette();
        QVERIFY2(m_desktopPalette.color(QPalette::Window).lightnessF() < 0.4,
                 qPrintable(m_desktopPalette.color(QPalette::Window).name()));
        // Fusion, through the theme's own proxy of it.
        const QString style = QApplication::style()->name().toLower();
        QVERIFY2(style == QLatin1String("fusion") || style == QLatin1String("qt6ct-style"), qPrintable(style));

        MessageBox::setRecording(true);
        m_windows = {
            {QStringLiteral("Tallicor"), [this]() -> QWidget* { return m_main.get(); }},
            {QStringLiteral("NewCall"), [] { return windows().window<NewCall>(); }},
            {QStringLiteral("InfoCall"), [] { return windows().window<InfoCall>(); }},
            {QStringLiteral("TypeSetup"), [] { return windows().window<TypeSetup>(); }},
            {QStringLiteral("PortSet"), [] { return windows().window<PortSet>(); }},
            {QStringLiteral("Pin_Number"), [] { return windows().window<Pin_Number>(); }},
            {QStringLiteral("Form1"), [] { return windows().window<Form1>(); }},
            {QStringLiteral("Form2"), [] { return windows().window<Form2>(); }},
            {QStringLiteral("Form3"), [] { return windows().window<Form3>(); }},
            {QStringLiteral("About"), [] { return windows().window<About>(); }},
            {QStringLiteral("Form4"), [] { return windows().window<Form4>(); }},
            {QStringLiteral("HelpViewer"), [] {
                 auto* v = windows().window<HelpViewer>();
                 v->showContents();
                 return v;
             }},
            {QStringLiteral("Statistics"), [] { return windows().window<Statistics>(); }},
            {QStringLiteral("ReportPreview"), []() -> QWidget* {
                 Form1* f1 = windows().window<Form1>();
                 f1->OutputList()->setEditText(QStringLiteral("Window"));
                 if (!reportfixture::runReport(f1))
                     return nullptr;
                 // The preview comes once its first page is laid out, after the run's end is told.
                 QTest::qWaitFor([] { return reportfixture::openPreview() != nullptr; }, 10000);
                 return reportfixture::openPreview();
             }},
            // A report a quarter made: its progress window comes once the work has lasted a
            // while, as it does in the report window.
            {QStringLiteral("reportProgress"), [this]() -> QWidget* {
                 m_progress = std::make_unique<reports::RunProgress>(
                     m_main.get(), QStringLiteral("Making the report \"Calls by Date\"..."),
                     reports::RunProgress::Source{[] { return qint64(250); }, [] { return qint64(1000); }, [] {}});
                 const auto shown = [this] {
                     auto* d = m_main->findChild<QProgressDialog*>(QStringLiteral("reportProgress"));
                     return d && d->isVisible();
                 };
                 if (!QTest::qWaitFor(shown, 10000))
                     return nullptr;
                 return m_main->findChild<QProgressDialog*>(QStringLiteral("reportProgress"));
             }},
        };
    }
    void init()
    {
        QApplication::setPalette(m_desktopPalette);
        m_db = std::make_unique<TestDatabase>();
        QVERIFY(m_db->isValid());
        QVERIFY(fillSmallLog(*m_db));
        QVERIFY(m_db->exec(QStringLiteral("UPDATE System SET \"Registered Name\" = ?"), {QStringLiteral("Pat Owner")}));
        for (const char* t : {"ocxmdb.rpt", "All by Date.rpt", "All by Name.rpt", "All by Call Type.rpt"})
            QVERIFY(QFile::copy(bundledTemplate(QLatin1String(t)), m_db->dir() + QLatin1Char('/') + QLatin1String(t)));
        Form1::setProgramDirectory(m_db->dir());
        Tallicor::Options o;
        o.programDir = m_db->dir();
        o.lockPath = m_db->dir() + QStringLiteral("/test.lock");
        m_main = std::make_unique<Tallicor>(o);
        QCOMPARE(m_main->start(), Tallicor::StartResult::Running);
        m_main->Timer1()->stop();
        // The shipped help file (start-up names the one beside the program).
        setHelpFilePath(bundledTemplate(QString::fromLatin1(kHelpFileName)));
    }
    void cleanup()
    {
        m_progress.reset();
        windows().destroyAll();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<reports::ReportPreview*>(w))
                delete w;
        m_main.reset();
        Form1::setProgramDirectory(QString());
        m_db.reset();
        MessageBox::takeRecorded();
    }

    // Under the desktop's dark palette no text is lost on its ground: white on the yellow or
    // cyan the program fixes, or black on the dark desktop.
    void textsReadUnderTheDarkPalette_data() { windowRows(); }
    void textsReadUnderTheDarkPalette()
    {
        QFETCH(QString, window);
        QWidget* w = open(window);
        QVERIFY2(w, qPrintable(m_problem));
        screenshot(QStringLiteral("dark-") + window);
        QStringList poor;
        const QList<QWidget*> controls = textControls(w);
        QVERIFY(!controls.isEmpty());
        for (QWidget* c : controls) {
            // A control the desktop greys out is in the desktop's colours, which the program
            // leaves alone (as the accessibility guidelines leave inactive controls out).
            if (!c->isEnabled() && !c->testAttribute(Qt::WA_SetPalette))
                continue;
            const QColor ink = inkOf(c), ground = groundOf(c);
            if (contrastRatio(ink, ground) < 4.5)
                poor.append(describe(c, ink, ground));
        }
        // A document's own colours (the help's headings, tips and table heads) read on its page.
        for (QTextEdit* page : w->findChildren<QTextEdit*>()) {
            const QColor base = page->palette().color(QPalette::Base);
            for (QTextBlock b = page->document()->begin(); b.isValid(); b = b.next()) {
                const QColor blockGround = b.blockFormat().hasProperty(QTextFormat::BackgroundBrush)
                                               ? b.blockFormat().background().color()
                                               : base;
                for (auto it = b.begin(); !it.atEnd(); ++it) {
                    const QTextCharFormat f = it.fragment().charFormat();
                    if (it.fragment().text().trimmed().isEmpty())
                        continue;
                    const QColor ink = f.hasProperty(QTextFormat::ForegroundBrush) ? f.foreground().color()
                                                                                  : page->palette().color(QPalette::Text);
                    const QColor ground = f.hasProperty(QTextFormat::BackgroundBrush) ? f.background().color()
                                                                                     : blockGround;
                    if (contrastRatio(ink, ground) < 4.5)
                        poor.append(QStringLiteral("\"%1\" in %2: %3 on %4")
                                        .arg(it.fragment().text().left(30), page->objectName(), ink.name(), ground.name()));
                }
            }
        }
        QVERIFY2(poor.isEmpty(), qPrintable(poor.join(QLatin1Char('\n'))));
    }

    // Under a light palette too, wherever the program chose both the ground and the text.
    void chosenPairsReadUnderALightPalette_data() { windowRows(); }
    void chosenPairsReadUnderALightPalette()
    {
        QFETCH(QString, window);
        QApplication::setPalette(QApplication::style()->standardPalette());
        QWidget* w = open(window);
        QVERIFY2(w, qPrintable(m_problem));
        screenshot(QStringLiteral("light-") + window);
        QStringList poor;
        for (QWidget* c : textControls(w)) {
            if (!c->testAttribute(Qt::WA_SetPalette) || !(c->autoFillBackground() || qobject_cast<QLineEdit*>(c)))
                continue;
            const QColor ink = inkOf(c), ground = groundOf(c);
            if (contrastRatio(ink, ground) < 4.5)
                poor.append(describe(c, ink, ground));
        }
        QVERIFY2(poor.isEmpty(), qPrintable(poor.join(QLatin1Char('\n'))));
    }

    // The desktop's larger font does not reach the fixed layouts: each keeps the program's own,
    // and every caption fits its control.
    void fixedLayoutsKeepTheirFont_data()
    {
        QTest::addColumn<QString>("window");
        for (const char* w : {"Tallicor", "NewCall", "InfoCall", "TypeSetup", "PortSet", "Pin_Number", "Form1", "Form2",
                              "Form3", "About", "Form4"})
            QTest::newRow(w) << w;
    }
    void fixedLayoutsKeepTheirFont()
    {
        QFETCH(QString, window);
        QWidget* w = open(window);
        QVERIFY2(w, qPrintable(m_problem));
        QVERIFY(w->font().family() != kDesktopFont);
        QCOMPARE(QApplication::font(), tableFont(QStringLiteral("MS Sans Serif"), 8.25));
        // What the window shows: controls it keeps out of sight (hidden, or wholly below its
        // client area as the layout places them) are left out.
        QStringList problems;
        for (const QString& p : windowchecks::layoutProblems(w)) {
            const QString name = p.section(QLatin1Char(' '), 0, 0).section(QLatin1Char('\''), 0, 0);
            QWidget* c = w->findChild<QWidget*>(name);
            const bool unseen = c && (!c->isVisibleTo(w) || !c->parentWidget()->rect().intersects(c->geometry()));
            if (!unseen)
                problems.append(p);
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    // Framed by the window manager, every window lies wholly on the screen, above the panel.
    void windowsLieOnTheScreen_data() { windowRows(); }
    void windowsLieOnTheScreen()
    {
        QFETCH(QString, window);
        QWidget* w = open(window);
        QVERIFY2(w, qPrintable(m_problem));
        // In the display's own pixels, as the window manager reckons them: no rounding between.
        const std::optional<Placed> x = managedFrame(w->winId());
        QVERIFY(x);
        const QRect room = workArea();
        QVERIFY(!room.isEmpty());
        // The panel keeps its strip along the bottom of the screen.
        const int screenHeight = qRound(w->screen()->geometry().height() * w->devicePixelRatioF());
        QVERIFY2(room.bottom() + 1 <= screenHeight - 32, qPrintable(QString::number(room.bottom())));
        QVERIFY2(room.contains(x->frame),
                 qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 in the room of %6,%7 %8x%9 (display pixels)")
                                .arg(window)
                                .arg(x->frame.x())
                                .arg(x->frame.y())
                                .arg(x->frame.width())
                                .arg(x->frame.height())
                                .arg(room.x())
                                .arg(room.y())
                                .arg(room.width())
                                .arg(room.height())));
        // What a window is for stays in it: no button is cut off by the window's size (one in a
        // scrolled area is reached by scrolling).
        for (QAbstractButton* b : w->findChildren<QAbstractButton*>()) {
            if (!b->isVisible() || b->window() != w)
                continue;
            bool scrolled = false;
            for (QWidget* p = b->parentWidget(); p && p != w; p = p->parentWidget())
                scrolled = scrolled || qobject_cast<QAbstractScrollArea*>(p);
            const QRect at(b->mapTo(w, QPoint(0, 0)), b->size());
            // A fixed layout may place a control wholly below its client area, never to be seen.
            const bool placedOutOfSight = w->minimumSize() == w->maximumSize() && !w->rect().intersects(at);
            if (!scrolled && !placedOutOfSight)
                QVERIFY2(w->rect().contains(at), qPrintable(b->objectName()));
        }
    }

    // A window of a fixed size cannot be maximised, and the window is what says so, in every
    // way a window manager reads: its size hints fix it (least = most = its size), its Motif hints
    // offer no maximise button or function (nor a minimise one where the window has none), and
    // the window manager, having read them, offers no maximise action for it (and no resize).
    void fixedWindowsCannotBeMaximised_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<bool>("minimise");
        for (const char* w : {"NewCall", "InfoCall", "TypeSetup", "PortSet", "Pin_Number", "Form1", "Form2", "Form3",
                              "About", "reportProgress"})
            QTest::newRow(w) << w << false;
        QTest::newRow("Form4") << "Form4" << true;
    }
    void fixedWindowsCannotBeMaximised()
    {
        QFETCH(QString, window);
        QFETCH(bool, minimise);
        QWidget* w = open(window);
        QVERIFY2(w, qPrintable(m_problem));
        QCOMPARE(w->minimumSize(), w->maximumSize());
        const QString id = QString::number(w->winId());
        const QString hints = run(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("WM_NORMAL_HINTS")});
        const QSize pixels = w->size() * w->devicePixelRatioF();
        const QString size = QStringLiteral("%1 by %2").arg(pixels.width()).arg(pixels.height());
        QVERIFY2(hints.contains(QStringLiteral("program specified minimum size: ") + size), qPrintable(hints));
        QVERIFY2(hints.contains(QStringLiteral("program specified maximum size: ") + size), qPrintable(hints));

        // flags, functions, decorations: the functions' and the decorations' bits as Motif
        // numbers them.
        const QRegularExpressionMatch motif =
            QRegularExpression(QStringLiteral("_MOTIF_WM_HINTS\\(_MOTIF_WM_HINTS\\) = 0x([0-9a-f]+), 0x([0-9a-f]+), 0x([0-9a-f]+)"))
                .match(run(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_MOTIF_WM_HINTS")}));
        QVERIFY(motif.hasMatch());
        const uint flags = motif.captured(1).toUInt(nullptr, 16), functions = motif.captured(2).toUInt(nullptr, 16),
                   decorations = motif.captured(3).toUInt(nullptr, 16);
        enum : uint { FlagFunctions = 1, FlagDecorations = 2 };
        enum : uint { FunctionAll = 1, FunctionMinimise = 8, FunctionMaximise = 16, FunctionClose = 32 };
        enum : uint { DecorAll = 1, DecorResizeHandle = 4, DecorTitle = 8, DecorMinimise = 32, DecorMaximise = 64 };
        QCOMPARE(flags & (FlagFunctions | FlagDecorations), uint(FlagFunctions | FlagDecorations));
        QCOMPARE(functions & (FunctionAll | FunctionMaximise), 0u);
        QCOMPARE(decorations & (DecorAll | DecorMaximise), 0u);
        QVERIFY(decorations & DecorTitle);
        QCOMPARE(bool(functions & FunctionClose), bool(w->windowFlags() & Qt::WindowCloseButtonHint));
        QCOMPARE(bool(functions & FunctionMinimise), minimise);
        QCOMPARE(bool(decorations & DecorMinimise), minimise);

        const QString actions =
            run(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_ALLOWED_ACTIONS")});
        // The window manager has looked at the window: it names what may be done with it.
        QVERIFY2(actions.contains(QLatin1String("_NET_WM_ACTION_CLOSE")), qPrintable(actions));
        QVERIFY2(!actions.contains(QLatin1String("MAXIMIZE")), qPrintable(actions));
        QVERIFY2(!actions.contains(QLatin1String("_NET_WM_ACTION_RESIZE")), qPrintable(actions));
        // So it draws no resize handle below the window: the frame's bottom is its border, as
        // thin as its sides.
        const std::optional<Placed> x = managedFrame(w->winId());
        QVERIFY(x);
        QCOMPARE(x->extent.bottom(), x->extent.left());
        QCOMPARE(x->extent.bottom(), x->extent.right());
    }

    // No control is cut off by its window's edge, or by the control it lies in: a cut one
    // leaves a strip of itself along the window's bottom or right edge.
    void noControlIsCutOff_data() { windowRows(); }
    void noControlIsCutOff()
    {
        QFETCH(QString, window);
        QWidget* w = open(window);
        QVERIFY2(w, qPrintable(m_problem));
        const QStringList cut = windowchecks::cutControls(w);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
    }

    // The toolbar's pictures are drawn for the screen's pixels, not enlarged from 32.
    void toolbarPicturesAtTheScreensDensity()
    {
        QWidget* w = open(QStringLiteral("Tallicor"));
        QVERIFY(w);
        const qreal ratio = w->devicePixelRatioF();
        QCOMPARE(ratio, qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toDouble());
        const QList<QAction*> actions = m_main->Toolbar1()->actions();
        QCOMPARE(actions.size(), 6);
        for (QAction* a : actions) {
            const QPixmap shown = a->icon().pixmap(m_main->Toolbar1()->iconSize(), ratio);
            QCOMPARE(shown.size(), m_main->Toolbar1()->iconSize() * ratio);
            // A picture drawn at that size has the sizes it needs among its own.
            QVERIFY(a->icon().availableSizes().contains(m_main->Toolbar1()->iconSize() * ratio));
        }
    }
};

int main(int argc, char** argv)
{
    DesktopSession session;
    const QByteArray screen = qgetenv("TALLICOR_LOOK_SCREEN");
    if (!screen.isEmpty())
        session.setScreenSize(screen.toStdString());
    // The desktop's settings: qt6ct with a dark Fusion scheme and a font of its own.
    const QString config = QDir::tempPath() + QStringLiteral("/tallicor-look-%1").arg(QCoreApplication::applicationPid());
    QDir().mkpath(config + QStringLiteral("/qt6ct"));
    {
        QFile conf(config + QStringLiteral("/qt6ct/qt6ct.conf"));
        if (conf.open(QIODevice::WriteOnly | QIODevice::Truncate))
            conf.write(QStringLiteral("[Appearance]\ncustom_palette=true\ncolor_scheme_path=/usr/share/qt6ct/colors/"
                                      "darker.conf\nstyle=Fusion\n\n[Fonts]\ngeneral=\"%1,%2,-1,5,400,0,0,0,0,0,0,0,0,"
                                      "0,0,1\"\nfixed=\"DejaVu Sans Mono,%2,-1,5,400,0,0,0,0,0,0,0,0,0,0,1\"\n")
                           .arg(kDesktopFont)
                           .arg(kDesktopPoints)
                           .toUtf8());
    }
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
    if (!QFile::exists(QStringLiteral("/usr/share/qt6ct/colors/darker.conf")))
        skipReason() = "qt6ct is not installed (package qt6ct)";
    else if (!(session.startDisplay() && session.startWindowManager() && session.startTray() && session.startBus()))
        skipReason() = "no desktop session here: " + session.problem();
    if (!skipReason().empty())
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    else
        qputenv("QT_QPA_PLATFORMTHEME", QByteArray("qt6ct"));
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    // As the program sets itself up at its start.
    applyProgramFonts();
    setUpProgramWindows(&app);
    // The theme applies its settings once the event loop runs, as it does in the program.
    QCoreApplication::processEvents();
    TestLook tc;
    QTEST_SET_MAIN_SOURCE_PATH
    const int result = QTest::qExec(&tc, argc, argv);
    QDir(config).removeRecursively();
    return result;
}

#include "test_look.moc"
