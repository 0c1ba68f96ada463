// The report engine's run: each of its errors with its own message and nothing written, the
// templates' own checks, the properties keeping their values, and the window destination
// handing a paginated report to the preview without laying out every page.
#include "ReportFixture.h"
#include "reports/ReportEngine.h"
#include "reports/ReportFiles.h"
#include "reports/ReportPages.h"
#include "reports/ReportTemplate.h"
#include "gui/reports/Form1.h"
#include "reports/ReportOutput.h"
#include "support/TestMain.h"
#include "gui/common/WindowRegistry.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QTemporaryDir>
#include <QThread>

using namespace reportfixture;
using tallicor::reports::ReportDocument;
using tallicor::reports::ReportEngine;
using tallicor::reports::ReportPages;
using tallicor::reports::ReportError;
using tallicor::reports::ReportTemplate;

// Lets a ReportError travel inside a QVariant, which QTest::addColumn and QFETCH need for the
// "error" column of engineErrors. The macro has to stand at global scope with the full type name,
// so it cannot move into the anonymous namespace below.
Q_DECLARE_METATYPE(tallicor::reports::ReportError)

namespace {

// Replaces whatever the path held. The file is closed as f leaves scope, so the bytes are on disk
// before the engine or the template loader opens it. A failed open is not reported here; the
// calling test then fails at its own checks.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

// Flattens a page to text, cells parted by "|" and lines by a newline, so one search can cover
// neighbouring cells: "600 calls in all|3000|120.00" matches three cells in a row on the same
// line. Positions and fonts are not part of it, so two pages that compare equal here have equal
// text.
QString linesText(const tallicor::reports::PageLines& lines)
{
    QStringList out;
    for (const auto& l : lines) {
        QStringList cells;
        for (const auto& c : l.cells)
            cells.append(c.text);
        out.append(cells.join(QLatin1Char('|')));
    }
    return out.join(QLatin1Char('\n'));
}

} // namespace

// Qt Test runs the private slots as tests and feeds a slot the rows of its "_data" partner. A test
// that needs a database, a folder or an engine builds its own, so the tests share nothing but the
// environment set in initTestCase.
class TestReportEngine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void engineErrors_data();
    void engineErrors();
    void templateErrors_data();
    void templateErrors();
    void bundledTemplatesAreSound_data();
    void bundledTemplatesAreSound();
    void existingFileReplacedOnlyBySuccess();
    void missingFoldersOfTheOutputAreMade();
    void copiesAccepted_data();
    void copiesAccepted();
    void windowDestinationPaginatesWithoutLayingOutPages();
    void emptyDestinationPreviews();
    void fromDateAfterToDateShowsNoCalls();
    void propertiesKeepTheirValues();
    void goneBeforeTheEndOfARunIsHeard_data();
    void goneBeforeTheEndOfARunIsHeard();
};

// Qt Test calls this once, before the first test, so the environment is in place before an engine
// asks for a printer. The "no default printer" row of engineErrors depends on it.
void TestReportEngine::initTestCase()
{
    // No test here may find a printer: a scheduler nobody listens on has no default queue.
    qputenv("CUPS_SERVER", QByteArray("127.0.0.1:9"));
    // CUPS takes a default printer's name from these two variables as well, so a developer's own
    // setting could otherwise give the "printer" row a default.
    qunsetenv("PRINTER");
    qunsetenv("LPDEST");
}

// "what" is a key that engineErrors compares with literal texts, so a new row needs a matching
// branch there. Without one the working setup stays unspoilt and the test fails because the run
// succeeds. "says" is a fragment of the message; those that name a file start at its bare name,
// because the folder before it is temporary and differs from run to run.
void TestReportEngine::engineErrors_data()
{
    QTest::addColumn<QString>("what"); // the one thing set wrong
    QTest::addColumn<ReportError>("error");
    QTest::addColumn<QString>("says");

    QTest::newRow("no template named") << "no template" << ReportError::NoTemplateNamed << "No report template has been named";
    QTest::newRow("template missing") << "missing template" << ReportError::TemplateMissing << "Nope.rpt\" was not found";
    QTest::newRow("template malformed") << "malformed template" << ReportError::TemplateMalformed
                                        << "Broken.rpt\" cannot be used: line 3: \"colum\" is not a setting";
    QTest::newRow("template names a field the table lacks")
        << "unknown field" << ReportError::TemplateMalformed << "line 2: the table \"OutBoundData\" has no field \"Caller\"";
    QTest::newRow("database missing") << "missing database" << ReportError::DatabaseMissing << "Gone.mdb\" was not found";
    QTest::newRow("database not one") << "garbage database" << ReportError::DatabaseUnusable << "Garbage.mdb\" cannot be read";
    // Positions count from 1. "{OutBoundData.Start}" fills 1 to 20, ">=" stands at 22 and 23, and
    // the date begins at 25. 1997 is not a leap year, so it has no 29 February.
    QTest::newRow("bad formula") << "bad formula" << ReportError::BadFormula << "is not valid at position 25: the date 1997-02-29 is not a real calendar date";
    // The text before the run of "(" is 45 characters long, so the first "(" is at 46 and the
    // hundredth at 145. The one at 146 is the first beyond the limit, and the message points
    // there.
    QTest::newRow("formula nested too deep") << "deep formula" << ReportError::BadFormula
                                             << "is not valid at position 146: the formula nests \"(\" and \"not\" more than 100 deep here";
    QTest::newRow("unknown destination") << "destination 3" << ReportError::UnknownDestination << "The destination \"3\" is not known";
    QTest::newRow("no default printer") << "printer" << ReportError::NoDefaultPrinter << "There is no default printer";
    QTest::newRow("copies not a number") << "copies abc" << ReportError::BadCopies << "copies \"abc\" is not a whole number from 1 to 999";
    QTest::newRow("copies zero") << "copies 0" << ReportError::BadCopies << "\"0\" is not a whole number";
    QTest::newRow("copies too many") << "copies 1000" << ReportError::BadCopies << "\"1000\" is not a whole number";
    QTest::newRow("copies a fraction") << "copies 2.5" << ReportError::BadCopies << "\"2.5\" is not a whole number";
    QTest::newRow("file type 5") << "type 5" << ReportError::UnknownFileType << "The output file type 5 is not known";
    QTest::newRow("file type 7") << "type 7" << ReportError::UnknownFileType << "type 7 is not known";
    QTest::newRow("no file name") << "no file name" << ReportError::NoOutputFileName << "No output file has been named";
    QTest::newRow("output is a folder") << "output folder" << ReportError::OutputUnwritable << "that is a folder";
    QTest::newRow("output folder cannot be made") << "output under a file" << ReportError::OutputUnwritable << "is a file, not a folder";
    QTest::newRow("output folder refuses files") << "refusing folder" << ReportError::OutputUnwritable << "could not be written to";
}

// Sets up a run that would succeed, writing a CSV file, then spoils one thing named by the row.
// Any error reported therefore comes from that one change. After the run it checks the error code,
// its number, its text and the absence of output.
void TestReportEngine::engineErrors()
{
    QFETCH(QString, what);
    QFETCH(ReportError, error);
    QFETCH(QString, says);
    TestDatabase db;
    QVERIFY(fillSmallLog(db));
    QTemporaryDir dir;

    ReportEngine e;
    e.setClock(printedAt);
    bool previewed = false;
    // The lambda assigns and returns true in one expression. No row asks for the window
    // destination, so previewed has to stay false to the end.
    e.setPreviewHandler([&](std::shared_ptr<ReportPages>, QString*) { return previewed = true; });
    e.setReportFileName(bundledTemplate(QStringLiteral("All by Name.rpt")));
    e.setDataFiles(0, db.path());
    e.setSelectionFormula(windowFormula());
    // This path is also what the closing checks look at, even in rows that send the output
    // elsewhere.
    const QString out = dir.filePath(QStringLiteral("out.csv"));
    e.setDestination(ReportEngine::ToFile);
    e.setPrintFileType(4);
    e.setPrintFileName(out);

    if (what == QLatin1String("no template")) {
        e.setReportFileName(QString());
    } else if (what == QLatin1String("missing template")) {
        e.setReportFileName(dir.filePath(QStringLiteral("Nope.rpt")));
    } else if (what == QLatin1String("malformed template")) {
        writeFile(dir.filePath(QStringLiteral("Broken.rpt")), "report: Broken\n# a comment\ncolum: Name | Name | 10 | text\n");
        e.setReportFileName(dir.filePath(QStringLiteral("Broken.rpt")));
    } else if (what == QLatin1String("unknown field")) {
        writeFile(dir.filePath(QStringLiteral("Field.rpt")), "report: Field\ncolumn: Caller | Who | 10 | text\n");
        e.setReportFileName(dir.filePath(QStringLiteral("Field.rpt")));
    } else if (what == QLatin1String("missing database")) {
        e.setDataFiles(0, dir.filePath(QStringLiteral("Gone.mdb")));
    } else if (what == QLatin1String("garbage database")) {
        // The file exists but its content is no database, which parts DatabaseUnusable from the
        // DatabaseMissing of the branch above.
        writeFile(dir.filePath(QStringLiteral("Garbage.mdb")), QByteArray(4096, 'x'));
        e.setDataFiles(0, dir.filePath(QStringLiteral("Garbage.mdb")));
    } else if (what == QLatin1String("bad formula")) {
        e.setSelectionFormula(QStringLiteral("{OutBoundData.Start} >= Date(1997,02,29)"));
    } else if (what == QLatin1String("deep formula")) {
        // A date box holding thousands of "(" after a closed Date(...).
        e.setSelectionFormula(QStringLiteral("{OutBoundData.Start} >= Date(1996,01,01) and ") + QString(5000, QLatin1Char('('))
                              + QStringLiteral("{OutBoundData.Start} <= Date(2002,12,31)"));
    } else if (what == QLatin1String("destination 3")) {
        e.setDestination(3);
    } else if (what == QLatin1String("printer")) {
        e.setDestination(ReportEngine::ToPrinter);
    } else if (what.startsWith(QLatin1String("copies "))) {
        // There is no default printer here either, so a row expecting BadCopies also requires the
        // copies to be judged before the printer is looked for. mid(7) drops "copies ", so "copies
        // 2.5" passes the text "2.5".
        e.setDestination(ReportEngine::ToPrinter);
        e.setCopiesToPrinter(what.mid(7));
    } else if (what.startsWith(QLatin1String("type "))) {
        // mid(5) drops "type ", so "type 7" sets the number 7 rather than a text.
        e.setPrintFileType(what.mid(5).toInt());
    } else if (what == QLatin1String("no file name")) {
        e.setPrintFileName(QString());
    } else if (what == QLatin1String("output folder")) {
        // Makes a folder with the very name the report is to be written to.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("out.csv")));
    } else if (what == QLatin1String("output under a file")) {
        // A plain file stands where a folder is needed, so "plain/sub" cannot be made. Folders
        // that are simply missing do get made, as missingFoldersOfTheOutputAreMade shows.
        writeFile(dir.filePath(QStringLiteral("plain")), "x");
        e.setPrintFileName(dir.filePath(QStringLiteral("plain/sub/out.csv")));
    } else if (what == QLatin1String("refusing folder")) {
        // Not even root may make a file in /proc; a read-only folder would not stop root.
        if (!QFileInfo(QStringLiteral("/proc/self")).isDir())
            QSKIP("no /proc here");
        e.setPrintFileName(QStringLiteral("/proc/tallicor-report.csv"));
    }

    QVERIFY(!e.run());
    QCOMPARE(e.lastError(), error);
    // The number handed out is the enum's own value, so renumbering ReportError changes what
    // callers of lastErrorNumber see.
    QCOMPARE(e.lastErrorNumber(), int(error));
    QVERIFY2(e.lastErrorText().contains(says), qPrintable(e.lastErrorText()));
    QVERIFY(!previewed);
    // The message names a long formula by its start, so that it fits a message box.
    QVERIFY2(e.lastErrorText().size() < 600, qPrintable(e.lastErrorText()));
    // Nothing was written: no output file, and no stray file beside it.
    QVERIFY(!QFileInfo(out).isFile());
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("plain/sub"))));

    // The next run with the fault mended works: no state was left behind.
    if (what == QLatin1String("bad formula") || what == QLatin1String("deep formula")) {
        // The same engine is used again with just the formula replaced; the file destination, type
        // and name are still those set at the top. The second run must clear both the error code
        // and its text.
        e.setSelectionFormula(windowFormula());
        QVERIFY2(e.run(), qPrintable(e.lastErrorText()));
        QCOMPARE(e.lastError(), ReportError::None);
        QVERIFY(e.lastErrorText().isEmpty());
        QVERIFY(QFileInfo(out).isFile());
    }
}

void TestReportEngine::templateErrors_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("says");

    const QByteArray head = "report: T\n";
    const QByteArray col = "column: Name | Name | 10 | text\n";
    QTest::newRow("no report line") << col << "has no \"report:\" line";
    QTest::newRow("no column") << head << "has no \"column:\" line";
    QTest::newRow("no colon") << head + "column Name\n" << "line 2: expected a setting written as \"keyword: value\"";
    QTest::newRow("unknown keyword") << head + "colour: red\n" << "line 2: \"colour\" is not a setting";
    QTest::newRow("twice") << head + "report: U\n" + col << "line 2: \"report\" is given twice (first on line 1)";
    QTest::newRow("column parts") << head + "column: Name | Name\n" << "line 2: a column is written as";
    QTest::newRow("column width") << head + "column: Name | Name | wide | text\n" << "line 2: the column width must be a whole number";
    QTest::newRow("column format") << head + "column: Name | Name | 10 | money\n" << "line 2: the format \"money\" is not known";
    QTest::newRow("decimals") << head + "column: Length | Min | 8 | number 9\n" << "decimals of a number must be";
    QTest::newRow("alignment") << head + "column: Name | Name | 10 | text | middle\n" << "aligned \"left\" or \"right\"";
    QTest::newRow("totals of no column") << head + col + "totals: Length\n" << "line 3: \"totals\" names \"Length\", which is not one of the columns";
    QTest::newRow("totals of text") << head + col + "totals: Name\n" << "whose column is not a number column";
    QTest::newRow("group by hour") << head + col + "group: Start | hour\n"
                                   << "line 3: a group can be by the field's value, by \"day\" or by \"month\"";
    QTest::newRow("group lines without group") << head + col + "group footer: {calls}\n" << "line 3: \"group footer\" needs a \"group:\" line";
    QTest::newRow("unknown placeholder") << head + col + "page footer: Page {pag}\n" << "line 3: {pag} cannot be used in a page line";
    QTest::newRow("group placeholder in page line") << head + col + "page header: {group}\n" << "{group} cannot be used in a page line";
    QTest::newRow("brace without partner") << head + col + "title: {title\n" << "a \"{\" or \"}\" in the title has no partner";
    QTest::newRow("page size") << head + col + "page: B9\n" << "the page size \"B9\" is not known";
    QTest::newRow("orientation") << head + col + "page: A4 sideways\n" << "orientation must be \"portrait\" or \"landscape\"";
    QTest::newRow("font size") << head + col + "font: Mono | 40\n" << "the font size must be a number from 6 to 16";
    // "nan" passes every range check written as "v < min || v > max".
    QTest::newRow("font size nan") << head + col + "font: a | nan\n" << "line 3: the font size must be a number from 6 to 16, not \"nan\"";
    QTest::newRow("font size inf") << head + col + "font: a | inf\n" << "line 3: the font size must be";
    QTest::newRow("margin nan") << head + col + "margin: nan\n" << "line 3: the margin in millimetres must be a number from 0 to 50";
    QTest::newRow("margin nan mm") << head + col + "margin: NaN mm\n" << "line 3: the margin in millimetres must be";
    QTest::newRow("margin inf") << head + col + "margin: inf\n" << "line 3: the margin in millimetres must be";
    QTest::newRow("margin -inf") << head + col + "margin: -inf\n" << "line 3: the margin in millimetres must be";
    QTest::newRow("too wide") << head + "column: Name | Name | 90 | text\ncolumn: Start | Start | 20 | datetime\n"
                              << "line 3: the columns need 112 characters";
    // The template gives no page, font or margin, so the 2 lines left after 66 header lines rest
    // on the defaults. Changing a default page size, font size or margin moves this number.
    QTest::newRow("no room for calls") << head + col + QByteArray("page header: x\n").repeated(66) << "the page header and footer leave 2 lines for the calls; at least 5 are needed";
}

// A refused template must give a message that holds both the reason and the full path, written
// with the platform's own separators, since that is the form the user sees.
void TestReportEngine::templateErrors()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, says);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("T.rpt"));
    writeFile(path, text);
    ReportTemplate t;
    QString error;
    QVERIFY(!ReportTemplate::load(path, &t, &error));
    QVERIFY2(error.contains(says), qPrintable(error));
    QVERIFY2(error.contains(QDir::toNativeSeparators(path)), qPrintable(error));
}

// An empty group means the template has no group line. The date and month templates both group on
// Start, so this column does not tell them apart; their titles do.
void TestReportEngine::bundledTemplatesAreSound_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("group");
    QTest::newRow("generic") << "ocxmdb.rpt" << "Calls" << "";
    QTest::newRow("by date") << "All by Date.rpt" << "Calls by Date" << "Start";
    QTest::newRow("by name") << "All by Name.rpt" << "Calls by Name" << "Name";
    QTest::newRow("by call type") << "All by Call Type.rpt" << "Calls by Call Type" << "TypeOfCall";
    QTest::newRow("by month") << "All by Month.rpt" << "Calls by Month" << "Start";
}

void TestReportEngine::bundledTemplatesAreSound()
{
    QFETCH(QString, name);
    QFETCH(QString, title);
    QFETCH(QString, group);
    ReportTemplate t;
    QString error;
    QVERIFY2(ReportTemplate::load(bundledTemplate(name), &t, &error), qPrintable(error));
    QCOMPARE(t.title, title);
    // A template without a group is compared as an empty text, which QString treats as equal to
    // the row's "".
    QCOMPARE(t.group ? t.group->field : QString(), group);
    // Each shows its dates, the owner, the date printed and page n of m.
    QString all = t.titleLine;
    for (const auto& l : t.pageHeader + t.pageFooter)
        all += l.left + l.centre + l.right;
    // The closing brace keeps "{page}" from matching inside "{pages}", so both have to be present.
    for (const char* p : {"{range}", "{owner}", "{printed}", "{page}", "{pages}"})
        QVERIFY2(all.contains(QLatin1String(p)), p);
    if (!group.isEmpty()) {
        QVERIFY(t.groupFooter.contains(QLatin1String("{calls}")));
        QCOMPARE(t.totals.size(), 2); // minutes and cost
    }
}

// Runs one engine twice against a file that already exists: a run that fails must leave its bytes
// untouched, and the run after it must replace them.
void TestReportEngine::existingFileReplacedOnlyBySuccess()
{
    TestDatabase db;
    QVERIFY(fillSmallLog(db));
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("calls.csv"));
    writeFile(out, "the old report\n");
    ReportEngine e;
    e.setReportFileName(bundledTemplate(QStringLiteral("All by Name.rpt")));
    e.setDataFiles(0, db.path());
    e.setDestination(ReportEngine::ToFile);
    e.setPrintFileType(4);
    e.setPrintFileName(out);
    // The comparison has no right-hand side, so the run fails on its formula.
    e.setSelectionFormula(QStringLiteral("{OutBoundData.Start} >= "));
    QVERIFY(!e.run());
    QCOMPARE(readAll(out), QByteArray("the old report\n"));
    e.setSelectionFormula(windowFormula());
    QVERIFY2(e.run(), qPrintable(e.lastErrorText()));
    // The file begins with the UTF-8 byte order mark, then the column headings. In C++ a hex
    // escape takes in every hex digit that follows, so a first heading beginning with A to F would
    // need the literal split after \xBF.
    QVERIFY(readAll(out).startsWith("\xEF\xBB\xBFName,Started,"));
    // Hidden files are listed as well, so a temporary file left by either run would show up here.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("calls.csv")});
}

// Two folder levels are missing below the temporary one, and both have to be made. No selection
// formula is set, so this also covers a run without one.
void TestReportEngine::missingFoldersOfTheOutputAreMade()
{
    TestDatabase db;
    QVERIFY(fillSmallLog(db));
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("PellwickSoftware/Reports/OutFile.txt"));
    ReportEngine e;
    e.setReportFileName(bundledTemplate(QStringLiteral("All by Date.rpt")));
    e.setDataFiles(0, db.path());
    e.setDestination(ReportEngine::ToFile);
    e.setPrintFileType(2);
    e.setPrintFileName(out);
    QVERIFY2(e.run(), qPrintable(e.lastErrorText()));
    QVERIFY(readAll(out).contains("Calls by Date"));
}

// The expected 0 stands for a refused value. Text may have blanks around it and a leading zero,
// but no sign.
void TestReportEngine::copiesAccepted_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("copies");
    QTest::newRow("text 1") << QVariant("1") << 1;
    QTest::newRow("text 999") << QVariant("999") << 999;
    QTest::newRow("text with blanks") << QVariant(" 3 ") << 3;
    QTest::newRow("leading zero") << QVariant("02") << 2;
    QTest::newRow("number") << QVariant(4) << 4;
    // A double is accepted when it has no fraction: 5.0 gives 5, while 1.5 below gives 0.
    QTest::newRow("whole double") << QVariant(5.0) << 5;
    QTest::newRow("empty text") << QVariant("") << 0;
    QTest::newRow("sign") << QVariant("+2") << 0;
    QTest::newRow("negative") << QVariant(-1) << 0;
    QTest::newRow("fraction") << QVariant(1.5) << 0;
    // Refused for its length, not its value: "02" is taken as 2, but four digits are too many even
    // when they amount to 2.
    QTest::newRow("four digits") << QVariant("0002") << 0;
}

void TestReportEngine::copiesAccepted()
{
    QFETCH(QVariant, value);
    QFETCH(int, copies);
    QCOMPARE(ReportEngine::copiesFrom(value), copies);
}

// Checks that the page count is known before any page has been laid out, that one page can then be
// fetched alone, and that a page fetched this way equals the one met when going through the whole
// report.
void TestReportEngine::windowDestinationPaginatesWithoutLayingOutPages()
{
    TestDatabase db;
    QVERIFY(db.exec(QStringLiteral("UPDATE System SET \"Registered Name\" = ?"), {QString::fromLatin1(kOwner)}));
    QVERIFY(addManyCalls(db, 600, at(1999, 1, 1), 0.3, 7));
    ReportEngine e;
    e.setClock(printedAt);
    // Holds the document beyond the handler and the run, so its pages can be asked for afterwards.
    std::shared_ptr<ReportDocument> shown;
    e.setPreviewHandler([&](std::shared_ptr<ReportPages> pages, QString*) {
        shown = pages->document();
        return true;
    });
    e.setReportFileName(bundledTemplate(QStringLiteral("All by Name.rpt")));
    e.setDataFiles(0, db.path());
    e.setSelectionFormula(windowFormula());
    e.setDestination(ReportEngine::ToWindow);
    QVERIFY2(e.run(), qPrintable(e.lastErrorText()));
    QVERIFY(shown);
    // More than ten pages make the next check worth having, and keep the four page numbers tried
    // at the end distinct.
    QVERIFY2(shown->pageCount() > 10, qPrintable(QString::number(shown->pageCount())));
    QCOMPARE(shown->pagesLaidOut(), 0);

    tallicor::reports::PageLines last;
    QString error;
    // Pages are numbered from 0 here but from 1 in the text. The last page is reached directly:
    // the count below goes from 0 to 1, so the pages before it are not laid out on the way.
    QVERIFY(shown->page(shown->pageCount() - 1, &last, &error));
    QCOMPARE(shown->pagesLaidOut(), 1);
    const QString text = linesText(last);
    // A single arg fills both "%1" marks, so the last page must carry its own number and the total
    // as the same value.
    QVERIFY2(text.contains(QStringLiteral("Page %1 of %1").arg(shown->pageCount())), qPrintable(text));
    // The totals cover the whole report though just one page was laid out. They come to 5 minutes
    // and 0.20 a call: 600 x 5 = 3000 and 600 x 0.20 = 120.00.
    QVERIFY(text.contains(QLatin1String("600 calls in all|3000|120.00")));
    QVERIFY(text.contains(QLatin1String("Registered to Pellwick Test Owner")));
    // This text is fixed because the engine's clock was set to printedAt; with the real time it
    // would change with every run.
    QVERIFY(text.contains(QLatin1String("Printed 2003-01-15 10:30")));

    // A page laid out from where it starts is the same page as in one pass over the report.
    QStringList inOnePass;
    // The comma expression appends the page's text and then returns true, and the size check below
    // confirms that all pages were visited.
    QVERIFY(shown->forEachPage([&](int, const tallicor::reports::PageLines& l) { return inOnePass.append(linesText(l)), true; },
                               &error));
    QCOMPARE(inOnePass.size(), shown->pageCount());
    // The first page, the second, one from the middle and the last: the second is the first that
    // has to start from where an earlier page ended.
    for (int i : {0, 1, shown->pageCount() / 2, shown->pageCount() - 1}) {
        tallicor::reports::PageLines lines;
        QVERIFY(shown->page(i, &lines, &error));
        QCOMPARE(linesText(lines), inOnePass.at(i));
    }
}

// A destination that holds no value at all must lead to the preview. The counter catches a handler
// that is not called as well as one called twice.
void TestReportEngine::emptyDestinationPreviews()
{
    TestDatabase db;
    QVERIFY(fillSmallLog(db));
    ReportEngine e;
    int shown = 0;
    e.setPreviewHandler([&](std::shared_ptr<ReportPages> pages, QString*) {
        ++shown;
        return pages->pageCount() == 1;
    });
    e.setReportFileName(bundledTemplate(QStringLiteral("ocxmdb.rpt")));
    e.setDataFiles(0, db.path());
    e.setDestination(QVariant());
    QVERIFY2(e.run(), qPrintable(e.lastErrorText()));
    QCOMPARE(shown, 1);
}

// No call can satisfy both bounds, yet this is a successful run and not an error. The heading
// repeats the dates as they were given, without swapping them, and the report says in words that
// it is empty.
void TestReportEngine::fromDateAfterToDateShowsNoCalls()
{
    TestDatabase db;
    QVERIFY(fillSmallLog(db));
    QTemporaryDir dir;
    ReportEngine e;
    e.setReportFileName(bundledTemplate(QStringLiteral("All by Date.rpt")));
    e.setDataFiles(0, db.path());
    e.setSelectionFormula(QStringLiteral("{OutBoundData.Start} >= Date(2002,01,01) and {OutBoundData.Start} <= Date(1996,12,31)"));
    e.setDestination(ReportEngine::ToFile);
    e.setPrintFileType(2);
    e.setPrintFileName(dir.filePath(QStringLiteral("none.txt")));
    QVERIFY2(e.run(), qPrintable(e.lastErrorText()));
    const QByteArray text = readAll(dir.filePath(QStringLiteral("none.txt")));
    QVERIFY(text.contains("Calls from 2002-01-01 to 1996-12-31"));
    QVERIFY(text.contains("No calls were made in these dates."));
    QVERIFY(text.contains("0 calls in all"));
}

// Properties read back just as they were set, and one never set is an invalid QVariant, which
// differs from 0: the file type 0 comes back as a real value. The copies stay the text "3" and are
// not turned into a number.
void TestReportEngine::propertiesKeepTheirValues()
{
    ReportEngine e;
    QVERIFY(!e.destination().isValid());
    QVERIFY(!e.copiesToPrinter().isValid());
    QVERIFY(!e.printFileType().isValid());
    e.setDestination(2);
    e.setPrintFileType(0);
    e.setCopiesToPrinter(QStringLiteral("3"));
    e.setDataFiles(0, QStringLiteral("a.mdb"));
    // Setting an empty value takes the destination back to unset and leaves the other properties
    // alone.
    e.setDestination(QVariant());
    QVERIFY(!e.destination().isValid());
    QCOMPARE(e.printFileType(), QVariant(0));
    QCOMPARE(e.copiesToPrinter(), QVariant(QStringLiteral("3")));
    QCOMPARE(e.dataFiles(0), QStringLiteral("a.mdb"));
    // Only action 1 runs.
    QVERIFY(e.setAction(0));
    QCOMPARE(e.lastError(), ReportError::None);
    // Action 1 does start a run, which stops at once because this engine has no template. With
    // action 0 the same lack went unreported, which shows that nothing ran.
    QVERIFY(!e.setAction(1));
    QCOMPARE(e.lastError(), ReportError::NoTemplateNamed);
}

// The engine (or the report window holding it, as the program's end destroys it) goes after a
// run's work is over but before its end was heard: the report that end holds points at the
// run's control, which must still be there as that report goes. Under AddressSanitizer a
// control freed first is a use after free.
void TestReportEngine::goneBeforeTheEndOfARunIsHeard_data()
{
    QTest::addColumn<bool>("window");
    QTest::newRow("the engine") << false;
    QTest::newRow("the report window") << true;
}

// Starts a run without waiting for it, lets its work finish while this thread handles no events,
// destroys the engine in that state, and then lets the events through. Neither the end callback
// nor the preview handler may be called after that.
void TestReportEngine::goneBeforeTheEndOfARunIsHeard()
{
    QFETCH(bool, window);
    TestDatabase db;
    QVERIFY(addManyCalls(db, 200, at(1999, 1, 1), 0.3, 7));
    int shown = 0;
    std::unique_ptr<ReportEngine> own;
    // In the window case the form owns the engine, and e merely points into it. Once the form or
    // own is destroyed, e must not be used.
    QPointer<tallicor::Form1> f1;
    ReportEngine* e = nullptr;
    if (window) {
        f1 = tallicor::windows().show<tallicor::Form1>();
        e = &f1->Report1();
    } else {
        own = std::make_unique<ReportEngine>();
        e = own.get();
    }
    e->setPreviewHandler([&](std::shared_ptr<ReportPages>, QString*) { return ++shown, true; });
    e->setReportFileName(bundledTemplate(QStringLiteral("All by Name.rpt")));
    e->setDataFiles(0, db.path());
    e->setSelectionFormula(windowFormula());
    e->setDestination(ReportEngine::ToWindow);
    bool heard = false;
    QVERIFY(e->start([&](bool) { heard = true; }));
    // No events are handled on this thread meanwhile, so the end stays unheard.
    const QDeadlineTimer deadline(60000);
    // Sleeping rather than spinning the event loop is the point: handling events here would
    // deliver the end and the state under test would be gone.
    while (!e->isEndPending() && !deadline.hasExpired())
        QThread::msleep(1);
    QVERIFY2(e->isEndPending(), "the run's work did not end within a minute");
    // The engine counts as running until its end has been handled, even though the work itself is
    // over.
    QVERIFY(e->isRunning());
    if (window)
        delete f1.data(); // as the program's end destroys every window
    else
        own.reset();
    // Gives an end still queued its chance to arrive. Without this call the two checks below would
    // pass whatever had been left in the queue.
    QCoreApplication::processEvents();
    QVERIFY(!heard);
    QCOMPARE(shown, 0);
}

// The moc include after this is needed because a Q_OBJECT class is defined in a .cpp file, and it
// has to come after the class definition.
TALLICOR_TEST_MAIN(TestReportEngine)
#include "test_report_engine.moc"
