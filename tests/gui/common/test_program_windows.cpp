// What every window of the program shares, set up once on the application: the program's
// icon where a window brings none of its own, and Enter pressing the focused button. Each
// window of the program is opened in turn; and the report window's destination list answers
// the arrow keys while it is closed.
#include "ReportFixture.h"
#include "RunReport.h"

#include "gui/app/Tallicor.h"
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
#include "support/TestMain.h"
#include "support/WindowChecks.h"
#include "gui/common/Icons.h"
#include "gui/common/MessageBox.h"
#include "gui/common/ProgramWindows.h"
#include "gui/common/WindowRegistry.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTimerEvent>
#include <QToolButton>
#include <functional>

using namespace tallicor;
using namespace reportfixture;

namespace {

// The program's windows, each opened as the program opens it.
using Opener = std::function<QWidget*()>;

QImage picture(const QIcon& icon)
{
    return icon.pixmap(16).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Writes down the events the program's filter passes it, and ends those of one type.
class EventRecorder : public QObject
{
public:
    EventRecorder(QString name, QStringList* log, QEvent::Type ends = QEvent::None)
        : m_name(std::move(name))
        , m_log(log)
        , m_ends(ends)
    {
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched->objectName() == QLatin1String("watched"))
            m_log->append(m_name + QLatin1Char(':') + QString::number(int(event->type())));
        return event->type() == m_ends;
    }

private:
    QString m_name;
    QStringList* m_log;
    QEvent::Type m_ends;
};

} // namespace

class TestProgramWindows : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<Tallicor> m_main;
    QMap<QString, Opener> m_windows;

    QWidget* open(const QString& name)
    {
        QWidget* w = m_windows.value(name)();
        if (!w)
            return nullptr;
        w->show();
        w->activateWindow();
        return QTest::qWaitForWindowActive(w) ? w : nullptr;
    }

private slots:
    void initTestCase()
    {
        MessageBox::setRecording(true);
        setUpProgramWindows(qApp);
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
            {QStringLiteral("HelpViewer"), [] { return windows().window<HelpViewer>(); }},
            {QStringLiteral("ReportPreview"), []() -> QWidget* {
                 // The preview, as a report to the window opens it.
                 Form1* f1 = windows().window<Form1>();
                 f1->OutputList()->setEditText(QStringLiteral("Window"));
                 // The run is made off the window's thread: the preview comes once it is over.
                 if (!reportfixture::runReport(f1))
                     return nullptr;
                 return reportfixture::openPreview();
             }},
        };
    }
    void init()
    {
        m_db = std::make_unique<TestDatabase>();
        QVERIFY(m_db->isValid());
        QVERIFY(fillSmallLog(*m_db));
        for (const char* t : {"ocxmdb.rpt", "All by Date.rpt", "All by Name.rpt", "All by Call Type.rpt"})
            QVERIFY(QFile::copy(bundledTemplate(QLatin1String(t)), m_db->dir() + QLatin1Char('/') + QLatin1String(t)));
        Form1::setProgramDirectory(m_db->dir());
        Tallicor::Options o;
        o.programDir = m_db->dir();
        o.lockPath = m_db->dir() + QStringLiteral("/test.lock");
        m_main = std::make_unique<Tallicor>(o);
        QCOMPARE(m_main->start(), Tallicor::StartResult::Running);
        m_main->Timer1()->stop();
    }
    void cleanup()
    {
        windows().destroyAll();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<reports::ReportPreview*>(w))
                delete w;
        m_main.reset();
        Form1::setProgramDirectory(QString());
        m_db.reset();
        MessageBox::takeRecorded();
    }

    void programEventsReachTheFiltersOfTheirTypes()
    {
        QStringList log;
        QObject watched;
        watched.setObjectName(QStringLiteral("watched"));
        auto keys = std::make_unique<EventRecorder>(QStringLiteral("keys"), &log);
        auto shows = std::make_unique<EventRecorder>(QStringLiteral("shows"), &log, QEvent::Show);
        auto later = std::make_unique<EventRecorder>(QStringLiteral("later"), &log);
        filterProgramEvents(keys.get(), {QEvent::KeyPress, QEvent::Show});
        filterProgramEvents(shows.get(), {QEvent::Show});
        filterProgramEvents(later.get(), {QEvent::KeyPress});
        // Real events of each type: the program's own filters are asked about them as well.
        const auto send = [&](QEvent::Type type) {
            if (type == QEvent::KeyPress) {
                QKeyEvent event(type, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
                return QCoreApplication::sendEvent(&watched, &event);
            }
            QEvent event(type);
            return QCoreApplication::sendEvent(&watched, &event);
        };
        const QString key = QString::number(int(QEvent::KeyPress));
        const QString show = QString::number(int(QEvent::Show));

        // A timer's event, or any of a type nobody named, reaches none of them.
        QTimerEvent timer(1);
        QCoreApplication::sendEvent(&watched, &timer);
        send(QEvent::Hide);
        QCOMPARE(log, QStringList());
        // The last registered first; a filter that ends the event ends it for those before it.
        send(QEvent::KeyPress);
        QCOMPARE(log, (QStringList{QStringLiteral("later:") + key, QStringLiteral("keys:") + key}));
        log.clear();
        send(QEvent::Show);
        QCOMPARE(log, QStringList{QStringLiteral("shows:") + show});
        log.clear();
        // Registered again, a filter is asked about its new types only; one destroyed or
        // stopped is asked no more.
        filterProgramEvents(shows.get(), {QEvent::KeyPress});
        later.reset();
        send(QEvent::Show);
        QCOMPARE(log, QStringList{QStringLiteral("keys:") + show});
        log.clear();
        send(QEvent::KeyPress);
        QCOMPARE(log, (QStringList{QStringLiteral("shows:") + key, QStringLiteral("keys:") + key}));
        log.clear();
        stopFilteringProgramEvents(shows.get());
        stopFilteringProgramEvents(keys.get());
        send(QEvent::KeyPress);
        send(QEvent::Show);
        QCOMPARE(log, QStringList());
    }

    void everyWindowCarriesAnIcon_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<bool>("programIcon");
        // The licence agreement, About, the help viewer and the preview have none of their own.
        for (const char* w : {"Tallicor", "Form4", "About", "HelpViewer", "ReportPreview"})
            QTest::newRow(w) << w << true;
        for (const char* w : {"NewCall", "InfoCall", "TypeSetup", "PortSet", "Pin_Number", "Form1", "Form2", "Form3"})
            QTest::newRow(w) << w << false;
    }
    void everyWindowCarriesAnIcon()
    {
        QFETCH(QString, window);
        QFETCH(bool, programIcon);
        QWidget* w = open(window);
        QVERIFY(w);
        QVERIFY(!w->windowIcon().isNull());
        if (programIcon)
            QCOMPARE(picture(w->windowIcon()), picture(icons::wristWatch()));
        // The platform window is given it too, which is what the window manager shows.
        QVERIFY(w->windowHandle() && !w->windowHandle()->icon().isNull());
    }

    void enterPressesTheFocusedButton_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("button");
        QTest::newRow("main window") << "Tallicor" << "Command1";
        QTest::newRow("main window's toolbar") << "Tallicor" << "About";
        QTest::newRow("New Call") << "NewCall" << "Command1";
        QTest::newRow("Call Information") << "InfoCall" << "Command1";
        QTest::newRow("Type of Call") << "TypeSetup" << "Command1";
        QTest::newRow("Port Settings") << "PortSet" << "Command1";
        QTest::newRow("Registered Name") << "Pin_Number" << "Command1";
        QTest::newRow("Reports: Print Report") << "Form1" << "Print_Report";
        QTest::newRow("Reports: Close") << "Form1" << "Command1";
        QTest::newRow("Printer Options") << "Form2" << "Command2";
        QTest::newRow("File Options") << "Form3" << "Command1";
        QTest::newRow("About") << "About" << "Close";
        QTest::newRow("licence agreement") << "Form4" << "Command1";
        QTest::newRow("help viewer") << "HelpViewer" << "Contents";
        QTest::newRow("preview") << "ReportPreview" << "close";
    }
    void enterPressesTheFocusedButton()
    {
        QFETCH(QString, window);
        QFETCH(QString, button);
        QWidget* w = open(window);
        QVERIFY(w);
        auto* b = w->findChild<QAbstractButton*>(button);
        QVERIFY2(b, qPrintable(button));
        b->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), b);
        QSignalSpy clicked(b, &QAbstractButton::clicked);
        QTest::keyClick(b, Qt::Key_Return);
        QCOMPARE(clicked.size(), 1);
        // The keypad's Enter too, once more where the button is still there to take it.
        if (b->isVisible() && QApplication::focusWidget() == b) {
            QTest::keyClick(b, Qt::Key_Enter, Qt::KeypadModifier);
            QCOMPARE(clicked.size(), 2);
        }
    }

    // Enter leaves what is not a push button to its own handling, and a key held down presses
    // once.
    void enterElsewhere()
    {
        QWidget* w = open(QStringLiteral("Form1"));
        QVERIFY(w);
        auto* close = w->findChild<QPushButton*>(QStringLiteral("Command1"));
        QSignalSpy clicked(close, &QAbstractButton::clicked);
        // In a text box, and with a modifier, Enter presses nothing.
        Form1* f1 = windows().find<Form1>();
        f1->reportname()->lineEdit()->setFocus();
        QTest::keyClick(f1->reportname()->lineEdit(), Qt::Key_Return);
        close->setFocus();
        QTest::keyClick(close, Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(clicked.size(), 0);
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(close, &repeat);
        QCOMPARE(clicked.size(), 0);
        QCOMPARE(QApplication::focusWidget(), close);
        QTest::keyClick(close, Qt::Key_Return);
        QCOMPARE(clicked.size(), 1);

        // Nor are a check box and an option button: Enter leaves them as they are.
        QWidget* calls = open(QStringLiteral("InfoCall"));
        QVERIFY(calls);
        auto* box = calls->findChild<QCheckBox*>();
        QVERIFY(box);
        box->setFocus();
        const bool checked = box->isChecked();
        QTest::keyClick(box, Qt::Key_Return);
        QCOMPARE(box->isChecked(), checked);
        QWidget* ports = open(QStringLiteral("PortSet"));
        QVERIFY(ports);
        auto* option = ports->findChild<QRadioButton*>();
        QVERIFY(option);
        option->setFocus();
        QSignalSpy chosen(option, &QAbstractButton::clicked);
        QTest::keyClick(option, Qt::Key_Return);
        QCOMPARE(chosen.size(), 0);
    }

    // No window shows a strip of a control its edge cuts off.
    void noWindowCutsAControl_data()
    {
        QTest::addColumn<QString>("window");
        for (auto it = m_windows.cbegin(); it != m_windows.cend(); ++it)
            QTest::newRow(qPrintable(it.key())) << it.key();
    }
    void noWindowCutsAControl()
    {
        QFETCH(QString, window);
        QWidget* w = open(window);
        QVERIFY(w);
        const QStringList cut = windowchecks::cutControls(w);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
    }

    // The check finds a control cut by the window's bottom or right edge, or by the box it lies
    // in, and leaves alone one wholly out of sight, one hidden and one in a scrolled area.
    void cutControlsAreFound()
    {
        QWidget window;
        window.setFixedSize(200, 100);
        const auto button = [](QWidget* parent, const char* name, const QRect& at) {
            auto* b = new QPushButton(QStringLiteral("B"), parent);
            b->setObjectName(QLatin1String(name));
            b->setGeometry(at);
            return b;
        };
        button(&window, "inside", QRect(10, 10, 80, 20));
        button(&window, "byTheBottom", QRect(10, 98, 80, 20));
        button(&window, "byTheRight", QRect(150, 40, 80, 20));
        button(&window, "outOfSight", QRect(10, 120, 80, 20));
        button(&window, "hidden", QRect(100, 90, 80, 20))->hide();
        auto* box = new QWidget(&window);
        box->setGeometry(100, 5, 60, 30);
        button(box, "byItsBox", QRect(30, 5, 50, 20));
        auto* scrolled = new QScrollArea(&window);
        scrolled->setGeometry(10, 40, 100, 50);
        auto* content = new QWidget;
        content->resize(300, 300);
        button(content, "scrolledAway", QRect(80, 30, 80, 20));
        scrolled->setWidget(content);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QStringList cut;
        for (const QString& c : windowchecks::cutControls(&window))
            cut.append(c.section(QLatin1Char(' '), 0, 0));
        cut.sort();
        QCOMPARE(cut, (QStringList{QStringLiteral("byItsBox"), QStringLiteral("byTheBottom"), QStringLiteral("byTheRight")}));
    }

    // Closed, the destination list moves through its entries with the arrow keys, and each
    // entry it comes to acts as if picked.
    void destinationListAnswersTheArrowKeys()
    {
        QWidget* w = open(QStringLiteral("Form1"));
        QVERIFY(w);
        QComboBox* list = windows().find<Form1>()->OutputList();
        list->setFocus();
        QCOMPARE(list->currentText(), QStringLiteral("Window"));
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentText(), QStringLiteral("Printer"));
        QTRY_VERIFY(windows().find<Form2>() && windows().find<Form2>()->isVisible());
        windows().find<Form2>()->hide();
        open(QStringLiteral("Form1"));
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentText(), QStringLiteral("File"));
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentText(), QStringLiteral("File")); // the last stays
        QTest::keyClick(list, Qt::Key_Up);
        QTest::keyClick(list, Qt::Key_Up);
        QCOMPARE(list->currentText(), QStringLiteral("Window"));
        QVERIFY(!list->view()->isVisible());
    }
};

TALLICOR_TEST_MAIN(TestProgramWindows)
#include "test_program_windows.moc"
