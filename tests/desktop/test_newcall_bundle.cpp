// The real program from a copy of the bundle, on a display with a window manager and the
// probe library's simulated line: a short call ends while its New call dialog is left alone;
// the dialog stays, and a contact chosen there with the mouse and the keyboard, then "OK",
// corrects that call's row (contact, type and cost). The next call is a row of its own.
#include "DesktopTestMain.h"

#include "support/BundleCopy.h"

#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

namespace {

// The program's visible window of that title; 0 for none.
quintptr visibleWindow(const QString& title)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                        QStringLiteral("--name"), QStringLiteral("^%1$").arg(QRegularExpression::escape(title))});
    p.waitForFinished(10000);
    return p.readAllStandardOutput().split('\n').value(0).trimmed().toULongLong();
}

bool xdotool(const QStringList& args)
{
    return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}

// Clicks at a point of a window given in pixels from its client area's top-left corner.
bool clickAt(quintptr window, int x, int y)
{
    return xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(window), QString::number(x),
                    QString::number(y), QStringLiteral("click"), QStringLiteral("1")});
}

} // namespace

class TestNewCallBundle : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!desktopSkipReason().empty())
            QSKIP(desktopSkipReason().c_str());
    }

    void aChoiceAfterTheCallEndedReachesItsRow()
    {
        BundleCopy bundle;
        QVERIFY(bundle.isValid());
        TestDatabase& db = bundle.db();
        QVERIFY(db.exec(QStringLiteral("UPDATE System SET \"New Install\" = 0, \"Registered Name\" = 'Owner'")));
        QVERIFY(db.addContact(QStringLiteral("Ann"), QStringLiteral("2.00"), 0));
        QVERIFY(db.addContact(QStringLiteral("Mum"), QStringLiteral("0.30"), 0));
        QProcess program;
        QVERIFY(bundle.start(program, {QStringLiteral("QT_QPA_PLATFORM=xcb"),
                                       QStringLiteral("DISPLAY=") + qEnvironmentVariable("DISPLAY")}));
        auto stop = qScopeGuard([&] {
            program.terminate();
            if (!program.waitForFinished(10000))
                program.kill();
        });
        QVERIFY(bundle.waitRunning(program));
        const auto row = [&](const char* field) {
            return db.scalar(QStringLiteral("SELECT \"%1\" FROM OutBoundData ORDER BY ID LIMIT 1").arg(QLatin1String(field)));
        };

        // A short call, its dialog left alone: logged with what the boxes hold.
        QVERIFY(bundle.line({QStringLiteral("up")}));
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindow(QStringLiteral("New Call !!!")) != 0, 10000);
        QVERIFY(bundle.line({QStringLiteral("down")}));
        QTRY_COMPARE_WITH_TIMEOUT(bundle.rows(), 1, 10000);
        QCOMPARE(row("Name").toString(), QStringLiteral("Ann"));
        QCOMPARE(row("LocalCall").toDouble(), 2.0);

        // The dialog is still there; "Mum" typed into its first box, "OK" clicked.
        const quintptr dialog = visibleWindow(QStringLiteral("New Call !!!"));
        QVERIFY(dialog != 0);
        // A screenshot of what the user sees then, where one is asked for.
        if (const QString shots = qEnvironmentVariable("TALLICOR_LOOK_SHOTS"); !shots.isEmpty()) {
            QTest::qWait(500);
            QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                         shots + QStringLiteral("/newcall-ended.png")});
        }
        // The first box at 360, 960 twips (24, 64 pixels at 96 dots per inch), "OK" at 1560, 1560.
        QVERIFY(clickAt(dialog, 60, 74));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+a")}));
        QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("Mum")}));
        QVERIFY(clickAt(dialog, 148, 116));
        QTRY_COMPARE_WITH_TIMEOUT(row("Name").toString(), QStringLiteral("Mum"), 10000);
        QCOMPARE(row("LocalCall").toDouble(), 0.3);
        QCOMPARE(bundle.rows(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(visibleWindow(QStringLiteral("New Call !!!")), quintptr(0), 10000);

        // The next call: asked about afresh, logged as a row of its own; the first stays.
        QVERIFY(bundle.line({QStringLiteral("up")}));
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindow(QStringLiteral("New Call !!!")) != 0, 10000);
        QVERIFY(bundle.line({QStringLiteral("down")}));
        QTRY_COMPARE_WITH_TIMEOUT(bundle.rows(), 2, 10000);
        QCOMPARE(row("Name").toString(), QStringLiteral("Mum"));
        QCOMPARE(db.scalar(QStringLiteral("SELECT Name FROM OutBoundData ORDER BY ID DESC LIMIT 1")).toString(),
                 QStringLiteral("Mum")); // the boxes proposed the last choice
    }
};

TALLICOR_DESKTOP_TEST_MAIN(TestNewCallBundle, &DesktopSession::startDisplay, &DesktopSession::startWindowManager,
                           &DesktopSession::startTray, &DesktopSession::startBus)
#include "test_newcall_bundle.moc"
