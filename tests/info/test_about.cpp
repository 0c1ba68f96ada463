/*
 * Checks the About box against a small call database: where its controls stand, how they look,
 * what can take the focus and which registered name is shown. Before each test a new database is
 * made and a name stored in it; the test then gets the box from the window registry, which hands
 * out the same box until that one is destroyed. The box reads the name when it is loaded, so a
 * test that needs another name, or no database, has to arrange it before asking for the box.
 * Messages are recorded, so tests can check what was told.
 */
#include "gui/common/MessageBox.h"
#include "gui/common/WindowRegistry.h"
#include "gui/db/BoundControls.h"
#include "db/DataSource.h"
#include "gui/info/About.h"
#include "support/TestDatabase.h"
#include "support/TestMain.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include "support/WindowChecks.h"

using namespace tallicor;
using windowchecks::twipsRect;
using windowchecks::closeBox;

namespace {

// Gives the first entry of the name list, or a null string when the list is empty. QString
// compares null and empty as equal, so a blank entry and no entry look the same to the tests.
QString shownName(About* a)
{
    return a->DBList1()->count() > 0 ? a->DBList1()->item(0)->text() : QString();
}

} // namespace

class TestAbout : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<TestDatabase> m_db;

    // Without a WHERE clause this changes every row of System. The name is bound and not pasted
    // into the statement, so the apostrophe in "Ann O'Neill" needs no escaping and a null variant
    // is stored as NULL.
    bool setName(const QVariant& name) const
    {
        return m_db->exec(QStringLiteral("UPDATE System SET \"Registered Name\" = ?"), {name});
    }

private slots:
    void init()
    {
        MessageBox::setRecording(true);
        // Throws away whatever an earlier test left in the record, so that counts of messages
        // start from nothing.
        MessageBox::takeRecorded();
        m_db = std::make_unique<TestDatabase>();
        QVERIFY(m_db->isValid());
        QVERIFY(setName(QStringLiteral("Ann O'Neill")));
    }
    void cleanup()
    {
        // The windows go first, while the database they read from is still there.
        windows().destroyAll();
        m_db.reset();
    }

    // Positions are relative to the parent named in the row, and measured in twips, 15 to a pixel:
    // Label5 at 1320, 120 and sized 2415 by 375 comes to 88, 8 and 161 by 25 pixels.
    void layout_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<QString>("text");
        QTest::newRow("Label5") << "Label5" << "About" << twipsRect(1320, 120, 2415, 375) << "Pellwick Software";
        QTest::newRow("Label1") << "Label1" << "About" << twipsRect(720, 600, 3615, 495) << "Tallicor 1.02";
        QTest::newRow("Frame1") << "Frame1" << "About" << twipsRect(120, 1200, 4695, 1455) << "Details";
        QTest::newRow("Label2") << "Label2" << "Frame1" << twipsRect(720, 240, 1215, 255) << "Registered to:   ";
        QTest::newRow("DBList1") << "DBList1" << "Frame1" << twipsRect(2280, 240, 2055, 255) << "";
        QTest::newRow("Label4") << "Label4" << "Frame1" << twipsRect(240, 600, 1935, 375) << "Contact Pellwick Software:";
        QTest::newRow("Text2") << "Text2" << "Frame1" << twipsRect(2280, 600, 2055, 285) << TALLICOR_MAKER_EMAIL;
        QTest::newRow("Close") << "Close" << "About" << twipsRect(1920, 2760, 1095, 375) << "Close";
    }
    void layout()
    {
        QFETCH(QString, name);
        QFETCH(QString, parent);
        QFETCH(QRect, rect);
        QFETCH(QString, text);
        About* a = windows().window<About>();
        auto* w = a->findChild<QWidget*>(name);
        QVERIFY(w);
        QCOMPARE(w->parentWidget()->objectName(), parent);
        QCOMPARE(w->geometry(), rect);
        // Each kind of control keeps its text under a different property, so the type decides
        // which is read. A control of none of these types has only its parent and place checked.
        if (auto* l = qobject_cast<QLabel*>(w))
            QCOMPARE(l->text(), text);
        else if (auto* b = qobject_cast<QPushButton*>(w))
            QCOMPARE(b->text(), text);
        else if (auto* e = qobject_cast<QLineEdit*>(w))
            QCOMPARE(e->text(), text);
        else if (auto* g = qobject_cast<QGroupBox*>(w))
            QCOMPARE(g->title(), text);
    }

    void windowAndLooks()
    {
        About* a = windows().window<About>();
        QCOMPARE(a->windowTitle(), QStringLiteral("About Tallicor"));
        QCOMPARE(a->size(), QSize(335, 214)); // 5025 x 3210 twips
        // Equal smallest and largest sizes mean the user cannot resize the box.
        QCOMPARE(a->minimumSize(), a->maximumSize());
        QCOMPARE(a->property("helpTopic").toInt(), 70);
        // Closing the box destroys it, and that is why the next showing in nameAsLoaded gets a new
        // box that reads the name again.
        QVERIFY(a->testAttribute(Qt::WA_DeleteOnClose));
        const Qt::WindowFlags f = a->windowFlags();
        QVERIFY(f & Qt::WindowCloseButtonHint);
        QVERIFY(!(f & Qt::WindowMinimizeButtonHint) && !(f & Qt::WindowMaximizeButtonHint));
        QCOMPARE(a->windowType(), Qt::Tool); // no taskbar entry

        auto* label5 = a->findChild<QLabel*>(QStringLiteral("Label5"));
        QCOMPARE(label5->palette().color(label5->backgroundRole()), QColor(255, 255, 0));
        QCOMPARE(label5->frameShape(), QFrame::Box);
        QCOMPARE(label5->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        QCOMPARE(label5->font().family(), QStringLiteral("Times New Roman"));
        QCOMPARE(label5->font().pointSizeF(), 14.25);
        QVERIFY(label5->font().bold());

        auto* label1 = a->findChild<QLabel*>(QStringLiteral("Label1"));
        QCOMPARE(label1->palette().color(QPalette::WindowText), QColor(0, 255, 255));
        QCOMPARE(label1->frameShape(), QFrame::Box);
        QCOMPARE(label1->font().pointSizeF(), 15.75);
        QVERIFY(label1->font().bold());
        // Only the text is cyan: both banners' border lines are black.
        for (QLabel* banner : {label5, label1}) {
            // The pixels are taken halfway down the left edge and halfway along the top edge. A
            // plain QFrame box is by default drawn in the text colour of the palette, which would
            // make Label1's border cyan.
            const QImage drawn = banner->grab().toImage();
            QCOMPARE(QColor(drawn.pixel(0, drawn.height() / 2)), QColor(Qt::black));
            QCOMPARE(QColor(drawn.pixel(drawn.width() / 2, 0)), QColor(Qt::black));
        }
        // Looked at again after the drawing: painting a black border must not leave the label's
        // text colour changed.
        QCOMPARE(label1->palette().color(QPalette::WindowText), QColor(0, 255, 255));

        DataList* list = a->DBList1();
        QCOMPARE(list->palette().color(QPalette::Base), QColor(0, 255, 255));
        QCOMPARE(list->font().family(), QStringLiteral("MS Sans Serif"));
        QCOMPARE(list->font().pointSizeF(), 8.25);
        auto* text2 = a->findChild<QLineEdit*>(QStringLiteral("Text2"));
        QCOMPARE(text2->palette().color(QPalette::Base), QColor(0, 255, 255));

        DataSource* data1 = a->Data1();
        QCOMPARE(data1->objectName(), QStringLiteral("Data1"));
        QCOMPARE(data1->recordSource(), QStringLiteral("System"));
        // The box only reads, and it leaves the file open to others: nameAsLoaded stores a new
        // name while the box is loaded.
        QVERIFY(data1->isReadOnly());
        QVERIFY(!data1->isExclusive());
        QCOMPARE(data1->caption(), QStringLiteral("Data1"));
    }

    // Neither the name list nor the address box can be focused or changed; "Close" holds the
    // focus whenever the box is active.
    void onlyCloseTakesTheFocus()
    {
        About* a = windows().show<About>();
        // The focus widget is set only once the window is active, so the checks below have to wait
        // for it.
        QVERIFY(QTest::qWaitForWindowActive(a));
        QStringList focusable;
        for (QWidget* w : a->findChildren<QWidget*>())
            if (w->isEnabled() && w->focusPolicy() != Qt::NoFocus)
                focusable.append(w->objectName());
        QCOMPARE(focusable, QStringList{QStringLiteral("Close")});
        QCOMPARE(QApplication::focusWidget(), a->findChild<QWidget*>(QStringLiteral("Close")));
        // With a single control in the tab order, Tab comes back to where it started.
        QTest::keyClick(a, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), a->findChild<QWidget*>(QStringLiteral("Close")));

        auto* text2 = a->findChild<QLineEdit*>(QStringLiteral("Text2"));
        QVERIFY(!text2->isEnabled() && text2->isReadOnly());
        QTest::keyClicks(text2, QStringLiteral("junk"));
        QCOMPARE(text2->text(), QStringLiteral(TALLICOR_MAKER_EMAIL));
        QVERIFY(!a->DBList1()->isEnabled());
    }

    // The name shown is the one stored when the box was loaded: "Close" keeps it, the close
    // box lets the next showing read it afresh.
    void nameAsLoaded()
    {
        About* a = windows().show<About>();
        QCOMPARE(shownName(a), QStringLiteral("Ann O'Neill"));
        QCOMPARE(a->DBList1()->count(), 1);

        // The stored name changes before "Close" is pressed, so if the second showing read it
        // again, "Bob" would appear there.
        QVERIFY(setName(QStringLiteral("Bob")));
        a->findChild<QPushButton*>(QStringLiteral("Close"))->click();
        QVERIFY(!a->isVisible());
        // The button only hides the box. The registry still has it, and the same pointer with the
        // old name comes back.
        QCOMPARE(windows().show<About>(), a); // the menu and the toolbar bring up this one
        QCOMPARE(shownName(a), QStringLiteral("Ann O'Neill"));

        // This destroys the box, so the old pointer is not used from here on.
        closeBox(a);
        About* fresh = windows().show<About>();
        QCOMPARE(shownName(fresh), QStringLiteral("Bob"));
        QVERIFY(MessageBox::takeRecorded().isEmpty());
    }

    void blankName_data()
    {
        QTest::addColumn<QVariant>("name");
        QTest::newRow("empty text") << QVariant(QString(QLatin1String("")));
        // A default QVariant is bound as SQL NULL.
        QTest::newRow("null") << QVariant();
    }
    void blankName()
    {
        QFETCH(QVariant, name);
        QVERIFY(setName(name));
        About* a = windows().show<About>();
        QCOMPARE(shownName(a), QString());
        QVERIFY(MessageBox::takeRecorded().isEmpty());
    }

    // A call database that cannot be read is told; the box still opens with the name blank.
    void noDatabase()
    {
        QTemporaryDir empty;
        // The database is looked for in the current directory, so moving to an empty one before
        // the box is loaded is enough to leave it without a database.
        QVERIFY(QDir::setCurrent(empty.path()));
        About* a = windows().show<About>();
        QVERIFY(a->isVisible());
        QCOMPARE(shownName(a), QString());
        const QStringList told = MessageBox::takeRecorded();
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().contains(QStringLiteral("could not be read")), qPrintable(told.first()));
        // The failed attempt to read must not leave a new, empty database file behind.
        QVERIFY(!QFile::exists(empty.filePath(QStringLiteral("Modem Calls.mdb"))));
    }
};

TALLICOR_TEST_MAIN(TestAbout)
#include "test_about.moc"
