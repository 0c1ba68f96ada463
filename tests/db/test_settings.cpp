/*
 * Drives the PortSet and Pin_Number windows by mouse and keyboard, then reads the System table
 * through SQL, so a test sees what reached the database and not just what a window shows. init
 * gives each test a new database, and cleanup takes down program, windows and database in a fixed
 * order. Messages are recorded, and a test must take the ones it expects or cleanup fails it. Two
 * tests start the whole program to see when it opens the name window by itself and when an action
 * does.
 */
#include "support/WindowChecks.h"
#include "gui/common/MessageBox.h"
#include "gui/app/Tallicor.h"
#include "gui/common/Twips.h"
#include "gui/common/WindowRegistry.h"
#include "db/DataSource.h"
#include "gui/db/Pin_Number.h"
#include "gui/db/PortSet.h"
#include "support/TestDatabase.h"
#include "support/TestMain.h"

#include <QAction>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <memory>

using namespace tallicor;
using namespace windowchecks;

// The port settings and owner's name windows, driven as a user would, against a fresh database.
class TestSettings : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<TestDatabase> m_db;
    // Set only by the two tests that start the whole program; null in the others, where reset does
    // nothing.
    std::unique_ptr<Tallicor> m_main;

    QVariant port() const { return m_db->scalar(QStringLiteral("SELECT PortNumber FROM System")); }
    QVariant storedName() const { return m_db->scalar(QStringLiteral("SELECT \"Registered Name\" FROM System")); }
    // toString makes an empty string of a null as well; typeof tells them apart as "text" and
    // "null".
    QString nameType() const
    {
        return m_db->scalar(QStringLiteral("SELECT typeof(\"Registered Name\") FROM System")).toString();
    }
    // The abort comes before the update, so the row keeps its old values. Dropping the trigger
    // named refuse lets writes through again; inserts and deletes are not held up.
    void refuseWrites(const QString& table)
    {
        // A trigger stands in for any engine refusal; it works whoever runs the tests, root too.
        QVERIFY(m_db->exec(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON \"%1\" BEGIN "
                                          "SELECT RAISE(ABORT, 'refused by the test'); END").arg(table)));
    }
    // Replaces the whole text by way of the keyboard. keyClicks with an empty string presses
    // nothing and would leave the old text, so clearing goes through Delete on the selection.
    static void typeInto(QLineEdit* box, const QString& text)
    {
        box->selectAll();
        if (text.isEmpty())
            QTest::keyClick(box, Qt::Key_Delete);
        else
            QTest::keyClicks(box, text);
    }
    // An object given to deleteLater stays alive until the event loop comes round. Sending the
    // posted events of this kind carries the deletion out now, so that a closed window is really
    // gone when a test looks for it.
    static void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

private slots:
    void initTestCase() { applyProgramFonts(); }
    void init()
    {
        MessageBox::setRecording(true);
        m_db = std::make_unique<TestDatabase>();
        QVERIFY(m_db->isValid());
        // Port 2 differs from the 1 of a new database and from the options clicked while the
        // settings row exists, so reading 2 back means that nothing was stored.
        QVERIFY(m_db->exec(QStringLiteral("UPDATE System SET PortNumber = 2, \"New Install\" = 0")));
    }
    void cleanup()
    {
        // The database goes last because the program and the windows work on it until they are
        // gone; the pending deletions are carried out before that too.
        m_main.reset();
        windows().destroyAll();
        flushDeletes();
        m_db.reset();
        // takeRecorded empties the list, so what is left here is a message the test did not
        // expect. A test that has already failed is let off, as it may have returned before taking
        // its messages.
        QVERIFY2(MessageBox::takeRecorded().isEmpty() || QTest::currentTestFailed(), "unchecked messages");
    }

    void portSetWindow()
    {
        PortSet* w = windows().show<PortSet>();
        checkDialogFrame(w, QStringLiteral("Port Settings"), 2760, 2190, QVariant());
        // A failed check in checkDialogFrame returns from that function alone, so this test has to
        // ask before it goes on.
        if (QTest::currentTestFailed())
            return;

        auto* frame = w->findChild<QGroupBox*>(QStringLiteral("Frame1"));
        QVERIFY(frame);
        QCOMPARE(frame->title(), QStringLiteral("Select Port to Monitor"));
        QRadioButton* o[4];
        for (int i = 0; i < 4; ++i) {
            o[i] = w->findChild<QRadioButton*>(QStringLiteral("Option%1").arg(i + 1));
            QVERIFY(o[i]);
            QCOMPARE(o[i]->text(), QStringLiteral("Port %1").arg(i + 1));
            QCOMPARE(o[i]->parentWidget(), frame);
            QVERIFY(!o[i]->isChecked()); // the stored port is never shown
        }
        // Ports 1 and 2 in the left column, 3 and 4 in the right; the first of each upper.
        QCOMPARE(o[0]->x(), o[1]->x());
        QCOMPARE(o[2]->x(), o[3]->x());
        QVERIFY(o[0]->geometry().right() < o[2]->x());
        QCOMPARE(o[0]->y(), o[2]->y());
        QCOMPARE(o[1]->y(), o[3]->y());
        QVERIFY(o[0]->geometry().bottom() < o[1]->y());
        auto* ok = w->findChild<QPushButton*>(QStringLiteral("Command1"));
        QVERIFY(ok);
        QCOMPARE(ok->text(), QStringLiteral("OK"));
        QVERIFY(ok->y() > frame->geometry().bottom());
        QVERIFY(frame->y() < twipsToPixels(300) && frame->width() > w->width() * 3 / 4);
        QCOMPARE(layoutProblems(w), QStringList());
        // One name more than there are controls shows the ring closing: the sixth is Option1
        // again.
        QCOMPARE(tabOrder(o[0], 6), (QStringList{"Option1", "Option2", "Option3", "Option4", "Command1", "Option1"}));
        QVERIFY(QTest::qWaitForWindowActive(w));
        QCOMPARE(QApplication::focusWidget(), o[0]);
        QCOMPARE(w->SystemDat()->objectName(), QStringLiteral("SystemDat"));
        QCOMPARE(w->SystemDat()->recordSource(), QStringLiteral("System"));
        QVERIFY(!w->SystemDat()->isReadOnly());
        QCOMPARE(port().toInt(), 2); // opening stores nothing
    }

    void optionClickStoresItsPortAtOnce()
    {
        PortSet* w = windows().show<PortSet>();
        QTest::mouseClick(w->option(3), Qt::LeftButton);
        QCOMPARE(port().toInt(), 3); // before "OK"
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT typeof(PortNumber) FROM System")).toString(),
                 QStringLiteral("integer"));
        QTest::mouseClick(w->option(1), Qt::LeftButton);
        QCOMPARE(port().toInt(), 1);
        // The keyboard chooses too: Space on the option that has the focus.
        w->option(4)->setFocus();
        QTest::keyClick(w->option(4), Qt::Key_Space);
        QCOMPARE(port().toInt(), 4);
        QVERIFY(w->option(4)->isChecked());
        QVERIFY(!w->option(1)->isChecked());

        // "OK" hides, stores nothing, and the window comes back as it was.
        QVERIFY(m_db->exec(QStringLiteral("UPDATE System SET PortNumber = 2")));
        QTest::mouseClick(w->Command1(), Qt::LeftButton);
        QVERIFY(w->isHidden());
        // The row was set to 2 while option 4 was chosen, so had "OK" stored the choice, the port
        // would read 4.
        QCOMPARE(port().toInt(), 2);
        // show hands back the same window because hiding did not unload it; option 4 is still set
        // though the row holds 2.
        QCOMPARE(windows().show<PortSet>(), w);
        QVERIFY(w->option(4)->isChecked());

        // The close box unloads it; a fresh window has no option set.
        QVERIFY(w->close());
        flushDeletes();
        QVERIFY(!windows().find<PortSet>());
        PortSet* fresh = windows().show<PortSet>();
        for (int n = 1; n <= 4; ++n)
            QVERIFY(!fresh->option(n)->isChecked());
        QCOMPARE(port().toInt(), 2);
    }

    void okAloneStoresNothing()
    {
        PortSet* w = windows().show<PortSet>();
        QTest::mouseClick(w->Command1(), Qt::LeftButton);
        QVERIFY(w->isHidden());
        QCOMPARE(port().toInt(), 2);
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM System")).toInt(), 1);
    }

    void portRefusedIsToldAndCanBeStoredAgain()
    {
        PortSet* w = windows().show<PortSet>();
        refuseWrites(QStringLiteral("System"));
        QTest::mouseClick(w->option(3), Qt::LeftButton);
        QCOMPARE(port().toInt(), 2);
        const QStringList told = MessageBox::takeRecorded();
        QCOMPARE(told.size(), 1);
        QVERIFY2(told[0].startsWith(QStringLiteral("Port Settings: The call database did not accept")), qPrintable(told[0]));
        QVERIFY(told[0].contains(QStringLiteral("refused by the test")));
        QVERIFY(w->option(3)->isChecked());
        QVERIFY(m_db->exec(QStringLiteral("DROP TRIGGER refuse")));
        // Option 3 is still checked from the refused click, so clicking it again changes no state
        // and sends no toggled signal. The port gets stored only if the window answers the click
        // itself.
        QTest::mouseClick(w->option(3), Qt::LeftButton);
        QCOMPARE(port().toInt(), 3);
    }

    void noSettingsRow()
    {
        QVERIFY(m_db->exec(QStringLiteral("DELETE FROM System")));
        PortSet* p = windows().show<PortSet>();
        QTest::mouseClick(p->option(2), Qt::LeftButton);
        Pin_Number* n = windows().show<Pin_Number>();
        QTest::keyClicks(n->Text1(), QStringLiteral("Ann"));
        QTest::mouseClick(n->Command1(), Qt::LeftButton);
        // Unlike after a refused write, the window does close here, with the name unstored. That
        // brings the third message, after one for the option and one for "Update".
        QVERIFY(n->close());
        flushDeletes();
        const QStringList told = MessageBox::takeRecorded();
        QCOMPARE(told.size(), 3);
        QVERIFY(told[0].startsWith(QStringLiteral("Port Settings: The call database holds no settings row")));
        QVERIFY(told[1].startsWith(QStringLiteral("Registered Name: The call database holds no settings row")));
        QVERIFY(told[2].contains(QStringLiteral("the owner's name cannot be stored")));
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM System")).toInt(), 0);
    }

    void pinNumberWindow()
    {
        QVERIFY(m_db->exec(QStringLiteral("UPDATE System SET \"Registered Name\" = 'Ann Smith'")));
        Pin_Number* w = windows().show<Pin_Number>();
        checkDialogFrame(w, QStringLiteral("Registered Name"), 3825, 1845, QVariant());
        if (QTest::currentTestFailed())
            return;

        QLineEdit* prompt = w->Text2();
        QCOMPARE(prompt->objectName(), QStringLiteral("Text2"));
        QCOMPARE(prompt->text(), QStringLiteral("Please type your name in the box below"));
        QVERIFY(!prompt->isEnabled());
        QVERIFY(prompt->isReadOnly());
        // A disabled box is painted from the Disabled colours, so the other palette groups would
        // not show what the user sees.
        QCOMPARE(prompt->palette().color(QPalette::Disabled, QPalette::Base), QColor(0, 255, 255));
        QCOMPARE(w->Text1()->text(), QStringLiteral("Ann Smith"));
        QCOMPARE(w->Command1()->text(), QStringLiteral("Update"));
        // The prompt across the top, the name below it, the button at the bottom.
        QVERIFY(prompt->geometry().bottom() < w->Text1()->y());
        QVERIFY(w->Text1()->geometry().bottom() < w->Command1()->y());
        QVERIFY(prompt->width() > w->width() * 3 / 4);
        QCOMPARE(layoutProblems(w), QStringList());
        QCOMPARE(tabOrder(w->Text1(), 3), (QStringList{"Text1", "Command1", "Text1"}));
        QVERIFY(QTest::qWaitForWindowActive(w));
        QCOMPARE(QApplication::focusWidget(), w->Text1());
        QCOMPARE(w->system()->objectName(), QStringLiteral("system"));
        QVERIFY(!w->system()->isReadOnly());
    }

    void updateStoresTheTextAsTyped_data()
    {
        QTest::addColumn<QString>("typed");
        // True where the second Maximise should open the name window again, which happens just for
        // an empty name.
        QTest::addColumn<bool>("asksAgain");
        QTest::addColumn<bool>("byEnter"); // Enter in the name box presses "Update"
        QTest::newRow("empty") << QString() << true << false;
        QTest::newRow("a name") << QStringLiteral("Ann Smith") << false << false;
        QTest::newRow("an apostrophe") << QStringLiteral("Pat O'Neill") << false << false;
        QTest::newRow("blanks kept") << QStringLiteral("  Bo  ") << false << false;
        QTest::newRow("a name, Enter") << QStringLiteral("Ann Smith") << false << true;
        QTest::newRow("empty, Enter") << QString() << true << true;
    }
    // The stored name is emptied before the start, so the first Maximise opens the name window;
    // after "Update" the action is tried once more to see whether the program still finds the name
    // empty.
    void updateStoresTheTextAsTyped()
    {
        QFETCH(QString, typed);
        QFETCH(bool, asksAgain);
        QFETCH(bool, byEnter);
        QVERIFY(m_db->exec(QStringLiteral("UPDATE System SET \"Registered Name\" = ''")));
        Tallicor::Options o;
        o.programDir = m_db->dir();
        o.lockPath = m_db->dir() + QStringLiteral("/test.lock");
        m_main = std::make_unique<Tallicor>(o);
        QCOMPARE(m_main->start(), Tallicor::StartResult::Running);
        QAction* maximise = m_main->findChild<QAction*>(QStringLiteral("Maximise"));
        m_main->hide();
        maximise->trigger();
        // The empty name asks for one.
        Pin_Number* w = windows().find<Pin_Number>();
        QVERIFY(w && w->isVisible());
        QVERIFY(QTest::qWaitForWindowActive(w));
        QCOMPARE(QApplication::focusWidget(), w->Text1());

        // In the rows with an empty name the box starts out empty, so without this key there would
        // be no edit and nothing pending to store; typeInto then selects the x and replaces it.
        QTest::keyClicks(w->Text1(), QStringLiteral("x")); // something pending, then the final text
        typeInto(w->Text1(), typed);
        if (byEnter)
            QTest::keyClick(w->Text1(), Qt::Key_Return);
        else
            QTest::mouseClick(w->Command1(), Qt::LeftButton);
        QVERIFY(w->isHidden());
        QCOMPARE(windows().find<Pin_Number>(), w); // hidden, not unloaded
        QCOMPARE(storedName().toString(), typed);
        QCOMPARE(nameType(), QStringLiteral("text")); // the empty text, never a null

        m_main->hide();
        maximise->trigger();
        QCOMPARE(w->isVisible(), asksAgain);
        if (asksAgain)
            QVERIFY(w->Text1()->text().isEmpty());
    }

    void closeBoxStoresWhatWasTyped()
    {
        Pin_Number* w = windows().show<Pin_Number>();
        // Turns null when the window is destroyed, which shows that close unloaded it, where
        // "Update" only hides it.
        QPointer<Pin_Number> alive(w);
        QTest::keyClicks(w->Text1(), QStringLiteral("Kim"));
        QVERIFY(w->close());
        flushDeletes();
        QVERIFY(!alive);
        QCOMPARE(storedName().toString(), QStringLiteral("Kim"));

        // Clearing the box and closing stores the empty text, as "Update" would.
        w = windows().show<Pin_Number>();
        QCOMPARE(w->Text1()->text(), QStringLiteral("Kim"));
        typeInto(w->Text1(), QString());
        QVERIFY(w->close());
        flushDeletes();
        QCOMPARE(nameType(), QStringLiteral("text"));
        QCOMPARE(storedName().toString(), QString());

        // Closing without typing stores nothing.
        QVERIFY(m_db->exec(QStringLiteral("UPDATE System SET \"Registered Name\" = 'Lee'")));
        w = windows().show<Pin_Number>();
        // The row changes behind the window, whose box still holds Lee. Had closing stored the box
        // regardless, Lee would replace Other.
        QVERIFY(m_db->exec(QStringLiteral("UPDATE System SET \"Registered Name\" = 'Other'")));
        QVERIFY(w->close());
        flushDeletes();
        QCOMPARE(storedName().toString(), QStringLiteral("Other"));
    }

    void nameRefusedStaysInTheWindow()
    {
        Pin_Number* w = windows().show<Pin_Number>();
        QPointer<Pin_Number> alive(w);
        refuseWrites(QStringLiteral("System"));
        QTest::keyClicks(w->Text1(), QStringLiteral("Sam"));
        QTest::mouseClick(w->Command1(), Qt::LeftButton);
        QVERIFY(w->isVisible());
        // close returns false because the window refuses to go while its text is unstored; this
        // second try is also what makes two messages below.
        QVERIFY(!w->close()); // the close box cannot lose it either
        flushDeletes();
        QVERIFY(alive && w->isVisible());
        QCOMPARE(w->Text1()->text(), QStringLiteral("Sam"));
        const QStringList told = MessageBox::takeRecorded();
        QCOMPARE(told.size(), 2);
        for (const QString& m : told) {
            QVERIFY2(m.startsWith(QStringLiteral("Registered Name: The call database did not accept")), qPrintable(m));
            QVERIFY(m.contains(QStringLiteral("still in the window")));
        }
        QCOMPARE(storedName().toString(), QString());
        QVERIFY(m_db->exec(QStringLiteral("DROP TRIGGER refuse")));
        // Nothing is typed in between, so the refused attempts must not count as having stored the
        // text.
        QTest::mouseClick(w->Command1(), Qt::LeftButton);
        QVERIFY(w->isHidden());
        QCOMPARE(storedName().toString(), QStringLiteral("Sam"));
    }

    void ownersNameItemAlwaysOpensTheWindow()
    {
        QVERIFY(m_db->exec(QStringLiteral("UPDATE System SET \"Registered Name\" = 'Ann'")));
        Tallicor::Options o;
        o.programDir = m_db->dir();
        o.lockPath = m_db->dir() + QStringLiteral("/test.lock");
        m_main = std::make_unique<Tallicor>(o);
        QCOMPARE(m_main->start(), Tallicor::StartResult::Running);
        // With a name stored, starting opens no name window, so the one found below comes from the
        // action.
        QVERIFY(!windows().find<Pin_Number>());
        m_main->findChild<QAction*>(QStringLiteral("Register"))->trigger();
        Pin_Number* w = windows().find<Pin_Number>();
        QVERIFY(w && w->isVisible());
        QCOMPARE(w->Text1()->text(), QStringLiteral("Ann"));
    }
};

TALLICOR_TEST_MAIN(TestSettings)
#include "test_settings.moc"
