// The report window "Reports" and its dialogs "Printer Options" and "Print To File Settings":
// layout, lists, tab order, the destination list's Click, the report run's steps, Accept,
// Reset and Modify, and what Close and the close box keep.
#include "ReportFixture.h"
#include "RunReport.h"
#include "gui/common/Icons.h"
#include "gui/common/MessageBox.h"
#include "gui/common/WindowRegistry.h"
#include "gui/reports/Form1.h"
#include "gui/reports/Form2.h"
#include "gui/reports/Form3.h"
#include "reports/ReportOutput.h"
#include "gui/reports/ReportPreview.h"
#include "support/TestMain.h"

#include <QApplication>
#include <QComboBox>
#include <QScopeGuard>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include "support/WindowChecks.h"

using namespace tallicor;
using windowchecks::twipsRect;
using windowchecks::closeBox;
using namespace reportfixture;
using tallicor::reports::ReportPages;
using tallicor::reports::ReportEngine;
using tallicor::reports::ReportPreview;

namespace {

// Returns the items in list order, so a comparison with the expected list also catches a wrong
// order or a doubled entry, not just a missing one.
QStringList entries(const QComboBox* c)
{
    QStringList out;
    for (int i = 0; i < c->count(); ++i)
        out.append(c->itemText(i));
    return out;
}

// Picks an entry from the list as the user does with the mouse: it becomes the box's text and
// the box's Click is raised.
void pick(QComboBox* c, const QString& text)
{
    // The match is exact and case-sensitive, so "printer" does not find "Printer". A text that is
    // not in the list gives -1, which the next check turns into a failure naming the text.
    const int i = c->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // A failed check here leaves only this helper. The failure is recorded, but the calling test
    // goes on with the box unchanged.
    QVERIFY2(i >= 0, qPrintable(text));
    // Setting the index from code changes the shown text without raising activated, which Qt keeps
    // for choices made by the user. The signal is therefore emitted by hand, and it also goes out
    // when the entry picked was already the current one.
    c->setCurrentIndex(i);
    emit c->activated(i);
    // What the Click shows comes once the list's pop-up has closed, in the next turn of events.
    QCoreApplication::processEvents();
}

// Types into a drop-down box the way the keyboard does, ending with Enter and leaving the box.
void type(QComboBox* c, const QString& text)
{
    // The box needs the focus first so that clearing it later is a real leaving of the box. Enter
    // and the loss of focus are the moments when an editable box settles its typed text, so both
    // are played through here.
    c->setFocus();
    // With the old text selected, the first key replaces it. Otherwise the typed letters would be
    // mixed into what the box already held, such as "Window".
    c->lineEdit()->selectAll();
    QTest::keyClicks(c->lineEdit(), text);
    QTest::keyClick(c->lineEdit(), Qt::Key_Return);
    c->clearFocus();
    QCoreApplication::processEvents();
}

// Follows Qt's focus ring from the given widget and collects the controls that the Tab key would
// reach, at most count of them. The first widget is taken without being tested. What comes after
// the count is not looked at, so a caller sees only the start of the order when the window has
// more controls.
QList<QWidget*> tabChain(QWidget* window, QWidget* first, int count)
{
    QList<QWidget*> out{first};
    QWidget* w = first;
    while (out.size() < count) {
        w = w->nextInFocusChain();
        // The focus chain is a closed ring. If it comes back to the start before enough controls
        // are found, the walk ends with a shorter list, and the caller's comparison fails instead
        // of the loop running forever.
        if (w == first)
            break;
        // The ring also holds widgets that are no tab stops of the form: inner parts of composite
        // controls, labels without tab focus, and widgets belonging to other windows. Unnamed ones
        // and Qt's own, whose names begin with "qt_", are left out too.
        if (w->window() == window && (w->focusPolicy() & Qt::TabFocus) && !w->objectName().isEmpty()
            && !w->objectName().startsWith(QLatin1String("qt_")))
            out.append(w);
    }
    return out;
}

// Turns the widgets into their object names, so that a failed comparison of the tab order prints
// readable names rather than addresses.
QStringList names(const QList<QWidget*>& ws)
{
    QStringList out;
    for (QWidget* w : ws)
        out.append(w->objectName());
    return out;
}

} // namespace

// Qt Test runs the private slots in the order declared, feeds each test from the _data slot of the
// same name where there is one, and calls init and cleanup round every row. A row therefore starts
// with its own database and new windows. The recorded messages and reportOutput() live outside the
// windows, so init has to clear them or one row's accepted settings would reach the next.
class TestReportWindows : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void layout_data();
    void layout();
    void frames_data();
    void frames();
    void listsAfterLoad_data();
    void listsAfterLoad();
    void tabOrderAndFirstFocus();

    void destinationClick_data();
    void destinationClick();
    void typingRaisesNoClick();

    void runSteps_data();
    void runSteps();
    void directoryAndFileNames_data();
    void directoryAndFileNames();
    void dateTest_data();
    void dateTest();
    void runsEachReportToTheWindow_data();
    void runsEachReportToTheWindow();
    void runsToAFileWithTheAcceptedSettings();
    void failedRunShowsTheEnginesTextAndStartsAgain();
    void closeKeepsTextsAndSettings();
    void closeBoxStartsAfresh();

    void form2AcceptAndReset();
    void form3AcceptAndModify_data();
    void form3AcceptAndModify();
    void form3Browse();
    void form3EndingFollowsTheType();
    void form3ReopensWithItsChoices();
    void closeBoxesAcceptNothing();

private:
    // Made in init and dropped in cleanup. The tests use its directory to build the expected paths
    // of the database and the templates, and add calls to it before a run.
    std::unique_ptr<TestDatabase> m_db;
};

void TestReportWindows::initTestCase()
{
    // Messages are recorded for the whole run of the class, so that the tests can fetch their
    // texts with takeRecorded and compare them.
    MessageBox::setRecording(true);
    // No printer: the printer destination fails in the engine, as it would on a machine without one.
    qputenv("CUPS_SERVER", QByteArray("127.0.0.1:9"));
    // These two variables can name a default printer. Left over from the developer's shell, they
    // could spoil the rows of runSteps that expect "There is no default printer".
    qunsetenv("PRINTER");
    qunsetenv("LPDEST");
}

void TestReportWindows::init()
{
    // The result is dropped on purpose: taking the messages empties the record, so one left by a
    // test that stopped early is not counted in this one.
    MessageBox::takeRecorded();
    // Puts copies, file name and file type back to unset. Unset is a state of its own, different
    // from an empty name or type 0, and several tests check for it.
    reportOutput() = ReportOutput{};
    m_db = std::make_unique<TestDatabase>();
    // When a check in init fails, Qt Test does not run the test function for that row, so no test
    // works on a half-filled database.
    QVERIFY(fillSmallLog(*m_db));
    // The program's directory holds the database and the four templates.
    QVERIFY(useAsProgramDirectory(*m_db));
}

void TestReportWindows::cleanup()
{
    // The windows go first, while the database that their reports read still exists. Only then is
    // it released.
    closeReportWindows();
    m_db.reset();
}

// One row per control, with position and size in twips. A twip is 1/1440 inch, so at 96 dots per
// inch 15 twips make one pixel, and a button of 1815 by 495 twips is 121 by 33 pixels.
void TestReportWindows::layout_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<QString>("text");

    // The row's tag is window and control joined, such as "Form2.Command1". The window has to be
    // part of it because names like Label1, Label2 and Command1 occur on more than one form.
    const auto row = [](const char* w, const char* n, const char* k, QRect r, const QString& t) {
        QTest::newRow(qPrintable(QStringLiteral("%1.%2").arg(QLatin1String(w), QLatin1String(n)))) << w << n << k << r << t;
    };
    row("Form1", "Label1", "QLabel", twipsRect(2160, 120, 1815, 495), "Reports");
    row("Form1", "Label3", "QLabel", twipsRect(120, 840, 1695, 255), "Report Name");
    row("Form1", "reportname", "QComboBox", twipsRect(1800, 840, 3735, 315), "Calls by Date");
    row("Form1", "Label2", "QLabel", twipsRect(120, 1320, 1695, 255), "Print Destination");
    row("Form1", "OutputList", "QComboBox", twipsRect(1800, 1320, 3735, 315), "Window");
    row("Form1", "Label4", "QLabel", twipsRect(1800, 1800, 1215, 255), "Year");
    row("Form1", "Label9", "QLabel", twipsRect(3000, 1800, 1455, 255), "Month");
    row("Form1", "Label8", "QLabel", twipsRect(4440, 1800, 1095, 255), "Day");
    row("Form1", "Label5", "QLabel", twipsRect(120, 2160, 1335, 255), "Dates");
    row("Form1", "Label6", "QLabel", twipsRect(960, 2160, 735, 255), "From:");
    row("Form1", "FromYear", "QComboBox", twipsRect(1800, 2160, 1215, 315), "1996");
    row("Form1", "FromMonth", "QComboBox", twipsRect(3000, 2160, 1455, 315), "01");
    row("Form1", "FromDay", "QComboBox", twipsRect(4440, 2160, 1095, 315), "01");
    row("Form1", "Label7", "QLabel", twipsRect(960, 2640, 855, 255), "To:");
    // The to-year starts at the current year, so the expected text is worked out when the rows are
    // built instead of being written down.
    row("Form1", "YearTo", "QComboBox", twipsRect(1800, 2640, 1215, 315), QString::number(QDate::currentDate().year()));
    row("Form1", "MonthTo", "QComboBox", twipsRect(3000, 2640, 1455, 315), "12");
    row("Form1", "DayTo", "QComboBox", twipsRect(4440, 2640, 1095, 315), "31");
    row("Form1", "Print_Report", "QPushButton", twipsRect(1080, 3240, 1815, 495), "Print Report");
    row("Form1", "Command1", "QPushButton", twipsRect(2880, 3240, 1815, 495), "Close");
    row("Form2", "Label2", "QLabel", twipsRect(360, 480, 4815, 255), "Please enter the number of copies you wish to print :");
    row("Form2", "Num_Copies", "QLineEdit", twipsRect(5400, 480, 495, 375), "1");
    row("Form2", "Command1", "QPushButton", twipsRect(360, 1080, 2415, 255), "Accept Number of Copies");
    row("Form2", "Command2", "QPushButton", twipsRect(3600, 1080, 2655, 255), "Reset Number of Copies");
    row("Form3", "Label2", "QLabel", twipsRect(120, 240, 3855, 255), "Select the output type :");
    row("Form3", "OutputFileType", "QComboBox", twipsRect(4200, 240, 3735, 315), "Comma Separated");
    row("Form3", "Label1", "QLabel", twipsRect(120, 1080, 3855, 255), "Enter output file name  ( including path ) :");
    // The expected name is asked from the form. It ends in .txt although the type shown beside it
    // is Comma Separated: the ending changes with a change of type, not when the form loads, as
    // the "untouched" row of form3AcceptAndModify_data shows.
    row("Form3", "OutputFileName", "QLineEdit", twipsRect(4200, 1080, 3735, 285), Form3::defaultFileName());
    row("Form3", "Command1", "QPushButton", twipsRect(480, 2040, 2895, 375), "Accept Settings");
    row("Form3", "Command2", "QPushButton", twipsRect(4080, 2040, 3255, 375), "Modify Settings");
}

void TestReportWindows::layout()
{
    QFETCH(QString, window);
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QRect, rect);
    QFETCH(QString, text);
    // The casts give the three branches of the conditional one common type, QWidget*. This test
    // does not ask for the form to be shown, so texts, fonts and geometry must already be in place
    // once the registry hands it over.
    QWidget* w = window == QLatin1String("Form1") ? static_cast<QWidget*>(windows().window<Form1>())
        : window == QLatin1String("Form2")        ? static_cast<QWidget*>(windows().window<Form2>())
                                                  : static_cast<QWidget*>(windows().window<Form3>());
    QWidget* c = w->findChild<QWidget*>(name);
    QVERIFY2(c, qPrintable(name));
    // The test is by class name and also accepts classes derived from the named one, so a control
    // may be a subclass of QComboBox or QLabel.
    QVERIFY(c->inherits(qPrintable(kind)));
    QCOMPARE(c->geometry(), rect);
    // Each kind of control keeps its text behind a different call. A control of some other kind
    // would leave this empty and fail, since every row expects a text.
    QString shown;
    if (auto* l = qobject_cast<QLabel*>(c))
        shown = l->text();
    else if (auto* b = qobject_cast<QPushButton*>(c))
        shown = b->text();
    else if (auto* e = qobject_cast<QLineEdit*>(c))
        shown = e->text();
    else if (auto* cb = qobject_cast<QComboBox*>(c))
        shown = cb->currentText();
    QCOMPARE(shown, text);
    QVERIFY(c->font().bold());
    // QFont::family gives the family that was asked for, not the one the system found in its
    // place, so this holds on machines without the font too.
    QCOMPARE(c->font().family(), QStringLiteral("MS Sans Serif"));
    // The heading "Reports" on Form1 is the one control with the larger size. Form2 and Form3 have
    // controls named Label1 or Label2 as well, which is why the window is part of the condition.
    const double points = window == QLatin1String("Form1") && name == QLatin1String("Label1") ? 13.5 : 8.25;
    QCOMPARE(c->font().pointSizeF(), points);
}

void TestReportWindows::frames_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QSize>("client");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<int>("helpTopic");
    // The window's position goes through twipsRect with a zero size, just to convert the point
    // with the same rule as the sizes.
    QTest::newRow("Form1") << "Form1" << "Reports" << twipsRect(0, 0, 5655, 3870).size() << twipsRect(1950, 1680, 0, 0).topLeft() << 40;
    QTest::newRow("Form2") << "Form2" << "Printer Options" << twipsRect(0, 0, 6765, 1770).size() << twipsRect(1095, 1485, 0, 0).topLeft()
                           << 50;
    QTest::newRow("Form3") << "Form3" << "Print To File Settings" << twipsRect(0, 0, 8070, 2880).size()
                           << twipsRect(1095, 1485, 0, 0).topLeft() << 60;
}

void TestReportWindows::frames()
{
    QFETCH(QString, window);
    QFETCH(QString, caption);
    QFETCH(QSize, client);
    QFETCH(QPoint, at);
    QFETCH(int, helpTopic);
    // Unlike layout, this test shows the forms, because position and visibility are settled only
    // when a window is shown.
    QWidget* w = window == QLatin1String("Form1") ? static_cast<QWidget*>(tallicor::windows().show<Form1>())
        : window == QLatin1String("Form2")        ? static_cast<QWidget*>(tallicor::windows().show<Form2>())
                                                  : static_cast<QWidget*>(tallicor::windows().show<Form3>());
    QCOMPARE(w->objectName(), window);
    QCOMPARE(w->windowTitle(), caption);
    QCOMPARE(w->size(), client);
    // Smallest and largest size both equal to the present size make the window one that the user
    // cannot resize.
    QCOMPARE(w->minimumSize(), client);
    QCOMPARE(w->maximumSize(), client);
    QCOMPARE(w->pos(), at);
    QCOMPARE(w->property("helpTopic").toInt(), helpTopic);
    // The program's icon.
    QCOMPARE(w->windowIcon().pixmap(32).toImage(), icons::wristWatch().pixmap(32).toImage());
    QVERIFY(!(w->windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(w->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(w->windowFlags() & Qt::WindowCloseButtonHint);
    // Closing through the close box destroys the form, so the next showing makes a new one with
    // its starting values. The forms' own buttons hide it instead and keep the object;
    // closeKeepsTextsAndSettings and closeBoxStartsAfresh check the two ways.
    QVERIFY(w->testAttribute(Qt::WA_DeleteOnClose));
    // Shown without blocking its caller.
    QCOMPARE(w->windowModality(), Qt::NonModal);
    QVERIFY(w->isVisible());
}

// Gives the full contents and the starting text of each box on the report window. The day list
// runs to 31 whatever the month, so a choice like 2002/02/30 is possible and has to be caught by
// the date test when the report runs.
void TestReportWindows::listsAfterLoad_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("text");
    QStringList months, days;
    // Months and days are padded to two digits, 1 becoming "01". This matters beyond the look,
    // since the box's text goes into the selection formula as it stands, for example
    // Date(1996,01,01).
    for (int i = 1; i <= 12; ++i)
        months.append(QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0')));
    for (int i = 1; i <= 31; ++i)
        days.append(QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0')));
    // 1996 to this year, the to-year starting at this year.
    QStringList years;
    for (int y = 1996; y <= QDate::currentDate().year(); ++y)
        years.append(QString::number(y));
    QTest::newRow("OutputList") << "OutputList" << QStringList{"Window", "Printer", "File"} << "Window";
    QTest::newRow("reportname") << "reportname" << QStringList{"Calls by Date", "Calls by Name", "Calls by Call Type", "Calls by Month", "Data by Month"}
                                << "Calls by Date";
    QTest::newRow("FromYear") << "FromYear" << years << "1996";
    QTest::newRow("FromMonth") << "FromMonth" << months << "01";
    QTest::newRow("FromDay") << "FromDay" << days << "01";
    QTest::newRow("YearTo") << "YearTo" << years << years.last();
    QTest::newRow("MonthTo") << "MonthTo" << months << "12";
    QTest::newRow("DayTo") << "DayTo" << days << "31";
}

void TestReportWindows::listsAfterLoad()
{
    QFETCH(QString, box);
    QFETCH(QStringList, items);
    QFETCH(QString, text);
    auto* c = windows().window<Form1>()->findChild<QComboBox*>(box);
    QVERIFY(c);
    QCOMPARE(entries(c), items);
    QCOMPARE(c->currentText(), text);
    // A drop-down combo: any text may be typed.
    QVERIFY(c->isEditable());
}

void TestReportWindows::tabOrderAndFirstFocus()
{
    Form1* f1 = windows().show<Form1>();
    // focusWidget gives the child that holds the focus within its own window, so this check does
    // not need the window to be active on the desktop.
    QCOMPARE(f1->focusWidget(), f1->OutputList());
    // The order differs from the layout on the window: it begins with the destination, then the
    // print button, and only then the report name. The from-date goes year, month, day, while the
    // to-date goes day, month, year.
    QCOMPARE(names(tabChain(f1, f1->OutputList(), 10)),
             (QStringList{"OutputList", "Print_Report", "reportname", "FromYear", "FromMonth", "FromDay", "DayTo", "MonthTo",
                          "YearTo", "Command1"}));
    Form2* f2 = windows().show<Form2>();
    QCOMPARE(f2->focusWidget(), f2->Num_Copies());
    QCOMPARE(names(tabChain(f2, f2->Num_Copies(), 3)), (QStringList{"Num_Copies", "Command1", "Command2"}));
    Form3* f3 = windows().show<Form3>();
    QCOMPARE(f3->focusWidget(), f3->OutputFileName());
    QCOMPARE(names(tabChain(f3, f3->OutputFileName(), 4)), (QStringList{"OutputFileName", "OutputFileType", "Command1", "Command2"}));
}

void TestReportWindows::destinationClick_data()
{
    QTest::addColumn<QStringList>("picks");
    QTest::addColumn<QStringList>("open");
    QTest::newRow("Window opens nothing") << QStringList{"Window"} << QStringList{};
    QTest::newRow("Printer opens Printer Options") << QStringList{"Printer"} << QStringList{"Printer Options"};
    QTest::newRow("File opens Print To File Settings") << QStringList{"File"} << QStringList{"Print To File Settings"};
    QTest::newRow("Printer then File: both open") << QStringList{"Printer", "File"}
                                                  << QStringList{"Printer Options", "Print To File Settings"};
}

// Picks the entries one after another on the same report window, then looks at which dialogs are
// visible. The last row shows that choosing File does not close the printer dialog opened before
// it.
void TestReportWindows::destinationClick()
{
    QFETCH(QStringList, picks);
    QFETCH(QStringList, open);
    Form1* f1 = windows().show<Form1>();
    for (const QString& p : picks)
        pick(f1->OutputList(), p);
    QStringList shown;
    // find returns a window only if it exists already, so looking for a dialog does not create it.
    // The titles are gathered with Form2 first, so the list tells which dialogs are open and not
    // in which order they were opened.
    if (Form2* f2 = windows().find<Form2>(); f2 && f2->isVisible())
        shown.append(f2->windowTitle());
    if (Form3* f3 = windows().find<Form3>(); f3 && f3->isVisible())
        shown.append(f3->windowTitle());
    QCOMPARE(shown, open);
    // The report window stays usable: the dialogs do not block it.
    QVERIFY(f1->isVisible() && f1->isEnabled());
    QVERIFY(!QApplication::activeModalWidget());
}

// A dialog opens on a choice from the list, not on text typed into the box. The first text differs
// from an entry by case, the second equals it, and neither may open anything.
void TestReportWindows::typingRaisesNoClick()
{
    Form1* f1 = windows().show<Form1>();
    type(f1->OutputList(), QStringLiteral("printer"));
    // A QComboBox completes typed text without regard to case unless told otherwise, which could
    // turn "printer" into "Printer". The text must stay as the user typed it.
    QCOMPARE(f1->OutputList()->currentText(), QStringLiteral("printer"));
    type(f1->OutputList(), QStringLiteral("Printer"));
    QCOMPARE(f1->OutputList()->currentText(), QStringLiteral("Printer"));
    QVERIFY(!windows().find<Form2>());
    QVERIFY(!windows().find<Form3>());
}

// Each row gives the texts in the boxes, whether settings were accepted beforehand, and what the
// engine must hold after the run. An invalid QVariant stands for a property that was not set.
// Together the rows fix the order of the steps: the destination and its settings come first, then
// the dates, then the formula and the report name.
void TestReportWindows::runSteps_data()
{
    QTest::addColumn<QString>("destinationText");
    QTest::addColumn<QString>("report");
    QTest::addColumn<QStringList>("from"); // year, month, day
    QTest::addColumn<QStringList>("to");
    QTest::addColumn<bool>("settingsAccepted"); // copies "4", file name and type 0 held
    QTest::addColumn<QString>("message"); // the message shown, or empty
    QTest::addColumn<QVariant>("destination");
    QTest::addColumn<QVariant>("copies");
    QTest::addColumn<QVariant>("fileType");
    QTest::addColumn<QString>("formula"); // empty: the engine was not run
    QTest::addColumn<QString>("templ");

    const QStringList from = {"1996", "01", "01"};
    const QStringList to = {"2002", "12", "31"};
    // The formula is built from the texts in the boxes, with both ends of the range included.
    const QString initial = "{OutBoundData.Start} >= Date(1996,01,01) and {OutBoundData.Start} <= Date(2002,12,31)";
    const QString noPrinter = "There is no default printer";
    QTest::newRow("initial values") << "Window" << "Calls by Date" << from << to << false << "" << QVariant(0) << QVariant() << QVariant()
                                    << initial << "All by Date.rpt";
    QTest::newRow("report names") << "Window" << "Calls by Name" << from << to << false << "" << QVariant(0) << QVariant() << QVariant()
                                  << initial << "All by Name.rpt";
    QTest::newRow("by call type") << "Window" << "Calls by Call Type" << from << to << false << "" << QVariant(0) << QVariant()
                                  << QVariant() << initial << "All by Call Type.rpt";
    QTest::newRow("by month") << "Window" << "Calls by Month" << from << to << false << "" << QVariant(0) << QVariant()
                              << QVariant() << initial << "All by Month.rpt";
    // The comparison of names respects case, so "Calls by date" matches none of the known reports
    // and falls through to ocxmdb.rpt instead of being refused.
    QTest::newRow("report name in another case runs ocxmdb")
        << "Window" << "Calls by date" << from << to << false << "" << QVariant(0) << QVariant() << QVariant() << initial << "ocxmdb.rpt";
    // Settings are held in this row, yet neither copies nor file type may reach the engine, since
    // "printer" is not the entry "Printer". With the destination unset the run still ends in the
    // preview.
    QTest::newRow("destination in another case is passed empty, nothing else set")
        << "printer" << "Calls by Date" << from << to << true << "" << QVariant() << QVariant() << QVariant() << initial
        << "All by Date.rpt";
    QTest::newRow("printer without accepted copies keeps the engine's")
        << "Printer" << "Calls by Date" << from << to << false << noPrinter << QVariant(1) << QVariant() << QVariant() << initial
        << "All by Date.rpt";
    // The copies arrive as the text "4", just as they are held, and not as a number.
    QTest::newRow("printer with accepted copies") << "Printer" << "Calls by Date" << from << to << true << noPrinter << QVariant(1)
                                                  << QVariant("4") << QVariant() << initial << "All by Date.rpt";
    // Type 0 is a real value and must be passed on, so a test for zero could not stand in for a
    // test for unset. The held copies stay out of it, because they belong to the printer
    // destination.
    QTest::newRow("file with accepted settings, type 0 is set") << "File" << "Calls by Date" << from << to << true
                                                                << "The report was written to " << QVariant(2)
                                                                << QVariant() << QVariant(0) << initial << "All by Date.rpt";
    // The destination is already 0 although the run stops at the date, because it is set before
    // the dates are tested. The empty formula and template show that nothing after the test was
    // done.
    QTest::newRow("invalid leap day in the from-date") << "Window" << "Calls by Date" << QStringList{"1997", "02", "29"} << to << false
                                                       << "From Date is invalid" << QVariant(0) << QVariant() << QVariant() << ""
                                                       << "";
    QTest::newRow("leap day in a leap year") << "Window" << "Calls by Date" << QStringList{"1996", "02", "29"} << to << false << ""
                                             << QVariant(0) << QVariant() << QVariant()
                                             << "{OutBoundData.Start} >= Date(1996,02,29) and {OutBoundData.Start} <= Date(2002,12,31)"
                                             << "All by Date.rpt";
    // Month 13 and 30 February are both wrong, but the run stops at the first error, and runSteps
    // checks that exactly one message was shown.
    QTest::newRow("both invalid: only the from-date is told")
        << "Window" << "Calls by Date" << QStringList{"1996", "13", "01"} << QStringList{"2002", "02", "30"} << false
        << "From Date is invalid" << QVariant(0) << QVariant() << QVariant() << "" << "";
    QTest::newRow("to-date invalid, destination already set") << "File" << "Calls by Date" << from << QStringList{"2002", "02", "30"}
                                                              << true << "To Date is invalid" << QVariant(2) << QVariant()
                                                              << QVariant(0) << "" << "";
    // Each date is tested by itself; their order is not. The formula then asks for calls after
    // 2002-01-01 and before 1996-12-31, which no call can meet, and the report is still run.
    QTest::newRow("from after to runs, selecting nothing")
        << "Window" << "Calls by Date" << QStringList{"2002", "01", "01"} << QStringList{"1996", "12", "31"} << false << ""
        << QVariant(0) << QVariant() << QVariant()
        << "{OutBoundData.Start} >= Date(2002,01,01) and {OutBoundData.Start} <= Date(1996,12,31)" << "All by Date.rpt";
    // The date test accepts " 7" and "1", and the formula gets them with the blank and without
    // padding: Date(1996,1, 7).
    QTest::newRow("typed texts go in unchanged") << "Window" << "Calls by Date" << QStringList{"1996", "1", " 7"}
                                                 << QStringList{"2002", "6", "5"} << false << "" << QVariant(0) << QVariant() << QVariant()
                                                 << "{OutBoundData.Start} >= Date(1996,1, 7) and {OutBoundData.Start} <= Date(2002,6,5)"
                                                 << "All by Date.rpt";
}

void TestReportWindows::runSteps()
{
    QFETCH(QString, destinationText);
    QFETCH(QString, report);
    QFETCH(QStringList, from);
    QFETCH(QStringList, to);
    QFETCH(bool, settingsAccepted);
    QFETCH(QString, message);
    QFETCH(QVariant, destination);
    QFETCH(QVariant, copies);
    QFETCH(QVariant, fileType);
    QFETCH(QString, formula);
    QFETCH(QString, templ);

    QTemporaryDir out;
    const QString outFile = out.filePath(QStringLiteral("report.txt"));
    // Stores the values straight into the shared settings, as accepting the two dialogs would, so
    // the rows do not depend on how the dialogs work.
    if (settingsAccepted) {
        reportOutput().Copies = QStringLiteral("4");
        reportOutput().FileName = outFile;
        reportOutput().FileType = 0;
    }
    Form1* f1 = windows().show<Form1>();
    int previews = 0;
    // Takes the place of the preview window. The comma expression counts the call and then returns
    // true to report success, so no window opens and the count tells whether the run got as far as
    // showing pages.
    f1->Report1().setPreviewHandler([&](std::shared_ptr<ReportPages>, QString*) { return ++previews, true; });
    // setEditText changes the text without raising the box's Click, so choosing "Printer" or
    // "File" this way opens no dialog. It also lets a row use texts that are not in the lists.
    f1->OutputList()->setEditText(destinationText);
    f1->reportname()->setEditText(report);
    f1->FromYear()->setEditText(from.at(0));
    f1->FromMonth()->setEditText(from.at(1));
    f1->FromDay()->setEditText(from.at(2));
    f1->YearTo()->setEditText(to.at(0));
    f1->MonthTo()->setEditText(to.at(1));
    f1->DayTo()->setEditText(to.at(2));
    QVERIFY(runReport(f1));

    const QStringList shown = MessageBox::takeRecorded();
    if (message.isEmpty()) {
        QVERIFY2(shown.isEmpty(), qPrintable(shown.join(QLatin1Char('\n'))));
    } else {
        QCOMPARE(shown.size(), 1);
        // Only a part of the text is compared, because the full message can hold a path that
        // differs from run to run.
        QVERIFY2(shown.first().contains(message), qPrintable(shown.first()));
    }
    ReportEngine& e = f1->Report1();
    // Validity is compared before the number, since toInt on an unset QVariant gives 0, the same
    // as the Window destination. Comparing only the numbers would let the two pass for each other.
    QCOMPARE(e.destination().isValid(), destination.isValid());
    if (destination.isValid())
        QCOMPARE(e.destination().toInt(), destination.toInt());
    QCOMPARE(e.copiesToPrinter(), copies);
    QCOMPARE(e.printFileType().isValid(), fileType.isValid());
    if (fileType.isValid())
        QCOMPARE(e.printFileType().toInt(), fileType.toInt());
    QCOMPARE(e.selectionFormula(), formula);
    if (templ.isEmpty()) {
        // The run ended at the date test: nothing ran and no report was named.
        QCOMPARE(e.reportFileName(), QString());
        QCOMPARE(previews, 0);
    } else {
        QCOMPARE(e.reportFileName(), m_db->dir() + QLatin1Char('/') + templ);
        QCOMPARE(e.dataFiles(0), m_db->dir() + QStringLiteral("/Modem Calls.mdb"));
        // Destination 0 and an unset destination lead to one preview; 1, the printer, and 2, the
        // file, lead to none.
        QCOMPARE(previews, destination.isValid() && destination.toInt() != 0 ? 0 : 1);
        // The output file may exist only after a run to the file, so this also catches a run to
        // the window or printer that writes it by mistake.
        QCOMPARE(QFileInfo::exists(outFile), destination == QVariant(2));
    }
}

// A separator is added between directory and file name only when the directory does not end in
// one: "/opt/Calls" and "/opt/Calls/" lead to the same kind of path. Directories with a drive
// letter get a backslash, also when the test runs on a system that uses slashes.
void TestReportWindows::directoryAndFileNames_data()
{
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("report");
    QTest::newRow("capitals kept") << "/opt/Apps/Calls" << "/opt/Apps/Calls/Modem Calls.mdb" << "/opt/Apps/Calls/All by Date.rpt";
    QTest::newRow("root: one separator") << "/" << "/Modem Calls.mdb" << "/All by Date.rpt";
    QTest::newRow("closing separator: one separator") << "/opt/Calls/" << "/opt/Calls/Modem Calls.mdb" << "/opt/Calls/All by Date.rpt";
    QTest::newRow("drive letter directory") << "C:\\Apps\\Calls" << "C:\\Apps\\Calls\\Modem Calls.mdb" << "C:\\Apps\\Calls\\All by Date.rpt";
    QTest::newRow("root of a drive") << "D:\\" << "D:\\Modem Calls.mdb" << "D:\\All by Date.rpt";
}

void TestReportWindows::directoryAndFileNames()
{
    QFETCH(QString, directory);
    QFETCH(QString, database);
    QFETCH(QString, report);
    Form1::setProgramDirectory(directory);
    Form1* f1 = windows().show<Form1>();
    f1->Report1().setPreviewHandler([](std::shared_ptr<ReportPages>, QString*) { return true; });
    QVERIFY(runReport(f1));
    // Both names are set on the engine before it looks for the template, so they can be read even
    // though the run fails. The test relies on these directories not holding such a template on
    // the machine it runs on.
    QCOMPARE(f1->Report1().dataFiles(0), database);
    QCOMPARE(f1->Report1().reportFileName(), report);
    // No such template there: the engine's own message, naming the file.
    const QStringList shown = MessageBox::takeRecorded();
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown.first().contains(report + QStringLiteral("\" was not found")), qPrintable(shown.first()));
}

// The rows mark the limits of the test: blanks round a part and missing leading zeros pass, while
// a year of two digits, a sign, an empty part or a fourth part do not.
void TestReportWindows::dateTest_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("initial") << "1996/01/01" << true;
    QTest::newRow("no leading zeros") << "2002/1/5" << true;
    QTest::newRow("blanks around parts") << " 2000 / 2 / 29 " << true;
    QTest::newRow("leap day of a leap year") << "1996/02/29" << true;
    QTest::newRow("leap day of a common year") << "1997/02/29" << false;
    // 1900 divides by 100 but not by 400, so it has no 29 February, while 2000 divides by 400 and
    // passes in the row with blanks.
    QTest::newRow("century not leap") << "1900/02/29" << false;
    QTest::newRow("31 April") << "1999/04/31" << false;
    QTest::newRow("month 13") << "1999/13/01" << false;
    QTest::newRow("day 0") << "1999/01/00" << false;
    QTest::newRow("two-digit year") << "96/01/01" << false;
    QTest::newRow("month name") << "1996/Jan/01" << false;
    QTest::newRow("empty day") << "1996/01/" << false;
    QTest::newRow("a slash too many") << "1996/01/01/" << false;
    QTest::newRow("the design text") << "Combo1/Combo1/Combo1" << false;
    // An ordinary number conversion would read "+1" as 1, so the parts have to be checked for
    // digits as well.
    QTest::newRow("sign") << "1996/+1/01" << false;
}

void TestReportWindows::dateTest()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(Form1::isValidDate(text), valid);
}

void TestReportWindows::runsEachReportToTheWindow_data()
{
    QTest::addColumn<QString>("report");
    QTest::addColumn<QString>("title");
    QTest::newRow("by date") << "Calls by Date" << "Calls by Date";
    QTest::newRow("by name") << "Calls by Name" << "Calls by Name";
    QTest::newRow("by call type") << "Calls by Call Type" << "Calls by Call Type";
    QTest::newRow("by month") << "Calls by Month" << "Calls by Month";
    // A name that matches no entry still runs, through the fallback template, and its preview
    // carries the title "Calls".
    QTest::newRow("other text") << "Everything" << "Calls";
}

// No preview handler is set here, so the run goes all the way to the real preview window, whose
// title and page count are then checked.
void TestReportWindows::runsEachReportToTheWindow()
{
    QFETCH(QString, report);
    QFETCH(QString, title);
    Form1* f1 = windows().show<Form1>();
    f1->reportname()->setEditText(report);
    QVERIFY(runReport(f1));
    QVERIFY(MessageBox::takeRecorded().isEmpty());
    ReportPreview* p = openPreview();
    QVERIFY(p);
    QCOMPARE(p->windowTitle(), title);
    // The preview counts the pages once it is open.
    QVERIFY(QTest::qWaitFor([&] { return p->pages().isComplete(); }, 10000));
    // The number is final only once the pages are complete, which is why the wait above, of up to
    // ten seconds, has to come first.
    QCOMPARE(p->pageCount(), 1);
}

void TestReportWindows::runsToAFileWithTheAcceptedSettings()
{
    QTemporaryDir out;
    // The folder "Reports" does not exist in the new temporary directory, so the run has to create
    // it before it can write the file.
    const QString file = out.filePath(QStringLiteral("Reports/calls.csv"));
    Form1* f1 = windows().show<Form1>();
    pick(f1->OutputList(), QStringLiteral("File"));
    Form3* f3 = windows().find<Form3>();
    QVERIFY(f3 && f3->isVisible());
    f3->OutputFileName()->setText(file);
    pick(f3->OutputFileType(), QStringLiteral("Comma Separated"));
    // Accepting moves the name and the type from the dialog into the shared settings, where the
    // report run picks them up. Until then the texts in the dialog have no effect on a run.
    f3->Command1()->click();
    QVERIFY(!f3->isVisible());
    f1->reportname()->setEditText(QStringLiteral("Calls by Name"));
    // The initial dates take in a call made today.
    const QDate today = QDate::currentDate();
    // Times are counted in days, so adding 1/1440 ends the call one minute after noon.
    const double noon = at(today.year(), today.month(), today.day(), 12, 0, 0);
    QVERIFY(addCall(*m_db, "Today's Caller", noon, noon + 1.0 / 1440, 1.0, "Fax", 0.5));
    QVERIFY(runReport(f1));
    // A file written is told, with where it went.
    QCOMPARE(MessageBox::takeRecorded(),
             QStringList{QStringLiteral("Tallicor: The report was written to %1")
                                         .arg(QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath()))});
    // The file starts with the three-byte UTF-8 mark, and its lines end in CR LF. A hex escape in
    // C++ runs on as long as hex digits follow; here it ends at the N of "Name". A heading
    // beginning with a letter from A to F would be swallowed by it.
    QVERIFY(readAll(file).startsWith("\xEF\xBB\xBFName,Started,Finished,Call Type,Minutes,Cost\r\nadam smith,"));
    QVERIFY(readAll(file).contains("\r\nToday's Caller," + today.toString(Qt::ISODate).toLatin1() + " 12:00:00,"));
}

void TestReportWindows::failedRunShowsTheEnginesTextAndStartsAgain()
{
    // Only this one template is removed, so the same window can fail with "Calls by Name" and
    // afterwards succeed with "Calls by Date".
    QFile::remove(m_db->dir() + QStringLiteral("/All by Name.rpt"));
    Form1* f1 = windows().show<Form1>();
    int previews = 0;
    f1->Report1().setPreviewHandler([&](std::shared_ptr<ReportPages>, QString*) { return ++previews, true; });
    f1->reportname()->setEditText(QStringLiteral("Calls by Name"));
    QVERIFY(runReport(f1));
    QCOMPARE(MessageBox::takeRecorded(),
             QStringList{QStringLiteral("Tallicor: The report template \"%1/All by Name.rpt\" was not found.").arg(m_db->dir())});
    QVERIFY(f1->isVisible());
    QCOMPARE(f1->reportname()->currentText(), QStringLiteral("Calls by Name"));
    // Pressed again, every step runs again.
    f1->OutputList()->setEditText(QStringLiteral("File"));
    // The template is still missing, so one more message is expected. The destination of 2 proves
    // that the second press read the boxes anew and did not stop at the state of the first.
    QVERIFY(runReport(f1));
    QCOMPARE(f1->Report1().destination().toInt(), 2);
    QCOMPARE(MessageBox::takeRecorded().size(), 1);
    f1->OutputList()->setEditText(QStringLiteral("Window"));
    f1->reportname()->setEditText(QStringLiteral("Calls by Date"));
    QVERIFY(runReport(f1));
    QVERIFY(MessageBox::takeRecorded().isEmpty());
    // Of the three runs only the last one got as far as the preview. A count above 1 would mean
    // that a failed run had shown pages.
    QCOMPARE(previews, 1);
}

void TestReportWindows::closeKeepsTextsAndSettings()
{
    Form1* f1 = windows().show<Form1>();
    f1->Report1().setPreviewHandler([](std::shared_ptr<ReportPages>, QString*) { return true; });
    f1->reportname()->setEditText(QStringLiteral("Calls by Name"));
    f1->FromYear()->setEditText(QStringLiteral("1999"));
    QVERIFY(runReport(f1));
    f1->Command1()->click();
    QVERIFY(!f1->isVisible());
    // The same object comes back, since the Close button hides the form and does not close it.
    // Pointers can be compared safely here because the form was not destroyed.
    QCOMPARE(windows().show<Form1>(), f1);
    QCOMPARE(f1->reportname()->currentText(), QStringLiteral("Calls by Name"));
    QCOMPARE(f1->FromYear()->currentText(), QStringLiteral("1999"));
    // The engine belongs to the form and keeps its properties too, so the report name and
    // destination of the last run are still set after Close.
    QVERIFY(f1->Report1().reportFileName().endsWith(QLatin1String("All by Name.rpt")));
    QCOMPARE(f1->Report1().destination().toInt(), 0);
}

void TestReportWindows::closeBoxStartsAfresh()
{
    Form1* f1 = windows().show<Form1>();
    f1->reportname()->setEditText(QStringLiteral("Calls by Name"));
    f1->OutputList()->setEditText(QStringLiteral("File"));
    QVERIFY(runReport(f1));
    // The run to a file without accepted settings may leave a message behind. It is of no interest
    // here and is dropped.
    MessageBox::takeRecorded();
    closeBox(f1);
    // The close box destroys the first form, so f1 must not be used from here on. Everything is
    // checked on the form returned by this call.
    Form1* again = windows().show<Form1>();
    QCOMPARE(again->reportname()->currentText(), QStringLiteral("Calls by Date"));
    QCOMPARE(again->OutputList()->currentText(), QStringLiteral("Window"));
    // Three entries show that the lists were filled once for the new form and not added to an
    // earlier filling.
    QCOMPARE(entries(again->OutputList()).size(), 3);
    QVERIFY(!again->Report1().destination().isValid());
    QVERIFY(again->Report1().reportFileName().isEmpty());
}

void TestReportWindows::form2AcceptAndReset()
{
    Form2* f2 = windows().show<Form2>();
    f2->Command1()->click();
    // The value was unset before, so accepting the untouched box has to store the "1" it shows, as
    // text.
    QCOMPARE(reportOutput().Copies, std::optional<QString>(QStringLiteral("1")));
    QVERIFY(!f2->isVisible());

    windows().show<Form2>();
    f2->Num_Copies()->setText(QStringLiteral(" 2x "));
    f2->Command1()->click();
    // Held exactly as typed; the engine judges it when the report runs.
    QCOMPARE(reportOutput().Copies, std::optional<QString>(QStringLiteral(" 2x ")));

    windows().show<Form2>();
    QCOMPARE(f2->Num_Copies()->text(), QStringLiteral(" 2x "));
    f2->Num_Copies()->setText(QStringLiteral("3"));
    // Reset puts the box back to "1" and gives it the focus, but leaves the dialog open and does
    // not touch what was accepted earlier. The held value stays " 2x " until Accept is pressed
    // again.
    f2->Command2()->click();
    QCOMPARE(f2->Num_Copies()->text(), QStringLiteral("1"));
    QCOMPARE(f2->focusWidget(), f2->Num_Copies());
    QCOMPARE(reportOutput().Copies, std::optional<QString>(QStringLiteral(" 2x ")));
    QVERIFY(f2->isVisible());
}

// The numbers are codes and not places in the list: Comma Separated comes first and is 4, Tab
// Separated Text comes last and is 6. With picked false the text is typed, which counts as a
// choice only if it equals an entry exactly; otherwise the type held before stays, set or unset.
void TestReportWindows::form3AcceptAndModify_data()
{
    QTest::addColumn<QString>("typeText");
    QTest::addColumn<bool>("picked");
    QTest::addColumn<QVariant>("before"); // the type held before, or unset
    QTest::addColumn<QVariant>("after");
    // The file name's ending follows the type chosen, the user having typed none of their own.
    QTest::addColumn<QString>("ending");
    QTest::newRow("untouched: Comma Separated") << "" << false << QVariant() << QVariant(4) << "txt";
    QTest::newRow("Tab Separated") << "Tab Separated" << true << QVariant() << QVariant(1) << "tsv";
    QTest::newRow("Record Format is a set value") << "Record Format" << true << QVariant() << QVariant(0) << "txt";
    QTest::newRow("Text Format") << "Text Format" << true << QVariant() << QVariant(2) << "txt";
    QTest::newRow("DIF Format") << "DIF Format" << true << QVariant() << QVariant(3) << "dif";
    QTest::newRow("Tab Separated Text is 6, not 5") << "Tab Separated Text" << true << QVariant() << QVariant(6)
                                                    << "txt";
    QTest::newRow("typed entry counts") << "Text Format" << false << QVariant() << QVariant(2) << "txt";
    QTest::newRow("unknown text keeps unset") << "Excel" << false << QVariant() << QVariant() << "txt";
    // Lower case makes this an unknown text, so the type 3 held from before stays and does not
    // become 4.
    QTest::newRow("unknown text keeps the last") << "comma separated" << false << QVariant(3) << QVariant(3) << "txt";
}

// "Browse..." asks the desktop's file dialog, its filter on the chosen type; what is chosen
// there goes into the name box, a type picked there into the type list, and a name chosen
// without an ending gets the type's.
void TestReportWindows::form3Browse()
{
    struct Asked
    {
        QString start, filter;
        QStringList filters;
    } asked;
    QString answer, answerFilter;
    // Stands in for the file dialog. The filter pointer works both ways: on entry it holds the
    // filter to show first, on return the one the user picked. An empty path means that the dialog
    // was cancelled.
    Form3::setFileChooser([&](QWidget*, const QString&, const QString& start, const QStringList& filters, QString* filter) {
        // The incoming filter has to be noted before it is overwritten with the answer.
        asked = {start, *filter, filters};
        *filter = answerFilter;
        return answer;
    });
    // The chooser is held statically and refers to local variables of this test. The guard removes
    // it on every way out, also when a failed check returns early, so no later test calls it with
    // references to variables that are gone. Being declared last, it runs before those variables
    // are destroyed.
    auto reset = qScopeGuard([] { Form3::setFileChooser({}); });
    Form3* f3 = windows().show<Form3>();
    pick(f3->OutputFileType(), QStringLiteral("DIF Format"));
    QString start = Form3::defaultFileName();
    // Cuts "txt" off and leaves the dot, so the new ending can be put straight behind it.
    start.chop(3);
    QCOMPARE(f3->OutputFileName()->text(), start + QStringLiteral("dif"));

    answer = QStringLiteral("/tmp/out/calls");
    answerFilter = QStringLiteral("DIF Format (*.dif)");
    f3->Browse()->click();
    QCOMPARE(asked.start, start + QStringLiteral("dif"));
    QCOMPARE(asked.filter, QStringLiteral("DIF Format (*.dif)"));
    // One filter more than the six types in the list.
    QCOMPARE(asked.filters.size(), 7);
    QCOMPARE(asked.filters.first(), QStringLiteral("Comma Separated (*.csv)"));
    QCOMPARE(f3->OutputFileName()->text(), QDir::toNativeSeparators(QStringLiteral("/tmp/out/calls.dif")));

    // Another type chosen in the dialog is the type of the file.
    answer = QStringLiteral("/tmp/out/list.csv");
    answerFilter = QStringLiteral("Comma Separated (*.csv)");
    f3->Browse()->click();
    QCOMPARE(f3->OutputFileType()->currentText(), QStringLiteral("Comma Separated"));
    QCOMPARE(f3->OutputFileName()->text(), QDir::toNativeSeparators(QStringLiteral("/tmp/out/list.csv")));

    // Cancelled: nothing changes.
    answer.clear();
    // The answer is empty while the filter answered is still a valid one. The name must stay, so
    // the empty path alone decides that nothing was chosen.
    f3->Browse()->click();
    QCOMPARE(f3->OutputFileName()->text(), QDir::toNativeSeparators(QStringLiteral("/tmp/out/list.csv")));
    f3->Command1()->click();
    QCOMPARE(reportOutput().FileName, std::optional<QString>(QDir::toNativeSeparators(QStringLiteral("/tmp/out/list.csv"))));
    QCOMPARE(reportOutput().FileType, std::optional<qint16>(4));
}

// The ending the window gave follows each change of type; one the user typed stays.
void TestReportWindows::form3EndingFollowsTheType()
{
    Form3* f3 = windows().show<Form3>();
    QLineEdit* name = f3->OutputFileName();
    // Keys reach the line edit as input by the user, which setText does not. The difference
    // matters for a rule about what the user typed.
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("/tmp/calls"));
    pick(f3->OutputFileType(), QStringLiteral("Tab Separated"));
    QCOMPARE(name->text(), QStringLiteral("/tmp/calls.tsv"));
    pick(f3->OutputFileType(), QStringLiteral("Text Format"));
    // The ending given by the window is replaced, so the name does not grow into
    // "/tmp/calls.tsv.txt".
    QCOMPARE(name->text(), QStringLiteral("/tmp/calls.txt"));
    // A folder with a dot in its name is no ending.
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("/tmp/v1.2/calls"));
    pick(f3->OutputFileType(), QStringLiteral("DIF Format"));
    // Only the part after the last separator is searched for an ending. Taking the dot of "v1.2"
    // for one would have cut the path in the middle of the folder name or left the file without an
    // ending.
    QCOMPARE(name->text(), QStringLiteral("/tmp/v1.2/calls.dif"));
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("/tmp/calls.log"));
    pick(f3->OutputFileType(), QStringLiteral("Comma Separated"));
    QCOMPARE(name->text(), QStringLiteral("/tmp/calls.log"));
}

void TestReportWindows::form3AcceptAndModify()
{
    QFETCH(QString, typeText);
    QFETCH(bool, picked);
    QFETCH(QVariant, before);
    QFETCH(QVariant, after);
    QFETCH(QString, ending);
    // The held type is set before the form is shown, as if left from an earlier Accept. Rows
    // without one start from unset, as init left it.
    if (before.isValid())
        reportOutput().FileType = qint16(before.toInt());
    Form3* f3 = windows().show<Form3>();
    if (!typeText.isEmpty()) {
        if (picked)
            pick(f3->OutputFileType(), typeText);
        else
            type(f3->OutputFileType(), typeText);
    }
    // "Modify Settings" holds nothing and moves the focus to the type list.
    f3->Command2()->click();
    QCOMPARE(f3->focusWidget(), static_cast<QWidget*>(f3->OutputFileType()));
    QVERIFY(!reportOutput().FileName);
    QCOMPARE(reportOutput().FileType.has_value(), before.isValid());

    f3->Command1()->click();
    QVERIFY(!f3->isVisible());
    QString name = Form3::defaultFileName();
    // Makes sure that the three letters cut off next really are "txt", so that the names built
    // from the rest are right.
    QVERIFY(name.endsWith(QLatin1String(".txt")));
    name.chop(3);
    QCOMPARE(reportOutput().FileName, std::optional<QString>(name + ending));
    QCOMPARE(reportOutput().FileType.has_value(), after.isValid());
    // An unset optional must not be dereferenced, so the number is read only when the row expects
    // one, after the check above has compared whether it is set.
    if (after.isValid())
        QCOMPARE(int(*reportOutput().FileType), after.toInt());
}

void TestReportWindows::form3ReopensWithItsChoices()
{
    Form3* f3 = windows().show<Form3>();
    // An empty name stays empty when the type changes; it does not become a bare ".dif". Accept
    // then holds an empty name, which still counts as set.
    f3->OutputFileName()->setText(QString());
    pick(f3->OutputFileType(), QStringLiteral("DIF Format"));
    f3->Command1()->click();
    QCOMPARE(reportOutput().FileName, std::optional<QString>(QString()));
    QCOMPARE(windows().show<Form3>(), f3);
    QCOMPARE(f3->OutputFileType()->currentText(), QStringLiteral("DIF Format"));
    // Showing the form again does not fill the list a second time: the six entries are there once
    // and in their order.
    QCOMPARE(entries(f3->OutputFileType()),
             (QStringList{"Comma Separated", "Tab Separated", "Record Format", "Text Format", "DIF Format", "Tab Separated Text"}));
    QCOMPARE(f3->OutputFileName()->text(), QString());
}

void TestReportWindows::closeBoxesAcceptNothing()
{
    Form2* f2 = windows().show<Form2>();
    f2->Num_Copies()->setText(QStringLiteral("7"));
    // The close box destroys the form without storing the "7", so f2 is not used after this.
    closeBox(f2);
    Form3* f3 = windows().show<Form3>();
    f3->OutputFileName()->setText(QStringLiteral("elsewhere.txt"));
    pick(f3->OutputFileType(), QStringLiteral("Text Format"));
    closeBox(f3);
    QVERIFY(!reportOutput().Copies && !reportOutput().FileName && !reportOutput().FileType);
    // Made afresh on the next showing.
    QCOMPARE(windows().show<Form2>()->Num_Copies()->text(), QStringLiteral("1"));
    // The old pointer refers to the form destroyed by its close box, so it is replaced before it
    // is used again.
    f3 = windows().show<Form3>();
    QCOMPARE(f3->OutputFileName()->text(), Form3::defaultFileName());
    QCOMPARE(f3->OutputFileType()->currentText(), QStringLiteral("Comma Separated"));
}

// The class with Q_OBJECT is defined in a .cpp file, so the output of moc has to be included after
// it. Without that include the program would not link.
TALLICOR_TEST_MAIN(TestReportWindows)
#include "test_report_windows.moc"
