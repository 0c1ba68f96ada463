/*
 * Checks context help in three stages: finding the topic for a widget, catching F1 for the whole
 * application, and showing the topic in a viewer. The topic is a number kept in the helpTopic
 * property of a window or menu title; without one, the contents page is meant. The filter passes
 * what it finds to a replaceable opener, which lets tests record requests instead of opening the
 * viewer. Viewer tests first set the help file path, which is shared state, then make requests and
 * look at the one viewer held by the window registry.
 */
#include "gui/common/WindowRegistry.h"
#include "info/HelpFile.h"
#include "gui/info/HelpKeys.h"
#include "gui/info/HelpViewer.h"
#include "support/TestMain.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>
#include <memory>

using namespace tallicor;

Q_DECLARE_METATYPE(std::optional<int>)

namespace {

// Plain number for "no topic", used in the test tables and also what the viewer's currentTopic()
// gives while it shows the contents page.
constexpr int kContents = -1;

// Flattens an optional topic so that it can be compared and printed as an int: 20 stays 20, an
// empty one becomes -1.
int asNumber(std::optional<int> t)
{
    return t ? *t : kContents;
}

// A stand-in for one of the program's windows: a caption, perhaps a topic, and a box to focus.
std::unique_ptr<QWidget> makeWindow(const QString& name, const QVariant& topic)
{
    auto w = std::make_unique<QWidget>();
    w->setObjectName(name);
    w->setWindowTitle(name);
    // An invalid variant leaves the property unset, which is how a window without a topic of its
    // own is represented.
    if (topic.isValid())
        w->setProperty("helpTopic", topic);
    // The box is a child of the window and gets no topic, so a lookup that starts from it has to
    // climb to the window.
    auto* box = new QLineEdit(w.get());
    box->setObjectName(QStringLiteral("box"));
    return w;
}

// A stand-in for the main window: topic 10 and the four titles with their topics.
struct MainWindow
{
    // Owns the bar, the menus and the box below through Qt parentage; those plain pointers are
    // valid only as long as this window lives.
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QMenuBar* bar = nullptr;
    QList<QMenu*> menus;
    QLineEdit* box = nullptr;

    MainWindow()
    {
        window->setObjectName(QStringLiteral("Tallicor"));
        // Differs from all four title topics, so a result of 10 shows that the window was used and
        // not a title.
        window->setProperty("helpTopic", 10);
        auto* layout = new QVBoxLayout(window.get());
        bar = new QMenuBar(window.get());
        layout->setMenuBar(bar);
        const QList<QPair<QString, int>> titles = {
            {QStringLiteral("&Main"), 210},
            {QStringLiteral("&Settings"), 220},
            {QStringLiteral("&Reports"), 230},
            {QStringLiteral("&Help"), 240},
        };
        for (const auto& [caption, topic] : titles) {
            QMenu* m = bar->addMenu(caption);
            m->setProperty("helpTopic", topic);
            m->addAction(QStringLiteral("Item"));
            // This submenu is the second action, index 1, where menuTitleTopics looks for it. It
            // carries no topic, so any topic found while it is open must come from the title above
            // it.
            QMenu* sub = m->addMenu(QStringLiteral("More"));
            sub->addAction(QStringLiteral("Deeper"));
            menus.append(m);
        }
        box = new QLineEdit(window.get());
        layout->addWidget(box);
        window->resize(500, 200);
    }
};

void closePopups()
{
    // Popups can be stacked: closing a submenu may leave its parent menu as the active one, so the
    // loop runs until none is left. The events handled afterwards let the closing take full effect
    // before a test goes on.
    while (QWidget* p = QApplication::activePopupWidget())
        p->close();
    QCoreApplication::processEvents();
}

// A small help file: contents, two topics far apart, so that showing one must scroll.
QString writeHelpFile(const QTemporaryDir& dir)
{
    QString filler;
    // Eighty paragraphs make each section taller than the viewer, so two topics cannot both sit at
    // the top without scrolling.
    for (int i = 0; i < 80; ++i)
        filler += QStringLiteral("<p>Filler paragraph %1.</p>").arg(i);
    // One arg call replaces every %1, which puts the filler after all three headings. The last
    // copy matters as well: without text below topic twenty, the view could not scroll far enough
    // to bring that heading to the top. Anchors are named by topic number, except for the
    // contents.
    const QString html = QStringLiteral(
                             "<html><body><h1><a name=\"contents\">Contents page</a></h1>"
                             "<p><a href=\"#20\">To twenty</a></p>%1"
                             "<h2><a name=\"10\">Topic ten heading</a></h2>%1"
                             "<h2><a name=\"20\">Topic twenty heading</a></h2>%1</body></html>")
                             .arg(filler);
    const QString path = dir.filePath(QStringLiteral("TALLIC~1.HLP"));
    // The file is closed when this object goes out of scope, so its text is on disk before a
    // caller hands the path to the viewer.
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(html.toUtf8());
    return path;
}

// The text of the line at the top of the viewer's visible area.
QString topLine(HelpViewer* v)
{
    // The point lies just inside the corner of the viewport, so the cursor lands in the first
    // visible paragraph whatever the scroll position.
    return v->browser()->cursorForPosition(QPoint(4, 4)).block().text();
}

} // namespace

class TestHelpAccess : public QObject
{
    Q_OBJECT
private slots:
    void cleanup()
    {
        // Also runs after a failed check, whose early return skips the closePopups at the end of a
        // test. An open popup would otherwise take the input meant for the next test.
        closePopups();
        windows().destroyAll();
    }

    // F1 over every window of the program: the window's own topic, whichever control has the
    // focus; the contents where the window has none.
    void windowTopics_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QVariant>("topic");
        QTest::addColumn<int>("expected");
        QTest::newRow("main window") << "Tallicor" << QVariant(10) << 10;
        QTest::newRow("contacts editor") << "InfoCall" << QVariant(10) << 10;
        QTest::newRow("new call") << "NewCall" << QVariant(20) << 20;
        QTest::newRow("reports") << "Form1" << QVariant(40) << 40;
        QTest::newRow("printer options") << "Form2" << QVariant(50) << 50;
        QTest::newRow("print to file") << "Form3" << QVariant(60) << 60;
        QTest::newRow("about") << "About" << QVariant(70) << 70;
        QTest::newRow("port settings") << "PortSet" << QVariant() << kContents;
        QTest::newRow("owner's name") << "Pin_Number" << QVariant() << kContents;
        QTest::newRow("call types") << "TypeSetup" << QVariant() << kContents;
        QTest::newRow("licence agreement") << "Form4" << QVariant() << kContents;
        // The property is set here but its text does not convert to a number, so it must count as
        // no topic instead of becoming topic 0.
        QTest::newRow("a topic that is no number") << "Odd" << QVariant(QStringLiteral("ten")) << kContents;
    }
    void windowTopics()
    {
        QFETCH(QString, window);
        QFETCH(QVariant, topic);
        QFETCH(int, expected);
        auto w = makeWindow(window, topic);
        QWidget* box = w->findChild<QWidget*>(QStringLiteral("box"));
        // Asked from the focused control and from the window itself, the answer has to be the
        // same.
        QCOMPARE(asNumber(helpTopicFor(box)), expected);
        QCOMPARE(asNumber(helpTopicFor(w.get())), expected);
    }

    // A number on a control is not the window's: only windows and menu titles carry topics.
    void controlsCarryNoTopic()
    {
        auto w = makeWindow(QStringLiteral("PortSet"), QVariant());
        QWidget* box = w->findChild<QWidget*>(QStringLiteral("box"));
        // The window has no topic, so a lookup that wrongly read the control would give 99 instead
        // of the contents.
        box->setProperty("helpTopic", 99);
        QCOMPARE(asNumber(helpTopicFor(box)), kContents);
    }

    // While a title is highlighted (pointer over it) or its menu is open, F1 asks for the
    // title's topic instead of the window's.
    void menuTitleTopics_data()
    {
        QTest::addColumn<int>("title");
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("expected");
        const int topics[] = {210, 220, 230, 240};
        // Gives eight rows, two for each title; index 2, for example, is Reports and expects 230
        // both highlighted and open.
        for (int i = 0; i < 4; ++i) {
            QTest::addRow("title %d highlighted", i) << i << "highlighted" << topics[i];
            QTest::addRow("title %d open", i) << i << "open" << topics[i];
        }
        QTest::newRow("submenu of Help open") << 3 << "submenu" << 240;
        // The -1 in this row and the next is never used as an index, because neither way of
        // setting up reads the title.
        QTest::newRow("nothing highlighted") << -1 << "none" << 10;
        QTest::newRow("a context menu is no title") << -1 << "context" << 10;
    }
    void menuTitleTopics()
    {
        QFETCH(int, title);
        QFETCH(QString, how);
        QFETCH(int, expected);

        MainWindow main;
        main.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(main.window.get()));
        // Has no parent and does not belong to the menu bar, so while it is open the window's
        // topic 10 still applies.
        QMenu context;
        context.addAction(QStringLiteral("Copy"));

        if (how == QLatin1String("highlighted")) {
            // The pointer resting on a title highlights it without opening its menu.
            const QPoint at = main.bar->actionGeometry(main.menus[title]->menuAction()).center();
            // A move with no button pressed, sent straight to the bar, so the result does not
            // depend on where the real pointer is.
            QMouseEvent move(QEvent::MouseMove, at, main.bar->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(main.bar, &move);
            QCOMPARE(main.bar->activeAction(), main.menus[title]->menuAction());
            // Keeps this case apart from the open one: the title is active, but no menu has popped
            // up.
            QVERIFY(!QApplication::activePopupWidget());
        } else if (how == QLatin1String("open")) {
            // Making a title with a menu active also pops the menu up, possibly a little later,
            // hence the waiting comparison.
            main.bar->setActiveAction(main.menus[title]->menuAction());
            QTRY_COMPARE(QApplication::activePopupWidget(), main.menus[title]);
        } else if (how == QLatin1String("submenu")) {
            main.bar->setActiveAction(main.menus[title]->menuAction());
            QTRY_COMPARE(QApplication::activePopupWidget(), main.menus[title]);
            QMenu* sub = main.menus[title]->actions().at(1)->menu();
            // Now the innermost popup is one step away from the title, and the lookup has to get
            // from it back to Help and its 240.
            sub->popup(main.window->mapToGlobal(QPoint(100, 100)));
            QTRY_COMPARE(QApplication::activePopupWidget(), sub);
        } else if (how == QLatin1String("context")) {
            context.popup(main.window->mapToGlobal(QPoint(50, 50)));
            QTRY_COMPARE(QApplication::activePopupWidget(), &context);
        }

        // The widget asked about is the same in every row. Only the state of the menus differs, so
        // they must take precedence over the window's 10.
        QCOMPARE(asNumber(helpTopicFor(main.box)), expected);
        // The menus are closed while the window that owns them still exists.
        closePopups();
    }

    // The filter answers F1 pressed by the user (spontaneous) and F1 posted by the main
    // window's Help entries, and leaves every other key alone.
    void filterCatchesF1_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("expected"); // -2: the filter does not act
        QTest::newRow("typed F1") << "typed" << int(Qt::Key_F1) << int(Qt::NoModifier) << 20;
        QTest::newRow("posted F1") << "posted" << int(Qt::Key_F1) << int(Qt::NoModifier) << 20;
        QTest::newRow("sent F1") << "sent" << int(Qt::Key_F1) << int(Qt::NoModifier) << 20;
        QTest::newRow("typed F2") << "typed" << int(Qt::Key_F2) << int(Qt::NoModifier) << -2;
        // F1 counts only without modifiers; with Shift held the filter must let the key pass.
        QTest::newRow("shift F1") << "typed" << int(Qt::Key_F1) << int(Qt::ShiftModifier) << -2;
        QTest::newRow("a letter") << "posted" << int(Qt::Key_A) << int(Qt::NoModifier) << -2;
    }
    void filterCatchesF1()
    {
        QFETCH(QString, how);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, expected);

        HelpKeyFilter filter;
        QList<int> opened;
        // The lambda holds a reference to the local list, so this filter must not be called after
        // the test returns.
        filter.setOpener([&](std::optional<int> t) { opened.append(asNumber(t)); });
        // Installed on the application, the filter sees events for every widget before the widgets
        // themselves do.
        qApp->installEventFilter(&filter);

        auto w = makeWindow(QStringLiteral("NewCall"), 20);
        QWidget* box = w->findChild<QWidget*>(QStringLiteral("box"));
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));

        const auto k = Qt::Key(key);
        const auto m = Qt::KeyboardModifiers(modifiers);
        if (how == QLatin1String("typed")) {
            QTest::keyClick(box, k, m);
        } else if (how == QLatin1String("posted")) {
            // Posted events are deleted by the event queue and must therefore be on the heap,
            // while the sent one below can live on the stack.
            QCoreApplication::postEvent(box, new QKeyEvent(QEvent::KeyPress, k, m));
            QCoreApplication::postEvent(box, new QKeyEvent(QEvent::KeyRelease, k, m));
            QCoreApplication::processEvents();
        } else {
            QKeyEvent press(QEvent::KeyPress, k, m);
            QCoreApplication::sendEvent(box, &press);
        }
        // Taken out before the checks, because a failing check returns immediately and would skip
        // any step after it.
        qApp->removeEventFilter(&filter);

        if (expected == -2)
            QVERIFY(opened.isEmpty());
        else
            QCOMPARE(opened, QList<int>{expected});
    }

    // F1 while the main window's Help menu is open reaches the open menu, not the focus widget.
    void f1InAnOpenMenu()
    {
        HelpKeyFilter filter;
        QList<int> opened;
        filter.setOpener([&](std::optional<int> t) { opened.append(asNumber(t)); });
        qApp->installEventFilter(&filter);

        MainWindow main;
        main.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(main.window.get()));
        main.bar->setActiveAction(main.menus[3]->menuAction());
        QTRY_COMPARE(QApplication::activePopupWidget(), main.menus[3]);
        // The window's own topic is 10, so getting 240 shows that the open menu decided.
        QTest::keyClick(main.menus[3], Qt::Key_F1);
        qApp->removeEventFilter(&filter);

        QCOMPARE(opened, QList<int>{240});
    }

    void installedOnce()
    {
        HelpKeyFilter* first = installHelpKeys(qApp);
        // A second filter would answer each F1 twice, so a repeated call must hand back the one
        // already installed.
        QCOMPARE(installHelpKeys(qApp), first);
        QList<int> opened;
        first->setOpener([&](std::optional<int> t) { opened.append(asNumber(t)); });
        auto w = makeWindow(QStringLiteral("Form1"), 40);
        w->show();
        QCoreApplication::postEvent(w->findChild<QWidget*>(QStringLiteral("box")),
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier));
        QCoreApplication::processEvents();
        // The filter outlives this test, while its opener refers to a local list. The normal
        // opener is put back before the comparison, since a failure there would return and leave a
        // dangling reference behind.
        first->setOpener(&openHelp);
        QCOMPARE(opened, QList<int>{40});
    }

    // --- the viewer ---

    void viewerShowsTopicAndContents()
    {
        QTemporaryDir dir;
        // The path has to be set before the first request. The temporary directory must stay in
        // scope too, as its destructor removes the help file.
        setHelpFilePath(writeHelpFile(dir));

        showHelpTopic(20);
        HelpViewer* v = windows().find<HelpViewer>();
        QVERIFY(v);
        QVERIFY(v->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(v));
        QCOMPARE(v->currentTopic(), 20);
        QCOMPARE(v->message(), QString());
        // Scrolling may finish only after the page is laid out, so the top line is polled instead
        // of read once.
        QTRY_COMPARE(topLine(v), QStringLiteral("Topic twenty heading"));

        showHelpTopic(10);
        QCOMPARE(windows().find<HelpViewer>(), v); // one viewer, reused
        QTRY_COMPARE(topLine(v), QStringLiteral("Topic ten heading"));

        showHelpContents();
        QCOMPARE(v->currentTopic(), kContents);
        QCOMPARE(v->message(), QString());
        QTRY_COMPARE(topLine(v), QStringLiteral("Contents page"));

        int viewers = 0;
        // Counts the application's top-level widgets directly, which would reveal a second viewer
        // that the registry does not know about.
        for (QWidget* w : QApplication::topLevelWidgets())
            viewers += qobject_cast<HelpViewer*>(w) ? 1 : 0;
        QCOMPARE(viewers, 1);
    }

    // Escape puts the viewer away, as its close box does: the next help comes in a new one.
    void escapeClosesTheViewer()
    {
        QTemporaryDir dir;
        setHelpFilePath(writeHelpFile(dir));
        showHelpTopic(20);
        // A guarded pointer turns null when the viewer is deleted, so the checks after Escape
        // never touch a dead object.
        QPointer<HelpViewer> v = windows().find<HelpViewer>();
        QVERIFY(v);
        v->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(v));
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : v.data(), Qt::Key_Escape);
        QVERIFY(!v || !v->isVisible());
        // Handling events normally does not carry out deletions requested from the same loop
        // level, so the deferred ones are asked for by name.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(v.isNull());
    }

    void viewerFollowsLinksAndGoesBack()
    {
        QTemporaryDir dir;
        setHelpFilePath(writeHelpFile(dir));
        showHelpContents();
        HelpViewer* v = windows().find<HelpViewer>();
        QVERIFY(QTest::qWaitForWindowExposed(v));

        // Emits the browser's own signal in place of a mouse click, so the link need not be
        // visible or its position known.
        emit v->browser()->anchorClicked(QUrl(QStringLiteral("#20")));
        QCOMPARE(v->currentTopic(), 20);
        QTRY_COMPARE(topLine(v), QStringLiteral("Topic twenty heading"));

        auto* back = v->findChild<QPushButton*>(QStringLiteral("Back"));
        QVERIFY(back && back->isEnabled());
        back->click();
        QCOMPARE(v->currentTopic(), kContents);
        QTRY_COMPARE(topLine(v), QStringLiteral("Contents page"));
        // The trail was contents, then topic 20; one step back uses it up, so the button has
        // nowhere left to go.
        QVERIFY(!back->isEnabled());
    }

    void missingTopicIsTold()
    {
        QTemporaryDir dir;
        setHelpFilePath(writeHelpFile(dir));
        // The test file has anchors for 10 and 20 only. For 99 the viewer must name the number in
        // its message and fall back to the contents.
        showHelpTopic(99);
        HelpViewer* v = windows().find<HelpViewer>();
        QVERIFY(v && v->isVisible());
        QVERIFY2(v->message().contains(QStringLiteral("99")) && v->message().contains(QStringLiteral("not in the help file")),
                 qPrintable(v->message()));
        QCOMPARE(v->currentTopic(), kContents);
        QTRY_COMPARE(topLine(v), QStringLiteral("Contents page"));

        // The next good request clears the line.
        showHelpTopic(10);
        QCOMPARE(v->message(), QString());
        QCOMPARE(v->currentTopic(), 10);
    }

    void missingFileIsTold()
    {
        QTemporaryDir dir;
        // Same name as writeHelpFile uses, but nothing is written yet, so the directory exists and
        // the file does not.
        const QString missing = dir.filePath(QStringLiteral("TALLIC~1.HLP"));
        setHelpFilePath(missing);

        showHelpTopic(10);
        HelpViewer* v = windows().find<HelpViewer>();
        QVERIFY(v && v->isVisible());
        QVERIFY2(v->message().contains(QStringLiteral("was not found")), qPrintable(v->message()));
        QVERIFY(v->message().contains(QDir::toNativeSeparators(missing)));
        QCOMPARE(v->currentTopic(), kContents);
        showHelpContents();
        // Asking for the contents must not clear the message, since that page cannot be read from
        // a missing file either.
        QVERIFY(!v->message().isEmpty());

        // Once the file is there, the same viewer shows it.
        QCOMPARE(writeHelpFile(dir), missing);
        // The path is not set again, so the viewer has to look for the file anew on a request that
        // follows a failure.
        showHelpTopic(20);
        QCOMPARE(windows().find<HelpViewer>(), v);
        QCOMPARE(v->message(), QString());
        QCOMPARE(v->currentTopic(), 20);
    }

    // F1 through the installed filter opens the viewer at the window's topic, without blocking.
    void f1OpensTheViewer()
    {
        QTemporaryDir dir;
        setHelpFilePath(writeHelpFile(dir));
        // Sets the normal opener explicitly, so the result does not depend on what an earlier test
        // left in the shared filter.
        installHelpKeys(qApp)->setOpener(&openHelp);

        auto w = makeWindow(QStringLiteral("Tallicor"), 10);
        w->show();
        QCoreApplication::postEvent(w->findChild<QWidget*>(QStringLiteral("box")),
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier));
        QCoreApplication::processEvents();
        HelpViewer* v = windows().find<HelpViewer>();
        QVERIFY(v && v->isVisible());
        QVERIFY(!v->isModal());
        QCOMPARE(v->currentTopic(), 10);
    }

    // The help file that ships: every topic of the windows and menus is there, and every link
    // in it leads somewhere.
    void shippedHelpFile()
    {
        // The shipped file is found through the source directory, so the test is skipped, not
        // failed, where that is unknown.
        const QString source = qEnvironmentVariable("TALLICOR_SOURCE_DIR");
        if (source.isEmpty())
            QSKIP("TALLICOR_SOURCE_DIR is not set");
        const QString path = source + QStringLiteral("/data/bundle/TALLIC~1.HLP");
        QVERIFY(QFile::exists(path));
        setHelpFilePath(path);

        // Holds the window topics and menu topics used in the tables above; a topic added there
        // needs an entry here as well. The comparison with the current topic catches a silent fall
        // back to the contents, which would give -1.
        for (int topic : {10, 20, 40, 50, 60, 70, 210, 220, 230, 240}) {
            showHelpTopic(topic);
            HelpViewer* v = windows().find<HelpViewer>();
            QVERIFY2(v->message().isEmpty(), qPrintable(v->message()));
            QCOMPARE(v->currentTopic(), topic);
        }

        const QTextDocument* doc = windows().find<HelpViewer>()->browser()->document();
        QSet<QString> anchors;
        QStringList links;
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
            // Anchors and links are kept in the character format of the text fragments, so each
            // fragment of each paragraph has to be visited.
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat f = it.fragment().charFormat();
                for (const QString& n : f.anchorNames())
                    anchors.insert(n);
                if (!f.anchorHref().isEmpty())
                    links.append(f.anchorHref());
            }
        }
        QVERIFY(anchors.contains(QStringLiteral("contents")));
        // Guards the loop below, which would pass without checking anything if no links had been
        // collected.
        QVERIFY(links.size() > 30);
        for (const QString& link : links) {
            // Links may only lead to places in the same file. Dropping the leading sign turns #20
            // into 20, the form in which anchor names were collected.
            QVERIFY2(link.startsWith(QLatin1Char('#')), qPrintable(link));
            QVERIFY2(anchors.contains(link.mid(1)), qPrintable(link));
        }
    }

    // The shipped pages are read top to bottom: nothing in them, the lines of a command to paste
    // included, runs past the page's right edge.
    void shippedHelpNeedsNoSidewaysScrolling()
    {
        const QString source = qEnvironmentVariable("TALLICOR_SOURCE_DIR");
        if (source.isEmpty())
            QSKIP("TALLICOR_SOURCE_DIR is not set");
        setHelpFilePath(source + QStringLiteral("/data/bundle/TALLIC~1.HLP"));
        showHelpTopic(10);
        HelpViewer* v = windows().find<HelpViewer>();
        QVERIFY(v);
        // The viewport has its real width only once the window is exposed, and both the layout and
        // the comparison below depend on that width.
        QVERIFY(QTest::qWaitForWindowExposed(v));
        QVERIFY2(v->message().isEmpty(), qPrintable(v->message()));
        QTextBrowser* page = v->browser();
        // Confirms that the command text, the part least able to wrap, is in the document being
        // measured.
        QVERIFY(page->document()->toPlainText().contains(QLatin1String("tallicor-mkdb --recover")));
        // Laid out at the page's width, the document is no wider than the page.
        QVERIFY2(page->document()->size().width() <= page->viewport()->width(),
                 qPrintable(QStringLiteral("%1 on a page of %2").arg(page->document()->size().width()).arg(page->viewport()->width())));
    }
};

TALLICOR_TEST_MAIN(TestHelpAccess)
#include "test_helpaccess.moc"
