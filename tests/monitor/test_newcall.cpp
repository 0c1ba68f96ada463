/*
 * Exercises the dialog that asks who a call is to and what type it is, through its widgets and the
 * window registry. Each test starts on a new two-contact database and ends with the windows
 * destroyed and the recorded messages checked. Tests that need other data change the database
 * before the dialog loads, because its lists are read at that moment. The tests cover looks and
 * focus order, the choice made by picking or typing, the running cost, and the dialog's life from
 * load to hide, close and reload.
 */
#include "gui/common/Icons.h"
#include "gui/common/MessageBox.h"
#include "gui/common/WindowRegistry.h"
#include "gui/db/BoundControls.h"
#include "db/DataSource.h"
#include "gui/monitor/NewCall.h"
#include "db/TariffStore.h"
#include "db/Values.h"
#include "support/TestDatabase.h"
#include "support/TestMain.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <memory>
#include "support/WindowChecks.h"

using namespace tallicor;
using windowchecks::twipsRect;

namespace {

QStringList items(const QComboBox* box)
{
    // Collects the listed entries only; text typed into the edit field does not appear here unless
    // the box added it to its list.
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out.append(box->itemText(i));
    return out;
}

void flushDeletes()
{
    // Closing a delete-on-close window only posts its deletion, and these tests run no event loop
    // that would carry it out. Naming the DeferredDelete type matters, since a plain
    // sendPostedEvents() call may leave such events queued; the null receiver means those of every
    // object.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

// Qt calls init() and cleanup() around each test function and around each row of a _data() table,
// so a row never sees the contacts, tariffs or windows of the row before.
class TestNewCall : public QObject
{
    Q_OBJECT
private:
    // Held by pointer so that cleanup() can end one database and init() can build the next within
    // the same test object.
    std::unique_ptr<TestDatabase> m_db;

private slots:
    void init()
    {
        // Recording comes first, so that a message raised while a window loads is kept for
        // cleanup() or for the test to read.
        MessageBox::setRecording(true);
        m_db = std::make_unique<TestDatabase>();
        QVERIFY(m_db->isValid());
        // The dialog is expected to list contacts in the order added here and to propose the
        // first, so several tests depend on Ann preceding O'Brien. The apostrophe in the second
        // name also puts quoting to the test wherever a name reaches SQL.
        QVERIFY(m_db->addContact(QStringLiteral("Ann"), QStringLiteral("2"), 0));
        QVERIFY(m_db->addContact(QStringLiteral("O'Brien"), QStringLiteral("0.25"), -1));
    }
    void cleanup()
    {
        // Windows go before the database, so no dialog outlives the data it was loaded from.
        windows().destroyAll();
        m_db.reset();
        // Taking the messages also empties the record. A test that expects one must take it
        // itself, as unreadableDatabaseIsTold() does; any left over fails the test.
        QVERIFY(MessageBox::takeRecorded().isEmpty());
    }

    void window()
    {
        // window() loads the dialog if need be and returns it hidden, whereas show() also makes it
        // visible.
        NewCall* w = windows().window<NewCall>();
        QCOMPARE(w->objectName(), QStringLiteral("NewCall"));
        QCOMPARE(w->windowTitle(), QStringLiteral("New Call !!!"));
        // The sizes work out at 15 twips to the pixel: 4290 / 15 = 286 and 2430 / 15 = 162.
        QCOMPARE(w->size(), QSize(286, 162)); // 4290 x 2430 twips: 2070 and the tariff's line
        // Equal limits are what keep the user from resizing the dialog.
        QCOMPARE(w->minimumSize(), w->maximumSize());
        QCOMPARE(w->pos(), QPoint(107, 178)); // 1605, 2670 twips
        QVERIFY(w->windowFlags() & Qt::WindowCloseButtonHint);
        QVERIFY(!(w->windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(w->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(w->testAttribute(Qt::WA_DeleteOnClose));
        QCOMPARE(w->property("helpTopic").toInt(), 20);
        // QIcon has no equality operator, so both icons are rendered at the same size and their
        // pixels compared.
        QCOMPARE(w->windowIcon().pixmap(32).toImage(), icons::noteSheet().pixmap(32).toImage());
        QVERIFY(!w->isVisible()); // loading alone does not show it
    }

    // The contact's tariff and the cost so far, by the rule the call will be logged by.
    void runningCost_data()
    {
        QTest::addColumn<QString>("name"); // typed into the box
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("shown");
        // The name is typed in lower case on purpose: it must still find O'Brien and his tariff.
        QTest::newRow("a tariff: a peak unit, then off-peak") << "o'brien" << 61 << "Tariff: Peak \u2014 Cost so far: 0.14";
        // A unit is charged as it begins, so a call of no length already costs the first 0.10.
        QTest::newRow("a tariff, its first unit") << "O'Brien" << 0 << "Tariff: Peak \u2014 Cost so far: 0.10";
        // Ann has no tariff, so her own charge of 2 is taken once, however long the call: 300
        // seconds still cost 2.00.
        QTest::newRow("its own charge: 2 a call") << "Ann" << 300 << "No tariff \u2014 Cost so far: 2.00";
        QTest::newRow("not a contact") << "Zed" << 300 << "Not a contact: no charge \u2014 Cost so far: 0.00";
    }
    void runningCost()
    {
        QFETCH(QString, name);
        QFETCH(int, seconds);
        QFETCH(QString, shown);
        {
            // A separate named connection leaves the default one alone. The enclosing braces end
            // the handle's life before removeDatabase(), which would otherwise warn that the
            // connection is still in use.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("arrange"));
            db.setDatabaseName(m_db->path());
            QVERIFY(db.open());
            // The C locale makes the point the decimal sign whatever the machine's settings. The
            // parsed price is dereferenced unchecked, so only well-formed prices may be passed.
            const auto r = [](const char* days, const char* from, const char* to, const char* price) {
                return TariffRate{QLatin1String(days), QLatin1String(from), QLatin1String(to), 60,
                                  *Money::parse(QLatin1String(price), QLocale::c())};
            };
            QString error;
            // The tariff is stored before the contact is given it by name. The evening rate runs
            // from 18:00 past midnight to 08:00, so its end is earlier on the clock than its
            // start.
            QVERIFY2(tariffs::storeTariff(db,
                                          {QStringLiteral("Peak"), {}, 0, {}, {},
                                           {r("Mon-Fri", "08:00", "18:00", "0.10"), r("Mon-Fri", "18:00", "08:00", "0.04"),
                                            r("Sat-Sun", "00:00", "00:00", "0.02")}},
                                          &error),
                     qPrintable(error));
            QVERIFY2(tariffs::setContactTariff(db, QStringLiteral("O'Brien"), QStringLiteral("Peak"), &error),
                     qPrintable(error));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("arrange"));
        NewCall* w = windows().window<NewCall>();
        w->setChoice({name, QStringLiteral("Internet")});
        // A Friday, 30 seconds before the peak rate ends. With 61 seconds the first unit starts at
        // 17:59:30 for 0.10 and the second at 18:00:30 for 0.04, which makes 0.14; each unit is
        // priced by the moment it starts.
        const QDateTime start(QDate(2026, 6, 5), QTime(17, 59, 30));
        w->showCost(toDateDouble(start), toDateDouble(start.addSecs(seconds)));
        QCOMPARE(w->TariffInfo()->text(), shown);
    }

    void controls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("family");
        QTest::addColumn<double>("points");
        QTest::addColumn<bool>("bold");
        // Geometry is given in twips and compared in pixels: at 15 to the pixel this label stands
        // at 24, 8 and measures 249 by 25.
        QTest::newRow("Label1") << "Label1" << twipsRect(360, 120, 3735, 375) << "Times New Roman" << 12.0 << true;
        QTest::newRow("Label2") << "Label2" << twipsRect(480, 720, 1455, 255) << "Times New Roman" << 12.0 << true;
        QTest::newRow("Label3") << "Label3" << twipsRect(2520, 720, 1455, 255) << "Times New Roman" << 12.0 << true;
        QTest::newRow("DBCombo1") << "DBCombo1" << twipsRect(360, 960, 1815, 315) << "MS Sans Serif" << 8.25 << false;
        QTest::newRow("DBCombo2") << "DBCombo2" << twipsRect(2400, 960, 1695, 315) << "MS Sans Serif" << 8.25 << false;
        // An empty family tells controls() to skip the font checks, so the size and weight in this
        // row are not compared.
        QTest::newRow("Command1") << "Command1" << twipsRect(1560, 1560, 1335, 375) << "" << 0.0 << false;
        QTest::newRow("TariffInfo") << "TariffInfo" << twipsRect(120, 2010, 4050, 315) << "MS Sans Serif" << 8.25 << false;
    }
    void controls()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, family);
        QFETCH(double, points);
        QFETCH(bool, bold);
        NewCall* w = windows().window<NewCall>();
        // The lookup goes by object name, so a renamed control fails here even if it looks the
        // same.
        auto* c = w->findChild<QWidget*>(name);
        QVERIFY(c);
        QCOMPARE(c->geometry(), geometry);
        if (!family.isEmpty()) {
            // QFont::family() gives the family asked for, not the one substituted for it, so this
            // holds on machines without these fonts.
            QCOMPARE(c->font().family(), family);
            QCOMPARE(c->font().pointSizeF(), points);
            QCOMPARE(c->font().bold(), bold);
        }
    }

    void textsAndColours()
    {
        NewCall* w = windows().window<NewCall>();
        QCOMPARE(w->Label1()->text(), QStringLiteral("Please Choose Call Details"));
        QCOMPARE(w->Label2()->text(), QStringLiteral("Call To:"));
        QCOMPARE(w->Label3()->text(), QStringLiteral("Type of Call:"));
        QCOMPARE(w->Command1()->text(), QStringLiteral("OK"));
        // The mask drops the vertical flags, which share the same value and are not under test.
        for (QLabel* l : {w->Label1(), w->Label2(), w->Label3()})
            QCOMPARE(int(l->alignment() & Qt::AlignHorizontal_Mask), int(Qt::AlignHCenter));
        QCOMPARE(w->Label1()->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        QCOMPARE(w->Label1()->palette().color(QPalette::Window), QColor(255, 255, 0));
        // Without this flag a label does not paint its Window colour, and the yellow checked above
        // would never show.
        QVERIFY(w->Label1()->autoFillBackground());
        QCOMPARE(w->Label1()->frameShape(), QFrame::Box);
        QCOMPARE(w->Label1()->lineWidth(), 1);
        QCOMPARE(w->DBCombo1()->palette().color(QPalette::Base), QColor(0, 255, 255));
        QCOMPARE(w->DBCombo2()->palette().color(QPalette::Base), QColor(128, 255, 255));
        QCOMPARE(w->DBCombo1()->palette().color(QPalette::Text), QColor(Qt::black));
        QCOMPARE(w->DBCombo2()->palette().color(QPalette::Text), QColor(Qt::black));
        // In a Qt dialog a default or auto-default button can be pressed by Enter from another
        // field. With both off, Enter in a box does not press OK.
        QVERIFY(!w->Command1()->isDefault());
        QVERIFY(!w->Command1()->autoDefault());
    }

    void focusOrder()
    {
        NewCall* w = windows().show<NewCall>();
        QVERIFY(QTest::qWaitForWindowActive(w));
        // An editable combo has a line edit inside it, so the focus may be reported on either of
        // the two.
        QCOMPARE(QApplication::focusWidget()->objectName() == QLatin1String("DBCombo1")
                     || QApplication::focusWidget()->parentWidget() == w->DBCombo1(),
                 true);
        QStringList order;
        QWidget* x = w->DBCombo1();
        for (int i = 0; i < 3; ++i) {
            order.append(x->objectName());
            x = x->nextInFocusChain();
            // Steps over widgets that Tab would not stop at and over the parts inside the two
            // boxes, so each box counts once. The chain is a ring, so the search ends at the
            // latest on coming back to DBCombo1.
            while (x->focusPolicy() == Qt::NoFocus || !x->isEnabled() || x->parentWidget() == w->DBCombo1()
                   || x->parentWidget() == w->DBCombo2())
                x = x->nextInFocusChain();
        }
        QCOMPARE(order, (QStringList{"DBCombo1", "DBCombo2", "Command1"}));
    }

    void listsComeFromReadOnlySources()
    {
        NewCall* w = windows().window<NewCall>();
        // This is the order of the table, not of the alphabet: in lifecycle() Carol, added later,
        // comes after O'Brien.
        QCOMPARE(items(w->DBCombo1()), (QStringList{"Ann", "O'Brien"}));
        QCOMPARE(items(w->DBCombo2()), (QStringList{"Internet", "Fax", "E-mail", "Bulletin Board", "Business", "Personal"}));
        // Each box proposes its table's first row.
        QCOMPARE(w->choice().name, QStringLiteral("Ann"));
        QCOMPARE(w->choice().type, QStringLiteral("Internet"));
        QVERIFY(w->NameList()->isReadOnly());
        QVERIFY(w->CallType()->isReadOnly());
        QCOMPARE(w->NameList()->caption(), QStringLiteral("NameList"));
        QCOMPARE(w->CallType()->caption(), QStringLiteral("Data1"));
        QCOMPARE(w->NameList()->recordSource(), QStringLiteral("OutBound"));
        QCOMPARE(w->CallType()->recordSource(), QStringLiteral("TypeOfCall"));
        QVERIFY(w->DBCombo1()->isEditable());
        QVERIFY(w->DBCombo2()->isEditable());

        // Picking or typing changes the box only: nothing is stored, no source moves.
        w->DBCombo1()->setCurrentIndex(1);
        w->DBCombo2()->setCurrentIndex(0);
        // Selecting everything first makes the typed text replace the old entry instead of joining
        // it.
        w->DBCombo2()->lineEdit()->selectAll();
        QTest::keyClicks(w->DBCombo2()->lineEdit(), QStringLiteral("Night rate"));
        QCOMPARE(w->choice().name, QStringLiteral("O'Brien"));
        QCOMPARE(w->choice().type, QStringLiteral("Night rate"));
        // The box now shows O'Brien, yet its source still stands on the first row.
        QCOMPARE(w->NameList()->field(QStringLiteral("Name")).toString(), QStringLiteral("Ann"));
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT COUNT(*) FROM TypeOfCall")).toInt(), 6);
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT COUNT(*) FROM OutBound")).toInt(), 2);
        QCOMPARE(w->DBCombo2()->count(), 6); // typed text is not added to the list
    }

    // Typed text stays as typed, even where it begins a listed entry or differs from one in case.
    void typedTextIsNotCompleted_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("typed");
        // A stock editable QComboBox completes inline, so typing this much would leave "O'Brien"
        // in the box.
        QTest::newRow("the start of a contact") << "DBCombo1" << "O'B";
        QTest::newRow("a contact in another case") << "DBCombo1" << "ANN";
        QTest::newRow("the start of a call type") << "DBCombo2" << "Bus";
    }
    void typedTextIsNotCompleted()
    {
        QFETCH(QString, box);
        QFETCH(QString, typed);
        NewCall* w = windows().show<NewCall>();
        // Tab moves the focus only within an active window, so the test waits for that before
        // typing.
        QVERIFY(QTest::qWaitForWindowActive(w));
        DataCombo* combo = box == QLatin1String("DBCombo1") ? w->DBCombo1() : w->DBCombo2();
        combo->setFocus();
        combo->lineEdit()->selectAll();
        QTest::keyClicks(combo->lineEdit(), typed);
        // Leaving the field is a step of its own: a combo may swap the text for a matching entry
        // when editing finishes, which is where "ANN" could turn into "Ann".
        QTest::keyClick(combo->lineEdit(), Qt::Key_Tab); // the user moves on
        QCOMPARE(combo->currentText(), typed);
        QCOMPARE(box == QLatin1String("DBCombo1") ? w->choice().name : w->choice().type, typed);
    }

    // OK hides with the choices kept; the close box unloads; the next use loads afresh.
    void lifecycle()
    {
        NewCall* w = windows().show<NewCall>();
        QVERIFY(w->isVisible());
        w->DBCombo1()->setCurrentIndex(1);
        w->DBCombo2()->setEditText(QStringLiteral("Work"));
        w->Command1()->click();
        QVERIFY(!w->isVisible());
        // find() returns a loaded window or null and loads nothing, so this shows that OK hid the
        // dialog and kept it.
        QCOMPARE(windows().find<NewCall>(), w);

        // The lists were read once: a contact added now is not in them.
        QVERIFY(m_db->addContact(QStringLiteral("Carol"), QStringLiteral("1"), 0));
        // Getting the same object back is what carries the choices over, and also why Carol is
        // still missing from the list.
        QCOMPARE(windows().show<NewCall>(), w);
        QVERIFY(w->isVisible());
        QCOMPARE(w->choice().name, QStringLiteral("O'Brien"));
        QCOMPARE(w->choice().type, QStringLiteral("Work"));
        QCOMPARE(w->DBCombo1()->count(), 2);

        // The guarded pointer turns null when the dialog is destroyed; w itself must not be used
        // after the flush below.
        QPointer<NewCall> gone(w);
        QVERIFY(w->close());
        flushDeletes();
        QVERIFY(gone.isNull());
        QVERIFY(!windows().find<NewCall>());

        // Reading a box loads the dialog again, without showing it, as a fresh one.
        NewCall* fresh = windows().window<NewCall>();
        QVERIFY(!fresh->isVisible());
        QCOMPARE(fresh->choice().name, QStringLiteral("Ann"));
        QCOMPARE(fresh->choice().type, QStringLiteral("Internet"));
        QCOMPARE(items(fresh->DBCombo1()), (QStringList{"Ann", "O'Brien", "Carol"}));
    }

    // Every change of either box is told with both boxes as they then stand, so that whoever
    // logs the call holds what the dialog shows without reading it.
    void everyChangeOfTheBoxesIsTold()
    {
        NewCall* w = windows().show<NewCall>();
        QVERIFY(QTest::qWaitForWindowActive(w));
        QList<CallChoice> told;
        connect(w, &NewCall::choiceChanged, this, [&](const CallChoice& c) {
            // The dialog must already hold the new values when it emits, or a listener that reads
            // it back would see the old ones.
            QCOMPARE(c, w->choice());
            told.append(c);
        });
        w->DBCombo1()->setCurrentIndex(1); // picked
        QCOMPARE(told.size(), 1);
        QCOMPARE(told.last(), (CallChoice{QStringLiteral("O'Brien"), QStringLiteral("Internet")}));
        w->DBCombo2()->setFocus();
        w->DBCombo2()->lineEdit()->selectAll();
        QTest::keyClicks(w->DBCombo2()->lineEdit(), QStringLiteral("Fax")); // typed, a key at a time
        QCOMPARE(told.last(), (CallChoice{QStringLiteral("O'Brien"), QStringLiteral("Fax")}));
        const qsizetype typed = told.size();
        // The count includes the pick above, so 2 asks for at least one signal from the typing
        // without fixing how many the keys give.
        QVERIFY(typed >= 2);
        // Both boxes change here, so a signal may come between the two changes; only the last one
        // has to carry the final pair.
        w->setChoice(CallChoice{QStringLiteral("Ann"), QStringLiteral("Work")}); // put back by the program
        QVERIFY(told.size() > typed);
        QCOMPARE(told.last(), (CallChoice{QStringLiteral("Ann"), QStringLiteral("Work")}));
        // Pressing OK changes nothing.
        const qsizetype before = told.size();
        w->Command1()->click();
        QCOMPARE(told.size(), before);
    }

    void emptyContactsTable()
    {
        // The rows must go before the dialog is first asked for, because a loaded one would keep
        // the names it had read.
        QVERIFY(m_db->exec(QStringLiteral("DELETE FROM OutBound")));
        NewCall* w = windows().window<NewCall>();
        QCOMPARE(w->DBCombo1()->count(), 0);
        QVERIFY(w->choice().name.isEmpty());
        // The boxes fill independently: having no contacts leaves the proposed call type as it
        // was.
        QCOMPARE(w->choice().type, QStringLiteral("Internet"));
    }

    void unreadableDatabaseIsTold()
    {
        QVERIFY(QFile::remove(m_db->path()));
        NewCall* w = windows().window<NewCall>();
        const QStringList messages = MessageBox::takeRecorded();
        // Two lists read from the same missing file, but the user is to be told once, not once per
        // list.
        QCOMPARE(messages.size(), 1);
        QVERIFY(messages[0].contains(QStringLiteral("Modem Calls.mdb")));
        // Typing still works, and the call is logged with what is typed.
        w->DBCombo1()->setEditText(QStringLiteral("Ann"));
        QCOMPARE(w->choice().name, QStringLiteral("Ann"));
    }
};

// The generated file included after this holds the meta-object code for the class, needed here
// because a Q_OBJECT class is declared in a source file and not in a header.
TALLICOR_TEST_MAIN(TestNewCall)
#include "test_newcall.moc"
