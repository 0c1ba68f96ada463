// The "Call Statistics" window over a small log: its months, its table against the report's
// totals, the monthly budget box, a database made before the Budget table, and the exports.
#include "StatsFixture.h"
#include "db/Values.h"
#include "monitor/MonitorFakes.h"
#include "reports/ReportEngine.h"
#include "gui/stats/Statistics.h"
#include "support/TestDatabase.h"
#include "support/TestMain.h"
#include "support/ThrowawayUser.h"
#include "support/WindowChecks.h"
#include "gui/common/MessageBox.h"
#include "gui/common/WindowRegistry.h"

#include <QComboBox>
#include <QRegularExpression>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QTableWidget>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <unistd.h>

using namespace tallicor;
using namespace statsfixture;

namespace {

// Four calls of 38 minutes in all, costing 0.11, 0.11, 1.20 and 0.30 as shown, together 1.72. Two
// of them sit on the edges of a month, the last minute of December and the first of March, and
// February has none. The first insert that fails stops the rest and gives false.
bool fillLog(const TestDatabase& db)
{
    bool ok = addCall(db, "Ann", at(2025, 12, 31, 23, 59), 5, "Fax", 0.105); // December 2025
    ok = ok && addCall(db, "Ann", at(2026, 1, 10, 9), 10, "Internet", 0.105);
    ok = ok && addCall(db, "Bob", at(2026, 3, 1, 0, 0), 20, "Fax", QStringLiteral("1.20"));
    ok = ok && addCall(db, "Bob", at(2026, 3, 14, 8), 3, "Fax", 0.3);
    return ok;
}

// The table's line whose first cell is name, after the line whose first cell is after.
QStringList tableLine(QTableWidget* t, const QString& name, const QString& after = QString())
{
    // The table holds months, contacts and call types one below the other, so after names the
    // heading from which to start looking. The heading's own line is passed over, and with no
    // heading the search starts at the top. A name that is not found gives an empty list. Every
    // cell read must have an item, since none is checked for null.
    bool seen = after.isEmpty();
    for (int r = 0; r < t->rowCount(); ++r) {
        const QString first = t->item(r, 0)->text();
        if (!seen) {
            seen = first == after;
            continue;
        }
        if (first == name) {
            QStringList cells;
            for (int c = 0; c < t->columnCount(); ++c)
                cells << t->item(r, c)->text();
            return cells;
        }
    }
    return {};
}

} // namespace

class TestStatisticsWindow : public QObject
{
    Q_OBJECT

    test::FakeClock m_clock { QDateTime(QDate(2026, 3, 15), QTime(12, 0)) };

private slots:
    // Runs once, before any window exists. Statistics keeps to the clock given here, a member of
    // this object, so it lives as long as the tests do. Recording lets the tests read back what
    // the message boxes said.
    void initTestCase()
    {
        MessageBox::setRecording(true);
        Statistics::setClock(&m_clock);
    }
    // Qt Test calls this after each test function and after each row of its data. The window
    // registry and the recorded messages outlast a test, so a window left over would bring its old
    // state along, and an old message would upset the tests that expect exactly one.
    void cleanup()
    {
        windows().destroyAll();
        MessageBox::takeRecorded();
    }

    void opensOnTheLastTwelveMonthsAndKeepsItsState()
    {
        TestDatabase db;
        QVERIFY(fillLog(db));
        Statistics* w = windows().show<Statistics>();
        QCOMPARE(w->windowTitle(), QStringLiteral("Call Statistics"));
        QCOMPARE(w->range().firstDay(), QDate(2025, 4, 1));
        // The range ends with the day after its last, so the whole of March 2026 is in it, not
        // just the days up to the clock's.
        QCOMPARE(w->range().dayAfter(), QDate(2026, 4, 1));
        QCOMPARE(w->FromMonth()->currentText(), QStringLiteral("April"));
        QCOMPARE(w->FromYear()->value(), 2025);
        QCOMPARE(w->ToMonth()->currentText(), QStringLiteral("March"));
        QCOMPARE(w->ToYear()->value(), 2026);
        QCOMPARE(w->Charts()->figures().months.size(), 12);

        // "Close" hides and keeps the window as it was; the close box unloads it.
        w->FromYear()->setValue(2026);
        w->Close()->click();
        QVERIFY(!w->isVisible());
        // The same pointer comes back, still with the year 2026 set above, which differs from the
        // 2025 a new window starts with.
        QCOMPARE(windows().show<Statistics>(), w);
        QCOMPARE(w->FromYear()->value(), 2026);
        // From here on w must not be used: the next show makes a new window, which is back at
        // 2025.
        windowchecks::closeBox(w);
        QCOMPARE(windows().show<Statistics>()->FromYear()->value(), 2025);
    }

    // The table's totals are the report's, to the cent: each cost as shown, so 0.105 twice
    // adds to 0.22, the sum of the two 0.11 a person reads.
    void tableAgreesWithTheReport()
    {
        TestDatabase db;
        QVERIFY(fillLog(db));
        Statistics* w = windows().show<Statistics>();
        // The months count from 0, so 11 is December. With the end left at March 2026 the table
        // has four months.
        w->FromMonth()->setCurrentIndex(11);
        w->FromYear()->setValue(2025);
        QCOMPARE(w->Charts()->figures().months.size(), 4);
        QTableWidget* t = w->Table();
        // The cells are name, calls, minutes, cost, share of the cost and MB. The shares are taken
        // from the rounded costs: 0.11 of 1.72 is 6.4%, and March's 1.50 is 87.2%.
        QCOMPARE(tableLine(t, "Dec 2025"), (QStringList { "Dec 2025", "1", "5", "0.11", "6.4%", "0.00" }));
        QCOMPARE(tableLine(t, "Feb 2026"), (QStringList { "Feb 2026", "0", "0", "0.00", "0.0%", "0.00" }));
        QCOMPARE(tableLine(t, "Mar 2026"), (QStringList { "Mar 2026", "2", "23", "1.50", "87.2%", "0.00" }));
        QCOMPARE(tableLine(t, "Total"), (QStringList { "Total", "4", "38", "1.72", "100.0%", "0.00" }));
        // The search starts after the heading, so it reads the contact's line and not another
        // section's. Ann has 5 + 10 minutes and 0.11 + 0.11. The last cell is empty because the MB
        // are given by month only.
        QCOMPARE(tableLine(t, "Ann", "Contact"), (QStringList { "Ann", "2", "15", "0.22", "12.8%", "" }));
        QCOMPARE(tableLine(t, "Fax", "Call type"), (QStringList { "Fax", "3", "28", "1.61", "93.6%", "" }));

        // What calls on network lines moved, beside their minutes and cost, month by month.
        QVERIFY(db.exec(QStringLiteral("INSERT INTO \"Call Traffic\" VALUES (?, 1500000, 2500000), (?, 10000, 0), "
                                       "(?, 7, 7)"),
            { toDateDouble(QDate(2025, 12, 31), QTime(23, 59)), toDateDouble(QDate(2026, 3, 1), QTime(0, 0)),
                toDateDouble(QDate(2026, 4, 1), QTime(0, 0)) }));
        // The rows went straight into the database, which the open window does not notice. A spin
        // box signals only a value that changes, so setting 2025 again would do nothing; going by
        // way of 2024 makes the window read its figures again.
        w->FromYear()->setValue(2024);
        w->FromYear()->setValue(2025); // shown afresh
        QCOMPARE(tableLine(t, "Month").value(5), QStringLiteral("MB"));
        // Both numbers of a row are added and a million bytes make one MB: 1500000 + 2500000 is
        // 4.00. March's 10000 gives 0.01. The row for 1 April lies just past the range and must
        // not count, so the total is 4.01.
        QCOMPARE(tableLine(t, "Dec 2025").value(5), QStringLiteral("4.00"));
        QCOMPARE(tableLine(t, "Jan 2026").value(5), QStringLiteral("0.00"));
        QCOMPARE(tableLine(t, "Mar 2026").value(5), QStringLiteral("0.01"));
        QCOMPARE(tableLine(t, "Total").value(5), QStringLiteral("4.01"));
        QCOMPARE(tableLine(t, "Contact").value(5), QString());

        // The report over the same months prints the same grand total.
        QTemporaryDir out;
        reports::ReportEngine e;
        e.setReportFileName(bundledTemplate(QStringLiteral("All by Month.rpt")));
        e.setDataFiles(0, db.path());
        e.setSelectionFormula(
            QStringLiteral("{OutBoundData.Start} >= Date(2025,12,01) and {OutBoundData.Start} <= Date(2026,03,31)"));
        e.setDestination(reports::ReportEngine::ToFile);
        e.setPrintFileType(2);
        e.setPrintFileName(out.filePath(QStringLiteral("r.txt")));
        QVERIFY2(e.run(), qPrintable(e.lastErrorText()));
        QFile f(out.filePath(QStringLiteral("r.txt")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString report = QString::fromUtf8(f.readAll());
        // The gaps may be of any width, hence the repeated spaces. Adding the unrounded costs
        // would give 1.71, so the 1.72 shows that the report, like the table, adds the costs as
        // shown.
        QVERIFY2(report.contains(QRegularExpression(QStringLiteral("4 calls in all +38 +1\\.72"))), qPrintable(report));
        QVERIFY2(report.contains(QRegularExpression(QStringLiteral("2 calls in March 2026 +23 +1\\.50"))),
            qPrintable(report));
    }

    void budgetBox_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QVariant>("stored"); // what the database then holds
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("standing");
        // An empty message means the amount is accepted, and only then is the standing compared.
        // The 60 is stored in full as 60.00, and 1.50 of it, which is 2.5%, is shown as 2%.
        QTest::newRow("an amount")
            << "60" << QVariant("60.00") << ""
            << "March 2026 so far: 1.50 of the budget of 60.00 (2%); forecast for the month: 3.10";
        // Emptying the box takes the budget away: the database then holds NULL, not an empty text
        // or zero.
        QTest::newRow("empty: none")
            << "" << QVariant() << ""
            << "March 2026 so far: 1.50; forecast for the month: 3.10; no monthly budget is set";
        // A refused entry leaves the 25.00 set before the window opened. This one carries a quote
        // and an SQL command, and a dropped table could not give that amount back.
        QTest::newRow("not an amount") << "lots'); DROP TABLE Budget; --" << QVariant("25.00") << "is not an amount"
                                       << "";
        QTest::newRow("zero") << "0" << QVariant("25.00") << "above zero"
                              << "";
    }

    void budgetBox()
    {
        QFETCH(QString, typed);
        QFETCH(QVariant, stored);
        QFETCH(QString, message);
        QFETCH(QString, standing);
        TestDatabase db;
        QVERIFY(fillLog(db));
        // This must come before the window is shown, since the box is checked for the stored
        // amount as soon as it opens.
        QVERIFY(db.exec(QStringLiteral("UPDATE Budget SET \"Monthly Budget\" = '25.00'")));
        Statistics* w = windows().show<Statistics>();
        QCOMPARE(w->BudgetBox()->text(), QStringLiteral("25.00"));
        QTest::keyClicks(w->BudgetBox(), QStringLiteral("x"));
        w->BudgetBox()->setText(typed);
        w->SetBudget()->click();
        const QVariant now = db.scalar(QStringLiteral("SELECT \"Monthly Budget\" FROM Budget"));
        // Null is compared on its own, because NULL and an empty text both turn into an empty
        // string in the next check.
        QCOMPARE(now.isNull(), stored.isNull());
        QCOMPARE(now.toString(), stored.toString());
        if (message.isEmpty()) {
            QCOMPARE(w->Message()->text(), QString());
            QCOMPARE(w->Standing()->text(), standing);
        } else {
            QVERIFY2(w->Message()->text().contains(message), qPrintable(w->Message()->text()));
            QCOMPARE(w->BudgetBox()->text(), typed); // kept, to be put right
        }
    }

    // An older database still shows its figures, and says in one line how to get the budget.
    void olderDatabaseSaysHowToUpgrade()
    {
        TestDatabase db;
        QVERIFY(fillLog(db));
        // Dropped after the log is filled and before the window opens, so the window meets a
        // database with calls but without this table. The figures must still load, and only the
        // budget's two controls are disabled.
        QVERIFY(db.exec(QStringLiteral("DROP TABLE Budget")));
        Statistics* w = windows().show<Statistics>();
        QCOMPARE(w->Charts()->figures().total.calls, 4);
        QVERIFY(!w->BudgetBox()->isEnabled());
        QVERIFY(!w->SetBudget()->isEnabled());
        const QString text = w->Message()->text();
        QVERIFY2(text.contains(QStringLiteral("tallicor-mkdb --upgrade")) && !text.contains(QLatin1Char('\n')),
            qPrintable(text));
        QVERIFY(w->Standing()->text().startsWith(QStringLiteral("March 2026 so far: 1.50; forecast")));
    }

    // Escape is "Close". Over the month's budget the window says so first, on a ground of its
    // own, and the cost chart carries the budget as a line; within it, neither.
    void escapeAndOverBudget()
    {
        TestDatabase db;
        QVERIFY(fillLog(db));
        QVERIFY(db.exec(QStringLiteral("UPDATE Budget SET \"Monthly Budget\" = '1.00'")));
        Statistics* w = windows().show<Statistics>();
        // Qt acts on a window's shortcuts only while that window is active, and this test ends
        // with a key press.
        QVERIFY(QTest::qWaitForWindowActive(w));
        QVERIFY(w->isOverBudget());
        QVERIFY2(w->Standing()->text().startsWith(QStringLiteral("Over budget! March 2026 so far: 1.50 of the budget of 1.00")),
                 qPrintable(w->Standing()->text()));
        QVERIFY(w->Standing()->autoFillBackground());
        // The chart holds the budget in units of a ten-thousandth: 1.00 is 10000, and the 60 set
        // below is 600000. No budget is an empty optional, which is not the same as a budget of
        // zero.
        QCOMPARE(w->Charts()->budget(), std::optional<qint64>(10000));

        w->BudgetBox()->setText(QStringLiteral("60"));
        w->SetBudget()->click();
        QVERIFY(!w->isOverBudget());
        QVERIFY(w->Standing()->text().startsWith(QStringLiteral("March 2026 so far")));
        QVERIFY(!w->Standing()->autoFillBackground());
        QCOMPARE(w->Charts()->budget(), std::optional<qint64>(600000));
        w->BudgetBox()->clear();
        w->SetBudget()->click();
        QCOMPARE(w->Charts()->budget(), std::nullopt);

        // The key goes to the table, not to the window itself, so Escape has to work from a
        // control inside it.
        QTest::keyClick(w->Table(), Qt::Key_Escape);
        QVERIFY(!w->isVisible());
        QCOMPARE(windows().find<Statistics>(), w); // hidden, as by "Close"
    }

    void exports_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("PNG") << "stats.png";
        QTest::newRow("SVG") << "stats.svg";
        QTest::newRow("PDF") << "stats.pdf";
    }

    // The ending of the name alone chooses the format, and each format is checked by reading the
    // written file back with a reader of its own.
    void exports()
    {
        QFETCH(QString, name);
        TestDatabase db;
        QVERIFY(fillLog(db));
        QVERIFY(db.exec(QStringLiteral("UPDATE System SET \"Registered Name\" = ?"), { QStringLiteral("Pat Owner") }));
        Statistics* w = windows().show<Statistics>();
        QTemporaryDir out;
        const QString path = out.filePath(QStringLiteral("new folder/") + name);
        // The folder is made first because exportTo refuses a path whose folder is missing, as
        // exportRefusals shows. The blank in its name tries a path with a space as well.
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QVERIFY2(w->exportTo(path), qPrintable(MessageBox::takeRecorded().join(QLatin1Char('\n'))));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        if (name.endsWith(QLatin1String(".png"))) {
            const QImage image = QImage::fromData(bytes, "PNG");
            QVERIFY(image.width() >= 1000 && image.height() > 900);
            // The charts' bars and the table's text are on it, not an empty page.
            QSet<QRgb> colours;
            // Every third pixel both ways, one in nine, is enough to meet the bars and the text
            // and keeps the loop short. The colours are compared exactly, so at least one sampled
            // pixel must be unblended.
            for (int y = 0; y < image.height(); y += 3)
                for (int x = 0; x < image.width(); x += 3)
                    colours.insert(image.pixel(x, y));
            QVERIFY(colours.contains(qRgb(48, 96, 176)));
            QVERIFY(colours.contains(qRgb(0, 0, 0)));
        } else if (name.endsWith(QLatin1String(".svg"))) {
            QSvgRenderer svg(bytes);
            QVERIFY(svg.isValid());
            // Finding these words in the raw bytes also means that the SVG keeps its text as text
            // and not as drawn outlines.
            QVERIFY(bytes.contains("Cost per month"));
            QVERIFY(bytes.contains("Mar 2026"));
        } else {
            QVERIFY(bytes.startsWith("%PDF-"));
            const QString pdfinfo = QStandardPaths::findExecutable(QStringLiteral("pdfinfo"));
            if (pdfinfo.isEmpty())
                QSKIP("pdfinfo (poppler-utils) is not installed to count the pages");
            QProcess p;
            p.start(pdfinfo, { path });
            QVERIFY(p.waitForFinished(20000));
            // The line break in the pattern keeps a count such as 20 from passing as 2.
            QVERIFY2(QString::fromUtf8(p.readAllStandardOutput())
                         .contains(QRegularExpression(QStringLiteral("Pages: +2\\n"))),
                "the charts and the table, a page each");
            // The first page says what the figures are and whose they are.
            const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
            // Both tools come with poppler-utils, so once pdfinfo was found a missing pdftotext is
            // a failure and no reason to skip.
            QVERIFY(!pdftotext.isEmpty());
            QProcess text;
            // Only page 1 is read, and the final dash sends its text to standard output.
            text.start(pdftotext, { QStringLiteral("-layout"), QStringLiteral("-f"), QStringLiteral("1"),
                QStringLiteral("-l"), QStringLiteral("1"), path, QStringLiteral("-") });
            QVERIFY(text.waitForFinished(20000));
            const QString first = QString::fromUtf8(text.readAllStandardOutput());
            QVERIFY2(first.contains(QStringLiteral("Call statistics, April 2025 to March 2026")), qPrintable(first));
            QVERIFY2(first.contains(QStringLiteral("Registered to: Pat Owner")), qPrintable(first));
            QVERIFY2(first.contains(QStringLiteral("Cost per month")), qPrintable(first));
        }
    }

    // The log stays empty, as neither refusal depends on calls. Each must tell the user exactly
    // once, and takeRecorded empties the list, so the second count starts from nothing. At the end
    // the folder must hold neither a stats.gif nor the missing folder.
    void exportRefusals()
    {
        TestDatabase db;
        Statistics* w = windows().show<Statistics>();
        QTemporaryDir out;
        QVERIFY(!w->exportTo(out.filePath(QStringLiteral("stats.gif"))));
        QStringList told = MessageBox::takeRecorded();
        QVERIFY2(told.size() == 1 && told.first().contains(QStringLiteral(".png, .svg or .pdf")),
            qPrintable(told.join('\n')));
        QVERIFY(!w->exportTo(out.filePath(QStringLiteral("no such folder/stats.png"))));
        told = MessageBox::takeRecorded();
        QVERIFY2(told.size() == 1 && told.first().contains(QStringLiteral("cannot be written")),
            qPrintable(told.join('\n')));
        QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // A link another user planted in a shared sticky folder is not followed to a file of the
    // user's: the export is refused and that file left as it was.
    void exportRefusesAPlantedLink()
    {
        // Making a file belong to another user takes rights that an ordinary run lacks, so the
        // test is skipped with the reason when no such user can be had.
        testsupport::ThrowawayUser other(QStringLiteral("tlcplant"));
        if (!other.problem().isEmpty())
            QSKIP(qPrintable(other.problem()));
        TestDatabase db;
        Statistics* w = windows().show<Statistics>();
        QTemporaryDir dir;
        const QString shared = dir.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkdir(shared));
        // The mode of a shared folder such as /tmp: all may write, and the sticky bit lets only
        // owners remove their entries. It is set with chmod because the mode given by mkdir
        // depends on the umask.
        QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
        const QString precious = dir.filePath(QStringLiteral("precious"));
        {
            QFile f(precious);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("mine") == 4);
        }
        const QString link = shared + QStringLiteral("/stats.png");
        QVERIFY(QFile::link(precious, link));
        // lchown changes the link itself. Plain chown would follow it and give away the file it
        // points to, and the link would still be the user's own.
        QCOMPARE(::lchown(QFile::encodeName(link).constData(), other.uid(), other.gid()), 0);
        QVERIFY(!w->exportTo(link));
        const QStringList told = MessageBox::takeRecorded();
        QVERIFY2(told.size() == 1 && told.first().contains(QStringLiteral("symbolic link that another user made")),
                 qPrintable(told.join('\n')));
        QFile f(precious);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Merely opening the target for writing would have emptied it, so the old content shows
        // that the link was not followed.
        QCOMPARE(f.readAll(), QByteArray("mine"));
    }
};

TALLICOR_TEST_MAIN(TestStatisticsWindow)
#include "test_statistics_window.moc"
