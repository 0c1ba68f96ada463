/*
 * Checks the licence agreement window on its own and as part of program start-up, against a
 * temporary database. The System row starts with New Install at -1, meaning the agreement is still
 * due; accepting writes 0, while refusing or closing leaves the row alone. Each test gets the
 * window from the shared window registry, answers it, and reads the row back. Ending the program
 * is replaced by a counter, so a refusal can be observed without stopping the test run.
 */
#include "gui/common/MessageBox.h"
#include "gui/app/Tallicor.h"
#include "gui/common/WindowRegistry.h"
#include "db/DataSource.h"
#include "gui/info/Form4.h"
#include "gui/info/RtfView.h"
#include "support/TestDatabase.h"
#include "support/TestMain.h"

#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include "support/WindowChecks.h"

using namespace tallicor;
using windowchecks::twipsRect;
using windowchecks::closeBox;

class TestForm4 : public QObject
{
    Q_OBJECT
private:
    // Made anew for each test in init and released in cleanup, so a row deleted or changed by one
    // test cannot affect the next.
    std::unique_ptr<TestDatabase> m_db;
    int m_ended = 0;

    // Reads every column of every row, so comparing two results also catches a write to some other
    // field or an added row.
    QList<QVariantMap> systemRows() const
    {
        return m_db->rows(QStringLiteral("SELECT * FROM System"));
    }
    QVariant newInstall() const
    {
        return m_db->scalar(QStringLiteral("SELECT \"New Install\" FROM System"));
    }

    // The program as it starts: the main window's start-up shows the agreement when due.
    std::unique_ptr<Tallicor> startProgram()
    {
        // Program directory and lock file both lie in the test database's directory, so successive
        // starts within one test share the same data and the same lock.
        Tallicor::Options o;
        o.programDir = m_db->dir();
        o.lockPath = m_db->dir() + QStringLiteral("/test.lock");
        auto w = std::make_unique<Tallicor>(o);
        // Any other start result becomes a null pointer, which callers must check before they use
        // the program.
        if (w->start() != Tallicor::StartResult::Running)
            return nullptr;
        return w;
    }

private slots:
    void init()
    {
        MessageBox::setRecording(true);
        // The returned list is dropped on purpose: messages left from an earlier test would spoil
        // the checks that nothing was reported.
        MessageBox::takeRecorded();
        m_db = std::make_unique<TestDatabase>();
        QVERIFY(m_db->isValid());
        // The name and port number get known values too, so that an accept which overwrote them
        // would show up in the row comparison.
        QVERIFY(m_db->exec(QStringLiteral("UPDATE System SET \"New Install\" = -1, \"Registered Name\" = 'Ann', PortNumber = 2")));
        m_ended = 0;
        Form4::setEndProgram([this] { ++m_ended; });
    }
    void cleanup()
    {
        // Windows go while the database still exists, and the lambda that captures this object is
        // cleared before the next test installs its own.
        windows().destroyAll();
        Form4::setEndProgram(nullptr);
        m_db.reset();
    }

    void layout()
    {
        Form4* f = windows().window<Form4>();
        QCOMPARE(f->windowTitle(), QStringLiteral("End User License Agreement"));
        // At 15 twips to the pixel, 6690 / 15 = 446 and 4050 / 15 = 270.
        QCOMPARE(f->size(), QSize(446, 270)); // 6690 x 4050 twips
        // Fixed in size, with a taskbar entry, a close box and a minimise button.
        QCOMPARE(f->minimumSize(), f->maximumSize());
        QCOMPARE(f->windowType(), Qt::Window);
        QVERIFY(f->windowFlags() & Qt::WindowCloseButtonHint);
        QVERIFY(f->windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(!(f->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(!f->property("helpTopic").isValid());  // F1 opens the contents
        QCOMPARE(f->RichTextBox1()->geometry(), twipsRect(120, 120, 6375, 3135));
        QCOMPARE(f->Command1()->geometry(), twipsRect(1560, 3480, 1575, 495));
        QCOMPARE(f->Command1()->text(), QStringLiteral("I Accept"));
        QCOMPARE(f->Command2()->geometry(), twipsRect(3360, 3480, 1575, 495));
        QCOMPARE(f->Command2()->text(), QStringLiteral("I DO NOT Accept"));
        // With neither flag set, Enter pressed elsewhere in the window cannot choose an answer for
        // the user.
        for (QPushButton* b : {f->Command1(), f->Command2()})
            QVERIFY(!b->isDefault() && !b->autoDefault());
        QCOMPARE(f->System()->recordSource(), QStringLiteral("System"));
        QCOMPARE(f->System()->caption(), QStringLiteral("Data1"));
        QVERIFY(!f->System()->isReadOnly());

        // Asked to grow, it keeps its size and its controls their places.
        f->resize(900, 700);
        QCOMPARE(f->size(), QSize(446, 270));
        QCOMPARE(f->Command2()->geometry(), twipsRect(3360, 3480, 1575, 495));
    }

    void showsTheAgreement()
    {
        Form4* f = windows().show<Form4>();
        // The focus checks below depend on this wait, since the application reports no focus
        // widget until one of its windows is active.
        QVERIFY(QTest::qWaitForWindowActive(f));
        RtfView* box = f->RichTextBox1();
        QCOMPARE(box->fileName(), QStringLiteral("License.RTF"));
        QVERIFY(box->toPlainText().contains(QStringLiteral("END USER LICENSE AGREEMENT")));
        QVERIFY(box->isReadOnly());
        // Longer than the box: the user scrolls through it.
        QVERIFY(box->verticalScrollBar()->maximum() > 0);
        // The box has the focus at first; Tab then visits the two buttons in turn.
        QCOMPARE(QApplication::focusWidget(), box);
        // The key goes to the window rather than to the focused text box, so the box has no chance
        // to handle Tab itself.
        QTest::keyClick(f, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), f->Command1());
        QTest::keyClick(f, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), f->Command2());
        QVERIFY(!f->isModal());
    }

    void acceptStoresFalseAndHides()
    {
        QList<QVariantMap> before = systemRows();
        Form4* f = windows().show<Form4>();
        f->Command1()->click();

        QCOMPARE(newInstall().toInt(), 0);
        QVERIFY(!f->isVisible());
        QCOMPARE(windows().find<Form4>(), f); // hidden, still loaded
        // Only that one field changed.
        before.first()[QStringLiteral("New Install")] = 0;
        QList<QVariantMap> after = systemRows();
        QCOMPARE(after.size(), 1);
        // Values are compared as text, so the int 0 placed in the expected row matches a stored 0
        // whatever integer type the database driver returns.
        for (auto it = before.first().cbegin(); it != before.first().cend(); ++it)
            QCOMPARE(after.first().value(it.key()).toString(), it.value().toString());
        QCOMPARE(m_ended, 0);
        QVERIFY(MessageBox::takeRecorded().isEmpty());
    }

    void refuseEndsAndStoresNothing()
    {
        const QList<QVariantMap> before = systemRows();
        Form4* f = windows().show<Form4>();
        f->Command2()->click();
        QCOMPARE(m_ended, 1);
        QCOMPARE(systemRows(), before);
        QVERIFY(MessageBox::takeRecorded().isEmpty());
    }

    // Without a stand-in, refusing leaves the running event loop, which ends the program.
    void refuseLeavesTheEventLoop()
    {
        Form4::setEndProgram(nullptr);
        Form4* f = windows().show<Form4>();
        // The zero timer fires only once exec is running. Clicking earlier would be useless, as a
        // request to leave a loop that has not started has no effect.
        QTimer::singleShot(0, f->Command2(), &QPushButton::click);
        QTimer guard; // ends the loop should refusing fail to
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        guard.start(5000);
        // The exit code tells the two ways out apart: 0 comes from the refusal, 99 from the guard
        // after five seconds.
        QCOMPARE(QCoreApplication::exec(), 0);
        QCOMPARE(newInstall().toInt(), -1);
    }

    void closeBoxStoresNothing()
    {
        const QList<QVariantMap> before = systemRows();
        closeBox(windows().show<Form4>());
        QCOMPARE(systemRows(), before);
        // Closing the window is no refusal, so the program must go on.
        QCOMPARE(m_ended, 0);
    }

    // With no row to store the answer in, the user is told and nothing is added.
    void acceptWithoutARow()
    {
        QVERIFY(m_db->exec(QStringLiteral("DELETE FROM System")));
        Form4* f = windows().show<Form4>();
        f->Command1()->click();
        const QStringList told = MessageBox::takeRecorded();
        // A failed check returns from the test at once, so first() below is never called on an
        // empty list.
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().contains(QStringLiteral("could not be stored")), qPrintable(told.first()));
        QVERIFY(systemRows().isEmpty());
        QVERIFY(!f->isVisible());
    }

    // The agreement comes at every start until it is accepted, and never after.
    void nextStart_data()
    {
        QTest::addColumn<QString>("answer");
        // Also decides the value expected in New Install after the second start: -1 when shown
        // again, 0 when not.
        QTest::addColumn<bool>("shownAgain");
        QTest::newRow("accepted") << "accept" << false;
        QTest::newRow("refused") << "refuse" << true;
        QTest::newRow("closed with the close box") << "close box" << true;
        QTest::newRow("left unanswered") << "none" << true;
    }
    void nextStart()
    {
        QFETCH(QString, answer);
        QFETCH(bool, shownAgain);
        {
            // The inner block destroys the first program before the second starts with the same
            // lock path.
            auto program = startProgram();
            QVERIFY(program);
            Form4* f = windows().find<Form4>();
            QVERIFY(f && f->isVisible());
            // While it waits for an answer, the program runs beside it.
            QVERIFY(program->Timer1()->isActive());
            QVERIFY(!QApplication::activeModalWidget());
            if (answer == QLatin1String("accept"))
                f->Command1()->click();
            else if (answer == QLatin1String("refuse"))
                f->Command2()->click();
            else if (answer == QLatin1String("close box"))
                closeBox(f);
            // Without this, the search after the second start could find the form left over from
            // the first.
            windows().destroyAll();
        }
        QCOMPARE(m_ended, answer == QLatin1String("refuse") ? 1 : 0);

        auto again = startProgram();
        QVERIFY(again);
        Form4* f = windows().find<Form4>();
        QCOMPARE(f != nullptr && f->isVisible(), shownAgain);
        QCOMPARE(newInstall().toInt(), shownAgain ? -1 : 0);

        if (!shownAgain) {
            // And never after: a third start does not show it either.
            again.reset();
            // The second program is already gone here, so the third start meets neither its lock
            // nor its windows.
            windows().destroyAll();
            auto third = startProgram();
            QVERIFY(third);
            // Stricter than the check after the second start: the form must not even be loaded,
            // hidden or otherwise.
            QVERIFY(!windows().find<Form4>());
        }
    }
};

TALLICOR_TEST_MAIN(TestForm4)
#include "test_form4.moc"
