/*
 * Drives the contact editor (InfoCall) and the call type editor (TypeSetup) with simulated clicks
 * and keys, then compares the result with the rows in the database file. Every test gets its own
 * TestDatabase from init, and cleanup destroys the windows before it drops that database. Tests
 * that cover both editors take the window's name from editors_data and reach its parts through the
 * Editor that showEditor returns. Where rows are written while a window is open, the test destroys
 * the windows and opens the editor again, so that it loads them. Messages are recorded, and a test
 * must take those it expects, or cleanup fails it.
 */
#include "support/WindowChecks.h"
#include "gui/common/MessageBox.h"
#include "gui/common/Twips.h"
#include "gui/common/WindowRegistry.h"
#include "gui/db/DataControl.h"
#include "db/DataSource.h"
#include "gui/db/InfoCall.h"
#include "gui/db/TypeSetup.h"
#include "gui/db/WindowSupport.h"
#include "support/TestDatabase.h"
#include "support/TestMain.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <memory>

using namespace tallicor;
using namespace windowchecks;

namespace {

// The parts of either editor that the shared tests drive.
struct Editor
{
    // The pointers belong to the window's own parts and go stale when it is destroyed, so a test
    // calls showEditor again after destroyAll.
    QWidget* window = nullptr;
    DataSource* source = nullptr;
    DataControl* bar = nullptr;
    QLineEdit* nameBox = nullptr;
    QPushButton* deleteButton = nullptr;
    QPushButton* closeButton = nullptr;
    // Table and column are kept as plain strings, so names() can still read the file after the
    // window is gone.
    QString table;
    QString field;
};

// Any name other than "InfoCall" opens the call type editor. A window that was merely hidden comes
// back as the same object, which the close button test relies on.
Editor showEditor(const QString& which)
{
    Editor e;
    if (which == QLatin1String("InfoCall")) {
        InfoCall* w = windows().show<InfoCall>();
        // The values follow the order of Editor's fields. The delete and close buttons are both
        // held as QPushButton pointers, so swapping Command3 and Command1 here would still compile
        // and would make the tests press the wrong one.
        e = {w, w->OutBound(), w->bar(), w->text(1), w->Command3(), w->Command1(), "OutBound", "Name"};
    } else {
        TypeSetup* w = windows().show<TypeSetup>();
        // In this editor the table and its one edited column share the name TypeOfCall, hence the
        // repeated string.
        e = {w, w->TypeCall(), w->bar(), w->Text2(), w->Command3(), w->Command1(), "TypeOfCall", "TypeOfCall"};
    }
    return e;
}

// Sends a press and a release at the button's centre, so the click passes through Qt's event
// handling and the window's own connections instead of calling a handler directly.
void click(QAbstractButton* b)
{
    QTest::mouseClick(b, Qt::LeftButton);
}

// Selecting everything first makes the first key replace the old text, as it would for a user. An
// empty text sends no key and so leaves the box as it was; emptying a box needs a Backspace or the
// like.
void retype(QLineEdit* box, const QString& text)
{
    box->selectAll();
    QTest::keyClicks(box, text);
}

// Counts the paints a widget gets.
class PaintSpy : public QObject
{
public:
    int paints = 0;
    // Returning false lets the event go on to the watched widget, so counting does not keep it
    // from painting.
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace

// The contacts and call types editors, driven through their own windows against a fresh
// database; every check of what was stored reads the file itself.
class TestEditors : public QObject
{
    Q_OBJECT
private:
    // Made anew in init and dropped in cleanup, which run for each data row as well as for each
    // test, so no stored row passes from one run to the next.
    std::unique_ptr<TestDatabase> m_db;

    // Reads one column of the editor's table from the file in ID order. An edit that the window
    // has not stored yet does not show here, which is how the tests tell a pending change from a
    // stored one. A null and an empty text both come out as an empty string.
    QStringList names(const Editor& e) const
    {
        QStringList out;
        // The alias v lets the same loop read either table, whatever the column is called.
        for (const QVariantMap& r : m_db->rows(QStringLiteral("SELECT \"%1\" AS v FROM \"%2\" ORDER BY ID").arg(e.field, e.table)))
            out.append(r.value(QStringLiteral("v")).toString());
        return out;
    }
    // Replaces the whole table behind the back of any open window. A failed QVERIFY in here
    // returns from this helper alone: the test is marked as failed but its next lines still run.
    void fill(const QString& table, const QStringList& values)
    {
        QVERIFY(m_db->exec(QStringLiteral("DELETE FROM \"%1\"").arg(table)));
        for (const QString& v : values) {
            // Contacts get the cost 0.10 and 0 for "Timed?", the value that the check box shows as
            // unchecked.
            if (table == QLatin1String("OutBound"))
                QVERIFY(m_db->addContact(v, QStringLiteral("0.10"), 0));
            else
                QVERIFY(m_db->exec(QStringLiteral("INSERT INTO TypeOfCall (TypeOfCall) VALUES (?)"), {v}));
        }
    }
    // A widget given to deleteLater normally waits for control to return to the event loop, which
    // does not happen inside a test function. Sending the deferred deletes by hand destroys it at
    // this point, so that a test can check that it is gone.
    static void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

private slots:
    // Runs once, before the first window is made, because the layout tests compare font families,
    // point sizes and text widths.
    void initTestCase() { applyProgramFonts(); }
    void init()
    {
        // Switched on before the database and the windows exist, so a message raised at any later
        // point of the test lands in the list that takeRecorded hands over and empties.
        MessageBox::setRecording(true);
        m_db = std::make_unique<TestDatabase>();
        QVERIFY(m_db->isValid());
    }
    void cleanup()
    {
        // The windows go first, and their deferred deletes are carried out, while the database
        // they work on still exists; only then is it dropped.
        windows().destroyAll();
        flushDeletes();
        m_db.reset();
        // takeRecorded stands on the left of the "or" so that it runs even after a failed test;
        // otherwise its messages would be counted against the next one. A test that has already
        // failed is not reported a second time for messages it did not get round to taking.
        QVERIFY2(MessageBox::takeRecorded().isEmpty() || QTest::currentTestFailed(), "unchecked messages");
    }

    void infoCallControls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("family");
        QTest::addColumn<double>("points");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<bool>("italic");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QColor>("textColour");
        // A default QColor is invalid, and infoCallControls takes an invalid colour to mean that
        // there is nothing to compare.
        const QColor none, yellow(255, 255, 0), cyan(0, 255, 255);
        const QString tnr = QStringLiteral("Times New Roman");
        // The defaults describe the plain control: 8.25 points, neither bold nor italic, no colour
        // of its own. Rows that give no more than a name, a parent and a text are therefore still
        // checked for font size, weight and slant.
        auto row = [&](const char* name, const char* parent, const char* text, double pt = 8.25, bool b = false,
                       bool i = false, QColor bg = QColor(), QColor fg = QColor()) {
            // The name serves both as the tag of the data row and as the object name that the test
            // looks up, so a failure report points straight at the control.
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(parent) << QString::fromLatin1(text)
                                << tnr << pt << b << i << bg << fg;
        };
        row("Label1", "InfoCall", "Modem Call Information", 9.75, true, false, yellow, none);
        row("Frame2", "InfoCall", "Call Information");
        row("Label2", "Frame2", "Name");
        row("Label5", "Frame2", "Telephone Number");
        row("Label6", "Frame2", "Local call cost");
        row("Label7", "Frame2", "Contact Number");
        row("Label8", "Frame2", "Account ID");
        row("Label9", "Frame2", "Timed Local Call");
        row("Check1", "Frame2", "");
        row("Frame1", "InfoCall", "Database Controls");
        row("OutBound", "Frame1", "");
        row("Command3", "Frame1", "Delete Record");
        row("Label4", "InfoCall", "Tallicor", 18, true, true, none, cyan);
        row("Command1", "InfoCall", "Close Form");
        row("Label3", "InfoCall", "Pellwick Software", 18, true, true, none, yellow);
        // The five boxes are expected to be empty because the fresh database has no contact to
        // show.
        for (int n = 1; n <= 5; ++n)
            row(qPrintable(QStringLiteral("Text%1").arg(n)), "Frame2", "");
    }
    void infoCallControls()
    {
        QFETCH(QString, name);
        QFETCH(QString, parent);
        QFETCH(QString, text);
        QFETCH(QString, family);
        QFETCH(double, points);
        QFETCH(bool, bold);
        QFETCH(bool, italic);
        QFETCH(QColor, background);
        QFETCH(QColor, textColour);
        InfoCall* w = windows().show<InfoCall>();
        // The search goes through all levels of children, so it finds a control inside a frame
        // too; which frame it is in is settled by the parent check that follows.
        QWidget* c = w->findChild<QWidget*>(name);
        QVERIFY(c);
        QCOMPARE(c->parentWidget()->objectName(), parent);
        QCOMPARE(shownText(c), text);
        QCOMPARE(c->font().family(), family);
        QCOMPARE(c->font().pointSizeF(), points);
        QCOMPARE(c->font().bold(), bold);
        QCOMPARE(c->font().italic(), italic);
        // Without autoFillBackground a label would carry the colour in its palette and not paint
        // it, so the flag is checked along with the colour.
        if (background.isValid()) {
            QVERIFY(c->autoFillBackground());
            QCOMPARE(c->palette().color(QPalette::Window), background);
        }
        if (textColour.isValid())
            QCOMPARE(c->palette().color(QPalette::WindowText), textColour);
        if (auto* l = qobject_cast<QLabel*>(c); l && name == QLatin1String("Label1"))
            QCOMPARE(l->frameShape(), QFrame::Box);
    }

    void infoCallLayout()
    {
        InfoCall* w = windows().show<InfoCall>();
        checkDialogFrame(w, QStringLiteral("Call Information"), 9045, 3540, QVariant(10));
        // A failed check inside checkDialogFrame returns from that helper alone. The test has to
        // ask for itself whether it failed, or it would go on to measure a window already known to
        // be wrong.
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(w->font().family(), QStringLiteral("Times New Roman"));
        QCOMPARE(w->font().pointSizeF(), 8.25);

        // The geometry is relative to the control's parent, so two results can be compared only
        // when both controls have the same parent, as Text1 and Text2 have in Frame2. The name
        // must exist, since the pointer found is used unchecked.
        auto g = [w](const char* n) { return w->findChild<QWidget*>(QString::fromLatin1(n))->geometry(); };
        // The title: centred at the top, as large as its text.
        auto* title = w->findChild<QLabel*>(QStringLiteral("Label1"));
        QCOMPARE(title->size(), title->sizeHint());
        // One pixel is allowed for rounding. In a window 603 wide the centre is 301; a title 200
        // wide placed at 201 ends at 400, and its centre comes out as 300.
        QVERIFY(qAbs(title->geometry().center().x() - w->rect().center().x()) <= 1);
        QVERIFY(g("Label1").bottom() < g("Frame2").top());
        // The frames: full width, the fields' frame above the controls' frame.
        for (const char* f : {"Frame2", "Frame1"})
            QVERIFY(g(f).width() > w->width() * 9 / 10);
        QVERIFY(g("Frame2").bottom() < g("Frame1").top());
        // Two rows of three: captions above their boxes, left to right.
        const char* rows[2][3][2] = {{{"Label2", "Text1"}, {"Label5", "Text2"}, {"Label6", "Text3"}},
                                     {{"Label7", "Text4"}, {"Label8", "Text5"}, {"Label9", "Check1"}}};
        // The indexes are row, column, and then 0 for the caption or 1 for its box, so rows[1][2]
        // is Label9 with Check1.
        for (int r = 0; r < 2; ++r) {
            for (int c = 0; c < 3; ++c) {
                const QRect label = g(rows[r][c][0]), box = g(rows[r][c][1]);
                // The check box is the exception to the pattern: its caption stands to its left on
                // the same line, give or take two pixels. In the other five cells the caption is
                // above the box, starts at the same left edge and may overlap it by one pixel at
                // most.
                if (r == 1 && c == 2)
                    QVERIFY(label.right() < box.left() && qAbs(label.center().y() - box.center().y()) <= 2);
                else
                    QVERIFY(label.bottom() <= box.top() + 1 && label.left() == box.left());
                if (c > 0)
                    QVERIFY(g(rows[r][c - 1][1]).right() < box.left());
                // A second-row caption has to start below the box above it. The third column is
                // let off, so there the check is limited to the order from left to right.
                if (r > 0)
                    QVERIFY(g(rows[0][c][1]).bottom() < label.top() || c == 2);
            }
        }
        // Sizes given in twips are turned into pixels by the program's own twipsSize, so the test
        // does not depend on the screen's resolution. At 96 dots per inch a pixel is 15 twips,
        // which makes 735 twips 49 pixels.
        QCOMPARE(g("Text3").width(), twipsSize(735, 0).width());
        // The bar, 6495 twips wide, left in its frame; the delete button to its right.
        QCOMPARE(w->bar()->objectName(), QStringLiteral("OutBound"));
        // At 96 dots per inch this is 433 pixels, and the 240 twips allowed on the left of the bar
        // are 16.
        QCOMPARE(w->bar()->width(), twipsSize(6495, 0).width());
        QVERIFY(w->bar()->x() < twipsSize(240, 0).width());
        QVERIFY(w->bar()->geometry().right() < g("Command3").left());
        QCOMPARE(w->bar()->caption(), QStringLiteral("Use Arrows to Move Within Records - Last Record for New Entry"));
        // The bottom row: signature left, button centred, maker right, all below the frames.
        for (const char* n : {"Label4", "Command1", "Label3"})
            QVERIFY(g(n).top() > g("Frame1").bottom());
        QVERIFY(g("Label4").right() < g("Command1").left() && g("Command1").right() < g("Label3").left());
        QVERIFY(qAbs(g("Command1").center().x() - w->rect().center().x()) <= 1);
        QVERIFY(g("Label4").left() < w->width() / 8 && g("Label3").right() > w->width() * 7 / 8);
        QCOMPARE(layoutProblems(w), QStringList());
        // The bar's caption fits between its arrows.
        auto* caption = w->bar()->findChild<QLabel*>(QStringLiteral("caption"));
        // A label that is too narrow cuts its text off on screen while text() still returns all of
        // it, so the width has to be measured.
        QVERIFY(caption->fontMetrics().horizontalAdvance(caption->text()) <= caption->contentsRect().width());

        // The record arrows come last, so that they are reached from the keyboard too.
        QCOMPARE(tabOrder(w->text(1), 13), (QStringList{"Text1", "Text2", "Text3", "Text4", "Text5", "Check1", "Command1",
                                                       "Command3", "first", "previous", "next", "last", "Text1"}));
        // QApplication::focusWidget is null while no window of the program is active, so the focus
        // can be compared only after this wait.
        QVERIFY(QTest::qWaitForWindowActive(w));
        QCOMPARE(QApplication::focusWidget(), w->text(1));
        QCOMPARE(w->OutBound()->recordSource(), QStringLiteral("OutBound"));
        QVERIFY(!w->OutBound()->isReadOnly());
        // This setting is what makes the next arrow open a new, empty row past the last one; the
        // tests that add rows through the bar depend on it.
        QCOMPARE(w->OutBound()->eofAction(), DataSource::EofAction::AddNew);
    }

    // The contact's tariff beside its cost, following the contact shown.
    void infoCallShowsTheTariff()
    {
        // The rows are written before the window opens, so it loads them at once and shows Ann
        // first; each moveNext then goes on to Bob and to Cy.
        QVERIFY(m_db->addContact(QStringLiteral("Ann"), QStringLiteral("2"), 0));
        QVERIFY(m_db->addContact(QStringLiteral("Bob"), QStringLiteral("0.10"), -1));
        QVERIFY(m_db->addContact(QStringLiteral("Cy"), QStringLiteral("0.10"), -1));
        QVERIFY(m_db->exec(QStringLiteral("INSERT INTO \"Tariff\" VALUES ('Peak', 0, 0, 0, 0)")));
        QVERIFY(m_db->exec(QStringLiteral("INSERT INTO \"Tariff Rate\" (\"Tariff\", \"Days\", \"From\", \"To\", "
                                          "\"Unit Seconds\", \"Per Unit\") VALUES ('Peak', 'All', '00:00', '00:00', 60, 0.1)")));
        // Three cases in one table. Ann is listed as "ann", so her tariff is found without regard
        // to case. Bob has no entry at all. Cy points to "Gone", which has no row in Tariff.
        QVERIFY(m_db->exec(QStringLiteral("INSERT INTO \"Contact Tariff\" VALUES ('ann', 'Peak'), ('Cy', 'Gone')")));
        InfoCall* w = windows().show<InfoCall>();
        QCOMPARE(w->TariffName()->text(), QStringLiteral("Peak"));
        // Moves the source itself instead of clicking the bar, which shows that the tariff follows
        // the current row however the move was made.
        QVERIFY(w->OutBound()->moveNext());
        QCOMPARE(w->TariffName()->text(), QStringLiteral("none"));
        QVERIFY(w->OutBound()->moveNext());
        QCOMPARE(w->TariffName()->text(), QStringLiteral("none")); // costed by its own charge
        // The text is "none" for Bob and Cy alike; the tool tip is what tells a contact whose
        // tariff has disappeared from one who was not given any.
        QCOMPARE(w->TariffName()->toolTip(), QStringLiteral("\"Cy\" uses the tariff \"Gone\", which is no longer there."));
        QCOMPARE(layoutProblems(w), QStringList());
    }

    void typeSetupLayout()
    {
        TypeSetup* w = windows().show<TypeSetup>();
        checkDialogFrame(w, QStringLiteral("Type of Call"), 3735, 3000, QVariant());
        if (QTest::currentTestFailed())
            return;

        auto* title = w->findChild<QLabel*>(QStringLiteral("Label1"));
        QVERIFY(title);
        QCOMPARE(title->text(), QStringLiteral("Call Type"));
        QCOMPARE(title->font().family(), QStringLiteral("Times New Roman"));
        QCOMPARE(title->font().pointSizeF(), 12.0);
        QVERIFY(title->font().bold());
        QCOMPARE(title->palette().color(QPalette::Window), QColor(255, 255, 0));
        QVERIFY(title->autoFillBackground());
        QCOMPARE(title->frameShape(), QFrame::Box);
        // alignment() holds the vertical flags as well, so they are masked off before the
        // comparison; a title that is also centred vertically still passes.
        QCOMPARE(int(title->alignment() & Qt::AlignHorizontal_Mask), int(Qt::AlignHCenter));
        QCOMPARE(w->Command3()->text(), QStringLiteral("Delete Record"));
        QCOMPARE(w->Command1()->text(), QStringLiteral("Close"));
        QCOMPARE(w->bar()->objectName(), QStringLiteral("TypeCall"));
        QCOMPARE(w->bar()->caption(), QStringLiteral("Use Arrows to Select Record"));
        // Top to bottom: title, box, bar, delete, close; the bar nearly as wide as the window.
        const QList<QWidget*> column{title, w->Text2(), w->bar(), w->Command3(), w->Command1()};
        // QRect's bottom is the last row of pixels inside the widget: one at 10 with a height of
        // 20 ends at 29, so the next may start at 30. Neighbours may touch but not overlap, and
        // the failure message names the lower of the two.
        for (int i = 1; i < column.size(); ++i)
            QVERIFY2(column[i - 1]->geometry().bottom() < column[i]->y(), qPrintable(column[i]->objectName()));
        QVERIFY(w->bar()->width() >= w->width() * 9 / 10 && w->bar()->width() < w->width());
        QVERIFY(w->Command1()->geometry().bottom() > w->height() * 3 / 4);
        QCOMPARE(layoutProblems(w), QStringList());
        auto* caption = w->bar()->findChild<QLabel*>(QStringLiteral("caption"));
        QVERIFY(caption->fontMetrics().horizontalAdvance(caption->text()) <= caption->contentsRect().width());

        // The record arrows come last, so that they are reached from the keyboard too.
        QCOMPARE(tabOrder(w->Command3(), 8), (QStringList{"Command3", "Command1", "Text2", "first", "previous", "next",
                                                          "last", "Command3"}));
        QVERIFY(QTest::qWaitForWindowActive(w));
        QCOMPARE(QApplication::focusWidget(), w->Text2());
        QCOMPARE(w->TypeCall()->recordSource(), QStringLiteral("TypeOfCall"));
        QCOMPARE(w->TypeCall()->eofAction(), DataSource::EofAction::AddNew);
    }

    // The keys a user may press as the window comes up go to the call-type box, not to the
    // "Delete Record" that leads the tab order.
    void typeSetupOpensWithKeysGoingToTheBox()
    {
        // Filled before any window is open, so here the editor needs no second opening to see the
        // rows.
        fill(QStringLiteral("TypeOfCall"), {"Alpha", "Beta"});
        TypeSetup* w = windows().show<TypeSetup>();
        QVERIFY(QTest::qWaitForWindowActive(w));
        QCOMPARE(w->Text2()->text(), QStringLiteral("Alpha"));
        // Space goes in at the start of the box, which is why the text ends up as " Alpha"; on a
        // focused button it would press it. Return and Enter are sent to show that they do not set
        // off a button either.
        for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter})
            QTest::keyClick(QApplication::focusWidget(), key);
        QCOMPARE(m_db->rows(QStringLiteral("SELECT TypeOfCall FROM TypeOfCall ORDER BY ID")).size(), 2);
        QCOMPARE(w->Text2()->text(), QStringLiteral(" Alpha"));
        // The record arrows come last, so that they are reached from the keyboard too.
        QCOMPARE(tabOrder(w->Command3(), 8), (QStringList{"Command3", "Command1", "Text2", "first", "previous", "next",
                                                          "last", "Command3"}));
        QCOMPARE(MessageBox::takeRecorded(), QStringList());
    }

    // Qt Test calls the function named after a test with "_data" added before that test runs, so
    // each shared test has a short one that forwards to this. Slots ending in "_data" are not run
    // as tests themselves. The values must match the names that showEditor compares.
    void editors_data()
    {
        QTest::addColumn<QString>("which");
        QTest::newRow("contacts") << "InfoCall";
        QTest::newRow("call types") << "TypeSetup";
    }

    void browseEditAddThroughTheBar_data() { editors_data(); }
    void browseEditAddThroughTheBar()
    {
        QFETCH(QString, which);
        // This first window is opened just to learn the table's name. Its source was opened before
        // the rows were written, so it is thrown away and the editor is opened again to load them.
        const Editor e0 = showEditor(which);
        fill(e0.table, {"Alpha", "Beta", "Gamma"});
        windows().destroyAll();
        const Editor e = showEditor(which);
        QCOMPARE(e.nameBox->text(), QStringLiteral("Alpha"));
        click(e.bar->nextButton());
        QCOMPARE(e.nameBox->text(), QStringLiteral("Beta"));
        click(e.bar->previousButton());
        click(e.bar->previousButton()); // back from the first row stays there
        QCOMPARE(e.nameBox->text(), QStringLiteral("Alpha"));
        click(e.bar->lastButton());
        QCOMPARE(e.nameBox->text(), QStringLiteral("Gamma"));

        // Renaming is stored when the source leaves the row.
        retype(e.nameBox, QStringLiteral("Gamma Two"));
        // Read while the cursor is still on the row: the file has the old name, so typing alone
        // writes nothing.
        QCOMPARE(names(e), (QStringList{"Alpha", "Beta", "Gamma"}));
        click(e.bar->firstButton());
        QCOMPARE(names(e), (QStringList{"Alpha", "Beta", "Gamma Two"}));

        // Past the last row is a new, empty row; what is typed there is a new row once left.
        click(e.bar->lastButton());
        click(e.bar->nextButton());
        QVERIFY(e.nameBox->text().isEmpty());
        click(e.bar->nextButton()); // an untouched new row stays and stores nothing
        click(e.bar->previousButton());
        QCOMPARE(e.nameBox->text(), QStringLiteral("Gamma Two"));
        QCOMPARE(names(e).size(), 3);
        click(e.bar->nextButton());
        // Apostrophes would end a quoted SQL text early, so a name with two of them shows that the
        // value reaches the file whole.
        QTest::keyClicks(e.nameBox, QStringLiteral("O'Brien's"));
        click(e.bar->previousButton());
        QCOMPARE(names(e), (QStringList{"Alpha", "Beta", "Gamma Two", "O'Brien's"}));
        QCOMPARE(MessageBox::takeRecorded(), QStringList());
    }

    // Without a mouse: Page Down and Page Up move a row on and back, Ctrl+End and Ctrl+Home to
    // the last and the first, from the name box (which keeps them from its own text); the
    // arrows take the focus and Space presses them. Typing is stored as a move by the mouse.
    void keysMoveBetweenRows_data() { editors_data(); }
    void keysMoveBetweenRows()
    {
        QFETCH(QString, which);
        const Editor e0 = showEditor(which);
        fill(e0.table, {"Alpha", "Beta", "Gamma"});
        windows().destroyAll();
        const Editor e = showEditor(which);
        // setFocus takes effect in an active window only, and later keys are sent to whatever
        // QApplication::focusWidget returns.
        QVERIFY(QTest::qWaitForWindowActive(e.window));
        e.nameBox->setFocus();
        QCOMPARE(e.nameBox->text(), QStringLiteral("Alpha"));
        QTest::keyClick(e.nameBox, Qt::Key_PageDown);
        QCOMPARE(e.nameBox->text(), QStringLiteral("Beta"));
        QTest::keyClick(e.nameBox, Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(e.nameBox->text(), QStringLiteral("Gamma"));
        retype(e.nameBox, QStringLiteral("Gamma Two"));
        // The edit made on the last row is still pending here, so the key has to store it before
        // it moves, just as an arrow of the bar does.
        QTest::keyClick(e.nameBox, Qt::Key_PageUp);
        QCOMPARE(e.nameBox->text(), QStringLiteral("Beta"));
        QCOMPARE(names(e), (QStringList{"Alpha", "Beta", "Gamma Two"}));
        QTest::keyClick(e.nameBox, Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(e.nameBox->text(), QStringLiteral("Alpha"));
        // Past the last row, as the arrow does: a new row.
        QTest::keyClick(e.nameBox, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(e.nameBox, Qt::Key_PageDown);
        QVERIFY(e.nameBox->text().isEmpty());
        QTest::keyClick(e.nameBox, Qt::Key_PageUp);
        QCOMPARE(e.nameBox->text(), QStringLiteral("Gamma Two"));

        // The arrows are in the Tab order and act on Space.
        for (QToolButton* arrow : {e.bar->firstButton(), e.bar->previousButton(), e.bar->nextButton(),
                                   e.bar->lastButton()})
            QVERIFY(arrow->focusPolicy() & Qt::TabFocus);
        e.bar->firstButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(e.nameBox->text(), QStringLiteral("Alpha"));
        // From "first", two Tabs pass "previous" and arrive at "next". That works on the first row
        // only if "previous" still takes the focus there, although it has nowhere to go.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // QCOMPARE needs the same type on both sides, hence the cast of the arrow to QWidget.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(e.bar->nextButton()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(e.nameBox->text(), QStringLiteral("Beta"));
        QCOMPARE(MessageBox::takeRecorded(), QStringList());
    }

    // Call Information: Enter in a box goes on to the next box; Escape is "Close Form", storing
    // what was typed.
    void infoCallEnterAndEscape()
    {
        InfoCall* w0 = windows().show<InfoCall>();
        Q_UNUSED(w0);
        fill(QStringLiteral("OutBound"), {"Alpha"});
        windows().destroyAll();
        InfoCall* w = windows().show<InfoCall>();
        QVERIFY(QTest::qWaitForWindowActive(w));
        w->text(1)->setFocus();
        // Return must move the focus without pressing a button, since the window has to stay open
        // for the number typed next.
        QTest::keyClick(w->text(1), Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w->text(2)));
        QTest::keyClicks(w->text(2), QStringLiteral("0123 456"));
        QTest::keyClick(w->text(2), Qt::Key_Escape);
        QVERIFY(!w->isVisible());
        // "Telepone Number" is how the column is spelled in the database, and every query has to
        // use that spelling.
        QCOMPARE(m_db->rows(QStringLiteral("SELECT \"Telepone Number\" AS t FROM OutBound")).value(0).value("t").toString(),
                 QStringLiteral("0123 456"));
    }

    void contactFieldsAreStored()
    {
        InfoCall* w = windows().show<InfoCall>();
        // With no contact stored, the window already stands on a row that can be typed into, so
        // the test does not press an arrow first.
        QVERIFY(w->OutBound()->isEmpty());
        // The values are in the order of Text1 to Text5 and again of the column names below, so
        // one index serves both. The cost 0.25 reads back as the same text; 0.10 would not,
        // because a number drops its last zero.
        const QStringList typed{"Jo O'Hara", "01234 567890", "0.25", "C-17", "ACC'9"};
        for (int n = 1; n <= 5; ++n)
            QTest::keyClicks(w->text(n), typed[n - 1]);
        QTest::keyClick(w->Check1(), Qt::Key_Space);
        QVERIFY(w->Check1()->isChecked());
        click(w->Command1()); // "Close Form" stores the pending row, then hides
        QVERIFY(w->isHidden());
        const auto rows = m_db->rows(QStringLiteral("SELECT * FROM OutBound"));
        QCOMPARE(rows.size(), 1);
        const QStringList fields{"Name", "Telepone Number", "LocalCall", "Contact Number", "Account ID"};
        for (int i = 0; i < fields.size(); ++i)
            QCOMPARE(rows[0].value(fields[i]).toString(), typed[i]);
        // A ticked box is stored as -1, not 1, so a query that looks for 1 would miss it.
        QCOMPARE(rows[0].value(QStringLiteral("Timed?")).toInt(), -1);

        // Shown again, on the first row, with every field and the check box.
        QVERIFY(m_db->addContact(QStringLiteral("Second"), 1, 0));
        // The close button hid the window without destroying it, so the same pointer comes back.
        // It has to read the table again on being shown, because the contact "Second" was added
        // while it was hidden.
        QCOMPARE(windows().show<InfoCall>(), w);
        for (int n = 1; n <= 5; ++n)
            QCOMPARE(w->text(n)->text(), typed[n - 1]);
        QVERIFY(w->Check1()->isChecked());
        click(w->bar()->nextButton());
        QCOMPARE(w->text(1)->text(), QStringLiteral("Second"));
        QVERIFY(!w->Check1()->isChecked());
        // The check box is the one thing changed on this row, which shows that a tick alone is
        // enough for the row to be stored when it is left.
        QTest::keyClick(w->Check1(), Qt::Key_Space);
        click(w->bar()->firstButton());
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT \"Timed?\" FROM OutBound WHERE Name = 'Second'")).toInt(), -1);
    }

    // A new contact whose "Timed Local Call" box is never touched is stored unchecked, as shown,
    // not as a null (which the call record writer costs per minute).
    void newContactLeftUncheckedIsNotTimed_data()
    {
        QTest::addColumn<bool>("emptyTable");
        QTest::newRow("the first contact of an empty table") << true;
        QTest::newRow("a new row past the last") << false;
    }
    void newContactLeftUncheckedIsNotTimed()
    {
        QFETCH(bool, emptyTable);
        if (!emptyTable)
            QVERIFY(m_db->addContact(QStringLiteral("Alpha"), QStringLiteral("1"), -1));
        InfoCall* w = windows().show<InfoCall>();
        // With Alpha stored, the window opens on that row and one press of the next arrow goes
        // past it to a new one. With an empty table the window is ready for a new contact from the
        // start.
        if (!emptyTable) {
            click(w->bar()->nextButton());
            QVERIFY(w->OutBound()->isNewRow());
        }
        QTest::keyClicks(w->text(1), QStringLiteral("Ann"));
        QTest::keyClicks(w->text(3), QStringLiteral("2"));
        QVERIFY(!w->Check1()->isChecked());
        click(w->bar()->firstButton());
        const QVariant timed = m_db->scalar(QStringLiteral("SELECT \"Timed?\" FROM OutBound WHERE Name = 'Ann'"));
        // Has to come before the number is compared, because toInt turns a null into 0 as well and
        // would hide the very difference this test is about.
        QVERIFY(!timed.isNull());
        QCOMPARE(timed.toInt(), 0);
        // Checked before anything is typed, it is stored as timed.
        click(w->bar()->lastButton());
        click(w->bar()->nextButton());
        // The tick comes before the name here, so the value given to a box left alone must not
        // overwrite one that the user has already set.
        click(w->Check1());
        QTest::keyClicks(w->text(1), QStringLiteral("Bob"));
        click(w->bar()->firstButton());
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT \"Timed?\" FROM OutBound WHERE Name = 'Bob'")).toInt(), -1);
    }

    // A new row typed into and cleared again is left as an untouched one is: nothing stored,
    // whether it is left by the bar or by the close button.
    void clearedNewRowStoresNothing_data() { editors_data(); }
    void clearedNewRowStoresNothing()
    {
        QFETCH(QString, which);
        Editor e = showEditor(which);
        fill(e.table, {"Alpha", "Beta"});
        windows().destroyAll();
        e = showEditor(which);
        // Null for the call types editor, and that decides below whether there are more boxes and
        // a check box to go through.
        auto* info = qobject_cast<InfoCall*>(e.window);
        // Used twice, once for leaving by the bar and once by the close button. A failed QVERIFY
        // in it returns from the lambda alone, so the test itself goes on.
        const auto typeAndClear = [&] {
            click(e.bar->lastButton());
            click(e.bar->nextButton());
            QVERIFY(e.source->isNewRow());
            QList<QLineEdit*> boxes{e.nameBox};
            if (info) {
                // The third is the cost box, which refuses text that is not an amount when the row
                // is left. "x1" does no harm there because it is cleared before that happens.
                boxes = {info->text(1), info->text(2), info->text(3)};
                click(info->Check1());
                click(info->Check1());
                QVERIFY(!info->Check1()->isChecked());
            }
            for (QLineEdit* box : boxes)
                QTest::keyClicks(box, QStringLiteral("x1"));
            // All boxes are filled before the first one is emptied, so the row as a whole holds
            // text for a while. Ctrl+A and Backspace empty a box as a user would.
            for (QLineEdit* box : boxes) {
                box->setFocus();
                QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
                QTest::keyClick(box, Qt::Key_Backspace);
                QVERIFY(box->text().isEmpty());
            }
            // The source still counts the row as changed, so leaving it cannot rely on the row
            // being untouched: the store itself has to find that there is nothing in it.
            QVERIFY(e.source->isDirty());
        };
        typeAndClear();
        click(e.bar->previousButton());
        QCOMPARE(e.nameBox->text(), QStringLiteral("Beta"));
        QCOMPARE(names(e), (QStringList{"Alpha", "Beta"}));
        typeAndClear();
        click(e.closeButton);
        QVERIFY(e.window->isHidden());
        QCOMPARE(names(e), (QStringList{"Alpha", "Beta"}));
        QCOMPARE(MessageBox::takeRecorded(), QStringList());
    }

    void deleteRecord_data() { editors_data(); }
    void deleteRecord()
    {
        QFETCH(QString, which);
        Editor e = showEditor(which);
        fill(e.table, {"Alpha", "Beta", "Gamma"});
        windows().destroyAll();
        e = showEditor(which);
        click(e.bar->nextButton());
        click(e.bar->nextButton());
        QCOMPARE(e.nameBox->text(), QStringLiteral("Gamma"));
        click(e.deleteButton); // at once, no question, then the first row
        QCOMPARE(names(e), (QStringList{"Alpha", "Beta"}));
        QCOMPARE(e.nameBox->text(), QStringLiteral("Alpha"));

        // A new row being typed is not a stored row: the button leaves it, and what was typed.
        click(e.bar->lastButton());
        click(e.bar->nextButton());
        QTest::keyClicks(e.nameBox, QStringLiteral("Typed"));
        click(e.deleteButton);
        QCOMPARE(e.nameBox->text(), QStringLiteral("Typed"));
        QCOMPARE(names(e), (QStringList{"Alpha", "Beta"}));
        // Leaving the row stores "Typed", which brings the table to three rows for the deletions
        // that follow.
        click(e.bar->firstButton());
        QCOMPARE(names(e), (QStringList{"Alpha", "Beta", "Typed"}));

        // Deleting every row leaves an empty form; one more press does nothing.
        for (int i = 0; i < 3; ++i)
            click(e.deleteButton);
        // Three presses are enough for Alpha, Beta and Typed because each deletion goes to the
        // first row that is left, never to a new one.
        QCOMPARE(names(e), QStringList());
        QVERIFY(e.nameBox->text().isEmpty());
        if (auto* info = qobject_cast<InfoCall*>(e.window)) {
            for (int n = 1; n <= 5; ++n)
                QVERIFY(info->text(n)->text().isEmpty());
            QVERIFY(!info->Check1()->isChecked());
        }
        click(e.deleteButton);
        QCOMPARE(MessageBox::takeRecorded(), QStringList());
        // The empty form takes a new row.
        QTest::keyClicks(e.nameBox, QStringLiteral("Fresh"));
        click(e.closeButton);
        QCOMPARE(names(e), QStringList{"Fresh"});
    }

    // Deleting a row between others removes that row alone: every other row keeps its key and
    // every field, and the rows after it are still there.
    void deleteInTheMiddleLeavesTheOthers_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<int>("position"); // 1-based, of five
        // Gives six cases, two editors with three positions each. The first and the last row are
        // left out, since this test is about a row that has neighbours on both sides.
        for (const char* which : {"InfoCall", "TypeSetup"}) {
            for (int position : {2, 3, 4})
                QTest::newRow(qPrintable(QStringLiteral("%1, row %2 of 5").arg(QLatin1String(which)).arg(position)))
                    << QString::fromLatin1(which) << position;
        }
    }
    void deleteInTheMiddleLeavesTheOthers()
    {
        QFETCH(QString, which);
        QFETCH(int, position);
        Editor e = showEditor(which);
        // Does not use fill(), because each contact needs its own value in every column for a
        // mixed-up or lost field to show.
        QVERIFY(m_db->exec(QStringLiteral("DELETE FROM \"%1\"").arg(e.table)));
        for (int i = 1; i <= 5; ++i) {
            const QString n = QString::number(i);
            if (e.table == QLatin1String("OutBound")) {
                // Row 3, for example, becomes "Name 3", "0123 3", 0.3, "C3", "A3" and, being odd,
                // -1 for timed.
                QVERIFY(m_db->exec(QStringLiteral("INSERT INTO OutBound (Name, \"Telepone Number\", LocalCall, \"Contact Number\", "
                                                  "\"Account ID\", \"Timed?\") VALUES (?, ?, ?, ?, ?, ?)"),
                                   {"Name " + n, "0123 " + n, "0." + n, "C" + n, "A" + n, i % 2 ? -1 : 0}));
            } else {
                QVERIFY(m_db->exec(QStringLiteral("INSERT INTO TypeOfCall (TypeOfCall) VALUES (?)"), {"Type " + n}));
            }
        }
        // Selects every column, the key included, so a row that was deleted and written again
        // under another ID would not match.
        const QString all = QStringLiteral("SELECT * FROM \"%1\" ORDER BY ID").arg(e.table);
        QList<QVariantMap> expected = m_db->rows(all);
        QCOMPARE(expected.size(), 5);
        windows().destroyAll();
        e = showEditor(which);
        // Position 3 takes two presses from the first row and ends on expected.at(2).
        for (int i = 1; i < position; ++i)
            click(e.bar->nextButton());
        QCOMPARE(e.nameBox->text(), expected.at(position - 1).value(e.field).toString());
        click(e.deleteButton);
        expected.removeAt(position - 1);
        QCOMPARE(m_db->rows(all), expected);
        QCOMPARE(e.nameBox->text(), expected.first().value(e.field).toString());
        // The rows after it are still reached through the bar, in order.
        for (int i = 1; i < expected.size(); ++i) {
            click(e.bar->nextButton());
            QCOMPARE(e.nameBox->text(), expected.at(i).value(e.field).toString());
        }
        // Compared once more after the walk, to show that moving through the rows wrote nothing.
        QCOMPARE(m_db->rows(all), expected);
        QCOMPARE(MessageBox::takeRecorded(), QStringList());
    }

    void closeButtonStoresRefreshesAndHides_data() { editors_data(); }
    void closeButtonStoresRefreshesAndHides()
    {
        QFETCH(QString, which);
        Editor e = showEditor(which);
        fill(e.table, {"Alpha", "Beta"});
        windows().destroyAll();
        e = showEditor(which);
        // The edit is made on the second row so that the change from elsewhere, made to the first,
        // meets a different one: both have to be in the table afterwards.
        click(e.bar->nextButton());
        retype(e.nameBox, QStringLiteral("Beta Changed"));
        // Another window's row, stored meanwhile, is seen after the refresh.
        QVERIFY(m_db->exec(QStringLiteral("UPDATE \"%1\" SET \"%2\" = 'Alpha Elsewhere' WHERE ID = (SELECT min(ID) FROM \"%1\")")
                               .arg(e.table, e.field)));
        click(e.closeButton);
        QVERIFY(e.window->isHidden());
        QCOMPARE(names(e), (QStringList{"Alpha Elsewhere", "Beta Changed"}));
        // Hidden, not unloaded; shown again on the first row.
        const Editor again = showEditor(which);
        QCOMPARE(again.window, e.window);
        QCOMPARE(again.nameBox->text(), QStringLiteral("Alpha Elsewhere"));
    }

    void closeBoxStoresWhatWasTyped_data() { editors_data(); }
    void closeBoxStoresWhatWasTyped()
    {
        QFETCH(QString, which);
        Editor e = showEditor(which);
        fill(e.table, {"Alpha"});
        windows().destroyAll();
        e = showEditor(which);
        retype(e.nameBox, QStringLiteral("Alpha Edited"));
        // A QPointer turns null when its object is destroyed, so it can tell after the deletion
        // whether the window is gone; a plain pointer could not.
        QPointer<QWidget> alive(e.window);
        QVERIFY(e.window->close());
        flushDeletes();
        QVERIFY(!alive);
        // Reads the file alone; of e, only the table and field names are still good at this point.
        QCOMPARE(names(e), QStringList{"Alpha Edited"});
        // A new row typed and closed at once is kept too.
        e = showEditor(which);
        // One row is stored, so a single press leads past it to a new one.
        click(e.bar->nextButton());
        QTest::keyClicks(e.nameBox, QStringLiteral("New One"));
        QVERIFY(e.window->close());
        flushDeletes();
        QCOMPARE(names(e), (QStringList{"Alpha Edited", "New One"}));
    }

    void refusedStoreIsToldAndKept_data() { editors_data(); }
    void refusedStoreIsToldAndKept()
    {
        QFETCH(QString, which);
        Editor e = showEditor(which);
        fill(e.table, {"Alpha", "Beta"});
        windows().destroyAll();
        e = showEditor(which);
        // Kept because each message is expected to open with the window's title.
        const QString title = e.window->windowTitle();
        // Makes two triggers, refuse_UPDATE and refuse_INSERT. RAISE(ABORT) has SQLite undo the
        // statement and report the given text, so the store fails with known words while reading
        // still works.
        for (const char* when : {"UPDATE", "INSERT"})
            QVERIFY(m_db->exec(QStringLiteral("CREATE TRIGGER refuse_%1 BEFORE %1 ON \"%2\" BEGIN "
                                              "SELECT RAISE(ABORT, 'refused by the test'); END")
                                   .arg(QString::fromLatin1(when), e.table)));
        retype(e.nameBox, QStringLiteral("Alpha Edited"));
        click(e.bar->nextButton());       // leaving the row fails: the form stays on it
        click(e.closeButton);             // so does the close button
        QVERIFY(!e.window->close());      // and the close box
        flushDeletes();
        QVERIFY(e.window->isVisible());
        QCOMPARE(e.nameBox->text(), QStringLiteral("Alpha Edited"));
        const QStringList told = MessageBox::takeRecorded();
        // One message for each of the three attempts: the arrow, the close button and the close
        // box.
        QCOMPARE(told.size(), 3);
        for (const QString& m : told) {
            QVERIFY2(m.startsWith(title + QStringLiteral(": The call database did not accept the change.")), qPrintable(m));
            QVERIFY(m.contains(QStringLiteral("refused by the test")));
        }
        QCOMPARE(names(e), (QStringList{"Alpha", "Beta"}));
        // Once the engine accepts again, the same edit is stored.
        QVERIFY(m_db->exec(QStringLiteral("DROP TRIGGER refuse_UPDATE")));
        // Nothing is typed again before this press, so the text stored must be the edit that was
        // refused three times. Dropping the UPDATE trigger is enough because Alpha is already a
        // row.
        click(e.closeButton);
        QVERIFY(e.window->isHidden());
        QCOMPARE(names(e), (QStringList{"Alpha Edited", "Beta"}));
        QCOMPARE(MessageBox::takeRecorded(), QStringList());
    }

    // The cost box takes what people type as an amount and stores the amount; anything else is
    // refused in the program's words and stays in the box. A file of an older version, whose
    // cost column is text, keeps the amount's plain text.
    void costBoxTakesAmounts_data()
    {
        QTest::addColumn<bool>("oldFile");
        QTest::newRow("a new file") << false;
        QTest::newRow("an older file with a text cost column") << true;
    }
    void costBoxTakesAmounts()
    {
        QFETCH(bool, oldFile);
        if (oldFile) {
            // The table is replaced before the window opens, so the editor finds the text column
            // when it first looks at the table.
            QVERIFY(m_db->exec(QStringLiteral("DROP TABLE OutBound")));
            QVERIFY(m_db->exec(QStringLiteral("CREATE TABLE OutBound (ID INTEGER PRIMARY KEY, Name TEXT, \"Telepone Number\" "
                                              "TEXT, LocalCall TEXT, \"Contact Number\" TEXT, \"Account ID\" TEXT, "
                                              "\"Timed?\" INTEGER)")));
        }
        QVERIFY(m_db->addContact(QStringLiteral("Ann"), QStringLiteral("0.10"), 0));
        InfoCall* w = windows().show<InfoCall>();
        QLineEdit* cost = w->text(3);
        retype(cost, QString::fromUtf8("£0.3"));
        // Ann is the one contact, so the next arrow leaves her row for a new one, and that is when
        // the cost is stored.
        click(w->bar()->nextButton());
        const QVariant stored = m_db->scalar(QStringLiteral("SELECT LocalCall FROM OutBound WHERE Name = 'Ann'"));
        // "£0.3" becomes the number 0.3 in a new file, which reads back as "0.3". In the text
        // column it becomes "0.30", the amount written with two decimals. The box shows "0.30" for
        // both.
        QCOMPARE(stored.toString(), oldFile ? QStringLiteral("0.30") : QStringLiteral("0.3"));
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT typeof(LocalCall) FROM OutBound")).toString(),
                 oldFile ? QStringLiteral("text") : QStringLiteral("real"));
        click(w->bar()->firstButton());
        QCOMPARE(cost->text(), QStringLiteral("0.30"));

        retype(cost, QStringLiteral("free on Sundays"));
        click(w->bar()->nextButton());
        QCOMPARE(cost->text(), QStringLiteral("free on Sundays"));
        // The arrow must not have moved on: the form is still on Ann's row, with the refused text
        // in the box.
        QVERIFY(w->OutBound()->hasCurrentRow());
        const QStringList told = MessageBox::takeRecorded();
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().startsWith(QStringLiteral("Call Information: \"free on Sundays\" is not an amount of money")),
                 qPrintable(told.first()));
        QVERIFY(told.first().contains(QStringLiteral("Nothing you typed has been lost")));
        // The refusal comes from the program and not from the database, so there is no engine text
        // to add as a detail.
        QVERIFY(!told.first().contains(QStringLiteral("Details")));
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT LocalCall FROM OutBound WHERE Name = 'Ann'")).toString(),
                 stored.toString());

        // A cost below zero is refused in words of its own, and what was typed stays; zero is a cost.
        for (const QString& negative : {QStringLiteral("-5"), QString::fromUtf8("-£0.25")}) {
            // The minus sign is tried with and without a pound sign behind it, and the message has
            // to quote the text as it was typed. The second value replaces the first, refused one
            // on the same row.
            retype(cost, negative);
            click(w->bar()->nextButton());
            QCOMPARE(cost->text(), negative);
            const QStringList refused = MessageBox::takeRecorded();
            QCOMPARE(refused.size(), 1);
            QVERIFY2(refused.first().startsWith(QStringLiteral("Call Information: \"%1\" is below zero, and a cost cannot be").arg(negative)),
                     qPrintable(refused.first()));
            QVERIFY(refused.first().contains(QStringLiteral("Nothing you typed has been lost")));
            QCOMPARE(m_db->scalar(QStringLiteral("SELECT LocalCall FROM OutBound WHERE Name = 'Ann'")).toString(),
                     stored.toString());
        }
        // Zero is the edge of the rule and must be stored as a cost, unlike an empty box, which is
        // stored as a null further down.
        retype(cost, QStringLiteral("0"));
        click(w->bar()->nextButton());
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT LocalCall FROM OutBound WHERE Name = 'Ann'")).toDouble(), 0.0);
        QCOMPARE(MessageBox::takeRecorded(), QStringList());
        click(w->bar()->firstButton());

        // Emptied, the contact has no cost.
        cost->clear();
        // clear() changes the text from the program's side, which QLineEdit does not report as an
        // edit by the user. A space typed and removed again makes it one and leaves the box empty.
        QTest::keyClick(cost, Qt::Key_Space);
        QTest::keyClick(cost, Qt::Key_Backspace);
        click(w->bar()->nextButton());
        QVERIFY(m_db->scalar(QStringLiteral("SELECT LocalCall FROM OutBound WHERE Name = 'Ann'")).isNull());
        QCOMPARE(MessageBox::takeRecorded(), QStringList());
    }

    void faultsAreToldInTheProgramsWords_data()
    {
        // The columns are the text the database layer reports, the words the message has to open
        // with, and whether it should assure the user that what was typed is still there.
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("opening");
        QTest::addColumn<bool>("kept");
        QTest::newRow("read-only") << "attempt to write a readonly database Unable to fetch row"
                                   << "The call database file is read-only" << true;
        QTest::newRow("locked") << "database is locked Unable to fetch row"
                                << "The call database is in use by another program" << true;
        // A disk error is no read-only file, and damage is not something that trying again mends.
        QTest::newRow("I/O error") << "disk I/O error Unable to fetch row" << "The disk reported an error" << true;
        QTest::newRow("damaged") << "database disk image is malformed Unable to fetch row"
                                 << "The call database is damaged" << true;
        QTest::newRow("refused") << "CHECK constraint failed: Name Unable to fetch row"
                                 << "The call database did not accept the change." << true;
        // The one case without that assurance: the file could not be opened at all.
        QTest::newRow("missing") << "The call database \"x\" could not be opened: no such file"
                                 << "Tallicor cannot open the call database" << false;
    }
    void faultsAreToldInTheProgramsWords()
    {
        QFETCH(QString, engine);
        QFETCH(QString, opening);
        QFETCH(bool, kept);
        // Called directly with sample texts, so each kind of fault can be tested without having to
        // bring it about.
        const QString m = dbui::faultMessage(engine);
        QVERIFY2(m.startsWith(opening), qPrintable(m));
        QVERIFY(m.contains(engine)); // the engine's own words follow as the detail
        // Compares in both directions, so the assurance must also be absent where kept is false.
        QCOMPARE(m.contains(QStringLiteral("Nothing you typed has been lost")), kept);
    }

    void editorWithoutADatabase_data() { editors_data(); }
    void editorWithoutADatabase()
    {
        QFETCH(QString, which);
        // The file is removed after init has made it and before the editor opens, so the very
        // first attempt to read fails and is reported once.
        QVERIFY(QFile::remove(m_db->path()));
        const Editor e = showEditor(which);
        QCOMPARE(MessageBox::takeRecorded().size(), 1);
        // Trying to move brings up the fault again, in one message, while deleting and closing
        // afterwards have to stay silent.
        click(e.bar->nextButton());
        const QStringList told = MessageBox::takeRecorded();
        QCOMPARE(told.size(), 1);
        QVERIFY2(told[0].contains(QStringLiteral("Tallicor cannot open the call database")), qPrintable(told[0]));
        click(e.deleteButton);
        click(e.closeButton); // the window can still be put away
        QVERIFY(e.window->isHidden());
        // SQLite creates a missing file on opening by default, which would leave an empty database
        // where the user's was expected.
        QVERIFY(!QFile::exists(m_db->path())); // nothing is created
        QCOMPARE(MessageBox::takeRecorded(), QStringList());
    }

    void infoCallRepaintsWhenItGetsTheFocus()
    {
        InfoCall* w = windows().show<InfoCall>();
        // The paints that belong to showing the window have to be over before the spy is attached,
        // or they would be counted too.
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QCoreApplication::processEvents();
        PaintSpy spy;
        w->installEventFilter(&spy);
        QCoreApplication::processEvents();
        // With no paint while nothing happens, the paints counted after the event can be put down
        // to it.
        QCOMPARE(spy.paints, 0);
        // The event is sent straight to the window, so the test does not depend on the desktop
        // really giving it the focus.
        QFocusEvent focus(QEvent::FocusIn, Qt::OtherFocusReason);
        QCoreApplication::sendEvent(w, &focus);
        // A repaint asked for with update() is merely queued, so the events have to be processed
        // before the count can rise.
        QCoreApplication::processEvents();
        QVERIFY(spy.paints > 0);
        // The spy lives on this function's stack, while the window lasts until cleanup, so it is
        // detached before it goes.
        w->removeEventFilter(&spy);
    }
};

// The class with Q_OBJECT is declared in this .cpp, so the code that moc generates for it has to
// be included here, after the full declaration.
TALLICOR_TEST_MAIN(TestEditors)
#include "test_editors.moc"
