// Each output file type of each bundled report against the small fixture log, compared with the
// golden files in tests/reports/golden (TALLICOR_UPDATE_GOLDEN=1 rewrites them), and the
// structure each type promises checked on its own.
#include "ReportFixture.h"
#include "reports/ReportEngine.h"
#include "reports/ReportFiles.h"
#include "support/TestMain.h"

#include <QRegularExpression>
#include <QTemporaryDir>

using namespace reportfixture;
using tallicor::reports::ReportEngine;

namespace {

// True only when the file opens and takes all the bytes. The QFile closes as the function returns,
// so a template written here is flushed before the run that reads it.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Parses a DIF file into its header items and rows of (type, value) pairs, as spreadsheets
// read it: 8-bit Western text, a string being what lies between its line's first and last
// quote.
struct Dif
{
    // topics and headerValues run in step: headerValues.at(i) holds the two lines that follow
    // topics.at(i), first the number pair such as "0,8", then the string line. In tuples, type 0
    // marks a number and type 1 a string without its outer quotes.
    QStringList topics;
    QList<QStringList> headerValues;
    QList<QList<std::pair<int, QString>>> tuples;
    bool ended = false;
};

// Reads the header three lines at a time up to DATA, then the body two lines at a time. Appends to
// what out already holds, so a call needs a fresh Dif.
bool parseDif(const QByteArray& bytes, Dif* out, QString* why)
{
    // Latin-1 maps each byte to one character, so "ë" matches only if the file holds it as the
    // single byte 0xEB. Splitting on CRLF alone leaves a bare LF inside its line, where the
    // comparisons below then fail on it.
    QStringList lines = QString::fromLatin1(bytes).split(QStringLiteral("\r\n"));
    // The CRLF that ends the file leaves an empty last piece, which would otherwise count as a
    // line and upset the pairing. split() returns at least one piece, so last() is valid even for
    // empty input.
    if (lines.last().isEmpty())
        lines.removeLast();
    int i = 0;
    while (i + 2 < lines.size()) {
        const QString topic = lines.at(i);
        out->topics.append(topic);
        out->headerValues.append(QStringList{lines.at(i + 1), lines.at(i + 2)});
        i += 3;
        if (topic == QLatin1String("DATA"))
            break;
    }
    // Points into out->tuples and is null until the first BOT, so a value ahead of any row ends as
    // an unexpected pair. Appending a row may move the list's storage, which is why the pointer is
    // taken anew after each append.
    QList<std::pair<int, QString>>* row = nullptr;
    while (i + 1 < lines.size()) {
        const QString a = lines.at(i);
        const QString b = lines.at(i + 1);
        i += 2;
        if (a == QLatin1String("-1,0") && b == QLatin1String("BOT")) {
            out->tuples.append(QList<std::pair<int, QString>>());
            row = &out->tuples.last();
        } else if (a == QLatin1String("-1,0") && b == QLatin1String("EOD")) {
            // The loop doesn't stop here, so an unexpected pair after EOD still fails the parse.
            out->ended = true;
        } else if (row && a.startsWith(QLatin1String("0,")) && b == QLatin1String("V")) {
            // The number stays text: "0,305E-2" followed by V becomes {0, "305E-2"}. The tests can
            // so compare how it is spelled and not just its value.
            row->append({0, a.mid(2)});
        } else if (row && a == QLatin1String("1,0") && b.startsWith(QLatin1Char('"')) && b.endsWith(QLatin1Char('"'))) {
            // Only the outer quotes go. Quotes inside are not doubled in this reading, so "O'Brien
            // "Bob"" gives O'Brien "Bob" with no unescaping.
            row->append({1, b.mid(1, b.size() - 2)});
        } else {
            *why = QStringLiteral("unexpected pair at line %1: %2 / %3").arg(i - 1).arg(a, b);
            return false;
        }
    }
    // False when a single line without a partner is left over. In that case why is not set, as it
    // is for an unexpected pair.
    return i == lines.size();
}

// Splits RFC 4180 text into records of fields.
QList<QStringList> parseCsv(const QString& s, QString* why)
{
    QList<QStringList> records;
    QStringList record;
    QString field;
    // True between an opening quote and its closing one. While it holds, commas, CR and LF are
    // plain text of the field; outside it they separate fields and records.
    bool quoted = false;
    int i = 0;
    while (i < s.size()) {
        const QChar c = s.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // Two quotes in a row stand for one, so both are consumed at once. In "Say ""Hi"""
                // the first pair gives the quote before Hi, the second the one after it, and the
                // third quote in the closing run, having no partner, ends the field.
                if (i + 1 < s.size() && s.at(i + 1) == QLatin1Char('"')) {
                    field.append(c);
                    i += 2;
                    continue;
                }
                quoted = false;
            } else {
                field.append(c);
            }
            ++i;
            continue;
        }
        // A quote opens a quoted field only at the field's start. After other text it falls
        // through to the error below, as RFC 4180 allows no quote inside an unquoted field.
        if (c == QLatin1Char('"') && field.isEmpty()) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            record.append(field);
            field.clear();
        } else if (c == QLatin1Char('\r') && i + 1 < s.size() && s.at(i + 1) == QLatin1Char('\n')) {
            // Ends the last field even when it is empty, so "a," gives two fields. The extra step
            // below skips the LF, and the step at the end of the loop skips the CR.
            record.append(field);
            field.clear();
            records.append(record);
            record.clear();
            ++i;
        } else if (c == QLatin1Char('\n') || c == QLatin1Char('"')) {
            *why = QStringLiteral("bare %1 at %2").arg(c == QLatin1Char('"') ? QStringLiteral("quote") : QStringLiteral("LF")).arg(i);
            return {};
        } else {
            field.append(c);
        }
        ++i;
    }
    // After a final CRLF both are empty, so anything left belongs to a record that was not ended.
    // The finished records are still returned, and the caller has to look at why.
    if (!field.isEmpty() || !record.isEmpty())
        *why = QStringLiteral("the last line has no CRLF");
    return records;
}

} // namespace

// Each test fills a TestDatabase of its own, so they can run alone or in any order. The number
// handed to runToFile picks the file type: 0 Record Format, 1 Tab Separated, 2 Text, 3 DIF, 4
// Comma Separated, 6 Tab Separated Text.
class TestReportFiles : public QObject
{
    Q_OBJECT

private slots:
    void matchesGolden_data();
    void matchesGolden();
    void commaSeparatedFollowsRfc4180();
    void difHeaderAndTuples();
    void tabSeparatedAsSpreadsheetsReadIt();
    void recordFormatHasFixedColumns();
    void textFormatPagesAndTotals();
    void closingLinesStayWithTheirCalls();
    void tabSeparatedTextIsThePrintedLines();
    void groupComesFirstWhateverTheSort();
};

// A template that sorts by start but groups by name: the report is still sorted by the group
// first, so that each contact is one group, its calls in the order they started.
void TestReportFiles::groupComesFirstWhateverTheSort()
{
    TestDatabase db;
    QVERIFY(fillSmallLog(db));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("by start.rpt"));
    QVERIFY(writeFile(path, "report: By Start\nsort: Start\ngroup: Name\ncolumn: Start | Started | 19 | datetime\n"
            "column: LocalCall | Cost | 8 | number 2\ntotals: LocalCall\ngroup footer: END {group}\n"));
    QString error;
    const QByteArray bytes = runToFile(db, QString(), 6, windowFormula(), &error, path);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    QStringList groups;
    // A group's footer carries its name and then its totals in further tab columns. From "END Adam
    // Smith", a tab and "4.00", section() takes the part before the tab and mid(4) drops "END ".
    for (const QString& l : lines) {
        if (l.startsWith(QLatin1String("END ")))
            groups.append(l.section(QLatin1Char('\t'), 0, 0).mid(4));
    }
    // The dates make this telling: adam smith's call of 1996-01-02 lies between Adam Smith's of
    // 1996-01-01 and 1996-02-29. Sorted by start first, Adam Smith would get more than one footer
    // and appear twice here.
    QCOMPARE(groups, (QStringList{"adam smith", "Adam Smith", "Brown, Jo", "O'Brien \"Bob\"", QString::fromUtf8("Zoë Ångström")}));
    // indexOf() matches the whole line and its case, so this finds the group's heading and neither
    // its footer nor "adam smith". The three calls must follow it directly.
    const qsizetype adam = lines.indexOf(QStringLiteral("Adam Smith"));
    QVERIFY(adam > 0);
    QCOMPARE(lines.mid(adam + 1, 3), (QStringList{"1996-01-01 00:00\t0.25", "1996-02-29 10:00\t1.50", "1997-06-15 12:00\t2.25"}));
}

void TestReportFiles::matchesGolden_data()
{
    QTest::addColumn<QString>("templ");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("golden");
    QTest::addColumn<bool>("reportIndexes");

    // A file of an older version has no indexes for the reports by contact and call type.
    for (const bool indexes : {true, false}) {
        // Each of the 14 cases runs twice against the same golden file, so dropping the indexes
        // must not change a byte of the output. The suffix keeps the row names apart.
        const QString suffix = indexes ? QString() : QStringLiteral(", without the report indexes");
        QTest::newRow(qPrintable(QStringLiteral("by name, Comma Separated") + suffix)) << "All by Name.rpt" << 4 << "by-name.csv" << indexes;
        QTest::newRow(qPrintable(QStringLiteral("by name, Tab Separated") + suffix)) << "All by Name.rpt" << 1 << "by-name.tsv" << indexes;
        QTest::newRow(qPrintable(QStringLiteral("by name, Record Format") + suffix)) << "All by Name.rpt" << 0 << "by-name.rec" << indexes;
        QTest::newRow(qPrintable(QStringLiteral("by name, DIF Format") + suffix)) << "All by Name.rpt" << 3 << "by-name.dif" << indexes;
        QTest::newRow(qPrintable(QStringLiteral("by name, Text Format") + suffix)) << "All by Name.rpt" << 2 << "by-name.txt" << indexes;
        QTest::newRow(qPrintable(QStringLiteral("by name, Tab Separated Text") + suffix)) << "All by Name.rpt" << 6 << "by-name.tst" << indexes;
        QTest::newRow(qPrintable(QStringLiteral("by date, Text Format") + suffix)) << "All by Date.rpt" << 2 << "by-date.txt" << indexes;
        QTest::newRow(qPrintable(QStringLiteral("by date, Comma Separated") + suffix)) << "All by Date.rpt" << 4 << "by-date.csv" << indexes;
        QTest::newRow(qPrintable(QStringLiteral("by call type, Text Format") + suffix)) << "All by Call Type.rpt" << 2 << "by-call-type.txt" << indexes;
        QTest::newRow(qPrintable(QStringLiteral("by month, Text Format") + suffix)) << "All by Month.rpt" << 2 << "by-month.txt" << indexes;
        QTest::newRow(qPrintable(QStringLiteral("by month, Tab Separated Text") + suffix)) << "All by Month.rpt" << 6 << "by-month.tst" << indexes;
        QTest::newRow(qPrintable(QStringLiteral("by month, Comma Separated") + suffix)) << "All by Month.rpt" << 4 << "by-month.csv" << indexes;
        QTest::newRow(qPrintable(QStringLiteral("every call, Text Format") + suffix)) << "ocxmdb.rpt" << 2 << "ocxmdb.txt" << indexes;
        QTest::newRow(qPrintable(QStringLiteral("every call, DIF Format") + suffix)) << "ocxmdb.rpt" << 3 << "ocxmdb.dif" << indexes;
    }
}

void TestReportFiles::matchesGolden()
{
    QFETCH(QString, templ);
    QFETCH(int, type);
    QFETCH(QString, golden);
    QFETCH(bool, reportIndexes);
    TestDatabase db;
    QVERIFY(db.isValid());
    QVERIFY(fillSmallLog(db));
    // Dropped only after the log is filled, so both variants hold the same calls and differ in
    // nothing but the indexes.
    if (!reportIndexes) {
        QVERIFY(db.exec(QStringLiteral("DROP INDEX \"OutBoundData by Name and Start\"")));
        QVERIFY(db.exec(QStringLiteral("DROP INDEX \"OutBoundData by TypeOfCall and Start\"")));
    }
    QString error;
    const QByteArray actual = runToFile(db, templ, type, windowFormula(), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Comes before the rewriting below, so that a run without output can't replace a golden file
    // with an empty one.
    QVERIFY(!actual.isEmpty());
    const QString path = goldenPath(golden);
    // QSKIP leaves the function, so nothing is compared in this mode. Both variants of a case
    // write the same file and the one without the indexes runs last; a normal run afterwards shows
    // whether the two agree.
    if (qEnvironmentVariableIntValue("TALLICOR_UPDATE_GOLDEN") == 1) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(actual);
        QSKIP("golden file rewritten");
    }
    const QByteArray expected = readAll(path);
    QVERIFY2(!expected.isEmpty(), qPrintable(QStringLiteral("no golden file %1").arg(path)));
    if (actual != expected) {
        const QList<QByteArray> a = actual.split('\n');
        const QList<QByteArray> b = expected.split('\n');
        // value() gives an empty array past the end, so the loop can run to the longer of the two
        // files. QFAIL returns, so only the first differing line is reported.
        for (int i = 0; i < qMax(a.size(), b.size()); ++i) {
            const QByteArray x = a.value(i), y = b.value(i);
            if (x != y)
                QFAIL(qPrintable(QStringLiteral("line %1 differs:\n  got:      %2\n  expected: %3")
                                     .arg(i + 1)
                                     .arg(QString::fromUtf8(x), QString::fromUtf8(y))));
        }
    }
}

void TestReportFiles::commaSeparatedFollowsRfc4180()
{
    TestDatabase db;
    QVERIFY(fillSmallLog(db));
    QString error;
    const QByteArray bytes = runToFile(db, QStringLiteral("All by Name.rpt"), 4, windowFormula(), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(bytes.startsWith("\xEF\xBB\xBFName,")); // UTF-8, said by its byte-order mark
    // The byte-order mark takes three bytes and would otherwise become part of the first heading.
    // parseCsv writes to error only when something is wrong, so it must be empty beforehand, which
    // the check after the run ensures.
    const QList<QStringList> records = parseCsv(QString::fromUtf8(bytes.mid(3)), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(records.size(), 1 + 7); // heading and the seven calls in range
    // The contact, the group of this report, leads every row.
    QCOMPARE(records.first(), (QStringList{"Name", "Started", "Finished", "Call Type", "Minutes", "Cost"}));
    for (const QStringList& r : records)
        QCOMPARE(r.size(), 6);
    // Grouped by name in the locale's order, which puts the small letter first: adam smith's
    // call, then Adam Smith's three (no call type included).
    QCOMPARE(records.at(1).mid(0, 2), (QStringList{"adam smith", "1996-01-02 23:59:30"}));
    QCOMPARE(records.at(2).mid(0, 2), (QStringList{"Adam Smith", "1996-01-01 00:00:10"}));
    QCOMPARE(records.at(4).mid(0, 2), (QStringList{"Adam Smith", "1997-06-15 12:00:00"}));
    QCOMPARE(records.at(4).at(3), QString());
    // Fractions as whole digits and a power of ten, which spreadsheets read alike in every locale.
    QCOMPARE(records.at(3).at(5), QStringLiteral("15E-1"));
    // A whole number has no exponent. The cost above is 15 x 10^-1 = 1.5, that of Adam Smith's
    // call of 1996-02-29.
    QCOMPARE(records.at(2).at(4), QStringLiteral("5"));
    // A name with a comma and quotes survives; a cost kept as the contact's text is written as
    // its number.
    QCOMPARE(records.at(5).at(0), QStringLiteral("Brown, Jo"));
    QCOMPARE(records.at(5).at(5), QStringLiteral("1E-1"));
    QCOMPARE(records.at(6).at(0), QStringLiteral("O'Brien \"Bob\""));
    QCOMPARE(records.at(7).at(0), QString::fromUtf8("Zoë Ångström"));
}

void TestReportFiles::difHeaderAndTuples()
{
    TestDatabase db;
    QVERIFY(fillSmallLog(db));
    QString error;
    const QByteArray bytes = runToFile(db, QStringLiteral("ocxmdb.rpt"), 3, windowFormula(), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    Dif dif;
    QVERIFY2(parseDif(bytes, &dif, &error), qPrintable(error));
    // Checked first because the lines below pick header values by position.
    QCOMPARE(dif.topics, (QStringList{"TABLE", "VECTORS", "TUPLES", "DATA"}));
    QCOMPARE(dif.headerValues.at(0).at(0), QStringLiteral("0,1"));
    QCOMPARE(dif.headerValues.at(1).at(0), QStringLiteral("0,8")); // columns
    QCOMPARE(dif.headerValues.at(2).at(0), QStringLiteral("0,8")); // the heading row and seven calls
    // The rows found must equal the number the TUPLES header promises: one heading and seven
    // calls. That the table also has eight columns is a coincidence, so a change to the log alters
    // this count but not the column count.
    QCOMPARE(dif.tuples.size(), 8);
    QVERIFY(dif.ended);
    for (const auto& t : dif.tuples)
        QCOMPARE(t.size(), 8);
    // Headings and names are strings, minutes and costs numbers, dates strings.
    QCOMPARE(dif.tuples.at(0).at(0), (std::pair<int, QString>{1, "Name"}));
    // Row 0 is the heading, so index 3 is the third call. Within the row, index 3 is the minutes
    // and index 7 the cost, 305 x 10^-2 = 3.05.
    const auto& third = dif.tuples.at(3); // O'Brien "Bob"
    QCOMPARE(third.at(0), (std::pair<int, QString>{1, "O'Brien \"Bob\""}));
    QCOMPARE(third.at(1), (std::pair<int, QString>{1, "1996-01-02 14:00:00"}));
    QCOMPARE(third.at(3), (std::pair<int, QString>{0, "61"}));
    QCOMPARE(third.at(7), (std::pair<int, QString>{0, "305E-2"}));
    // Letters beyond ASCII read as themselves.
    QCOMPARE(dif.tuples.at(7).at(0), (std::pair<int, QString>{1, QString::fromUtf8("Zoë Ångström")}));
}

// Tab separated values as spreadsheets read them: fields between tabs, where a field that
// begins with a double quote is a quoted one.
void TestReportFiles::tabSeparatedAsSpreadsheetsReadIt()
{
    TestDatabase db;
    // The three names cover a quote at the start, quotes only further on, and a name that is
    // nothing but a quote. The tab in the second call's type would add a seventh field if it were
    // written as it is.
    QVERIFY(addCall(db, "\"Bob\" Smith", at(1999, 1, 1, 10), at(1999, 1, 1, 10, 5), 5.0, "Fax", 0.5));
    QVERIFY(addCall(db, "Al \"X\"", at(1999, 1, 2, 10), at(1999, 1, 2, 10, 5), 5.0, "Tab\there", 0.5));
    QVERIFY(addCall(db, "\"", at(1999, 1, 3, 10), at(1999, 1, 3, 10, 5), 5.0, "Fax", 0.5));
    QString error;
    const QByteArray bytes = runToFile(db, QStringLiteral("All by Name.rpt"), 1, QString(), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(bytes.startsWith("\xEF\xBB\xBFName\t"));
    QList<QStringList> rows;
    for (const QString& line : QString::fromUtf8(bytes.mid(3)).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QStringList fields;
        for (QString f : line.split(QLatin1Char('\t'))) {
            if (f.startsWith(QLatin1Char('"'))) {
                // The length is checked too because a lone quote both starts and ends with a
                // quote.
                QVERIFY2(f.size() >= 2 && f.endsWith(QLatin1Char('"')), qPrintable(f));
                // The outer quotes go first, then the doubled ones are halved: a lone quote is
                // written as four, of which two remain after mid() and one after replace().
                f = f.mid(1, f.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
            }
            fields.append(f);
        }
        QCOMPARE(fields.size(), 6);
        rows.append(fields);
    }
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows.at(1).at(0), QStringLiteral("\""));
    QCOMPARE(rows.at(2).at(0), QStringLiteral("\"Bob\" Smith"));
    QCOMPARE(rows.at(3).at(0), QStringLiteral("Al \"X\""));
    // The tab inside the call type has become a blank, which keeps the row at six fields.
    QCOMPARE(rows.at(3).at(3), QStringLiteral("Tab here"));
}

void TestReportFiles::recordFormatHasFixedColumns()
{
    TestDatabase db;
    QVERIFY(fillSmallLog(db));
    QString error;
    const QByteArray bytes = runToFile(db, QStringLiteral("ocxmdb.rpt"), 0, windowFormula(), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    // Each line ends with LF, so the split leaves one empty piece at the end. Without it there are
    // seven lines, one for each call and none for headings.
    QCOMPARE(lines.takeLast(), QString());
    QCOMPARE(lines.size(), 7);
    // Name 26, Start 19, Finish 19, Minutes 8, Call Type 16, Started 7, Finished 8, Cost 10, a
    // blank between each two.
    const int width = 26 + 19 + 19 + 8 + 16 + 7 + 8 + 10 + 7;
    // The widths add up to 113, and the seven blanks make 120. size() counts characters of the
    // decoded text, so an accented letter takes one place although it is two bytes in UTF-8.
    for (const QString& l : lines)
        QCOMPARE(l.size(), width);
    // Name and its blank fill 0 to 26, so Start begins at 27. Start and Finish take 20 each with
    // their blanks, which puts Minutes at 27 + 20 + 20 = 67.
    QCOMPARE(lines.at(0).left(27), QStringLiteral("Adam Smith").leftJustified(27));
    QCOMPARE(lines.at(0).mid(27, 20), QStringLiteral("1996-01-01 00:00:10 "));
    QCOMPARE(lines.at(0).mid(67, 8), QStringLiteral("5").rightJustified(8));
    QCOMPARE(lines.at(0).right(10), QStringLiteral("0.25").rightJustified(10));
}

// A template of small pages, so that a short log runs over several of them.
void TestReportFiles::textFormatPagesAndTotals()
{
    TestDatabase db;
    QVERIFY(db.exec(QStringLiteral("UPDATE System SET \"Registered Name\" = 'Owner'")));
    for (int i = 0; i < 40; ++i) {
        // Ten calls a day over four days, with i as the minute, so the starts are all different
        // and rise with i. Times count in days, so 3.0 / 1440 is three minutes.
        const double start = at(2000, 1, 1 + i / 10, 8, i, 0);
        QVERIFY(addCall(db, i < 25 ? "Alpha" : "Beta", start, start + 3.0 / 1440, 3.0, "Fax", 0.5));
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("small.rpt"));
    QVERIFY(writeFile(path, "report: Small\npage: A5 landscape\nfont: DejaVu Sans Mono | 10\nsort: Name, Start\ngroup: Name\n"
            "page header: {title} | | {owner}\npage footer: | Page {page} of {pages} |\n"
            "column: Start | Started | 16 | datetime\ncolumn: Length | Minutes | 8 | number\n"
            "column: LocalCall | Cost | 8 | number 2\ntotals: Length, LocalCall\n"
            "group footer: {group}: {calls}\ngrand total: {calls} in all\n"));
    QString error;
    const QByteArray bytes = runToFile(db, QString(), 2, QString(), &error, path);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // A form feed stands between pages and none follows the last, so the number of pieces is the
    // number of pages that the footers must state.
    const QStringList pages = QString::fromUtf8(bytes).split(QLatin1Char('\f'));
    QVERIFY2(pages.size() >= 3, qPrintable(QString::number(pages.size())));
    for (int p = 0; p < pages.size(); ++p) {
        // A page's text ends with LF, so the last piece is empty, the footer is the one before it,
        // and the page has size() - 1 lines. The most that fits is 348 / 12 = 29.
        const QStringList lines = pages.at(p).split(QLatin1Char('\n'));
        QVERIFY(lines.first().startsWith(QLatin1String("Small")));
        QVERIFY(lines.first().endsWith(QLatin1String("Owner")));
        // No page is longer than the page, and each ends with its footer.
        QVERIFY(lines.size() - 1 <= 29); // (420 - 2 x 36) pt / 12 pt
        QCOMPARE(lines.last(), QString());
        QCOMPARE(lines.at(lines.size() - 2).trimmed(), QStringLiteral("Page %1 of %2").arg(p + 1).arg(pages.size()));
    }
    // A group running onto a new page is named again there.
    QVERIFY(pages.at(1).contains(QLatin1String("Alpha (continued)")));
    const QString all = QString::fromUtf8(bytes);
    // 25 calls of 3 minutes at 0.50 make 75 and 12.50, Beta's 15 make 45 and 7.50, and all 40 make
    // 120 and 20.00. The patterns allow any number of blanks between the columns.
    const QRegularExpression alpha(QStringLiteral("Alpha: 25 calls +75 +12\\.50"));
    const QRegularExpression beta(QStringLiteral("Beta: 15 calls +45 +7\\.50"));
    const QRegularExpression grand(QStringLiteral("40 calls in all +120 +20\\.00"));
    QVERIFY2(alpha.match(all).hasMatch(), qPrintable(all));
    QVERIFY(beta.match(all).hasMatch());
    QVERIFY(grand.match(all).hasMatch());
    // Each call is on exactly one page.
    QCOMPARE(all.count(QRegularExpression(QStringLiteral("^2000-01-\\d\\d \\d\\d:\\d\\d +3 +0\\.50$"),
                                          QRegularExpression::MultilineOption)),
             40);
}

// Groups of one to twelve calls on small pages, so that page breaks fall at every place in a
// group: no page starts with a group's closing lines apart from its calls.
void TestReportFiles::closingLinesStayWithTheirCalls()
{
    TestDatabase db;
    int day = 0;
    for (int size = 1; size <= 12; ++size) {
        // Three groups of each size, each on a day of its own: 36 groups and 3 x 78 = 234 calls.
        for (int k = 0; k < 3; ++k, ++day) {
            for (int i = 0; i < size; ++i) {
                // Half an hour apart, so even the twelfth call, at 05:30, stays on its group's
                // day. The report groups by day, and a call past midnight would start another
                // group.
                const double start = at(2000, 1, 1) + day + i / 48.0;
                QVERIFY(addCall(db, "Alpha", start, start + 3.0 / 1440, 3.0, "Fax", 0.5));
            }
        }
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("small.rpt"));
    QVERIFY(writeFile(path, "report: Small\npage: A5 landscape\nfont: DejaVu Sans Mono | 10\ngroup: Start | day\n"
            "page footer: | Page {page} of {pages} |\ncolumn: Start | Started | 16 | datetime\n"
            "column: Length | Minutes | 8 | number\ntotals: Length\ngroup footer: END {calls}\ngrand total: ALL {calls}\n"));
    QString error;
    const QByteArray bytes = runToFile(db, QString(), 2, QString(), &error, path);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QStringList pages = QString::fromUtf8(bytes).split(QLatin1Char('\f'));
    QVERIFY(pages.size() > 10);
    int continued = 0;
    for (int p = 0; p < pages.size(); ++p) {
        QStringList lines = pages.at(p).split(QLatin1Char('\n'));
        // The body starts after the headings and their rule.
        const int rule = int(lines.indexOf(QRegularExpression(QStringLiteral("^-+$"))));
        QVERIFY(rule > 0);
        // value() gives an empty string if nothing follows the rule, where at() would be out of
        // range.
        QString first = lines.value(rule + 1);
        // The repeated group name is not a call, so the line that matters is the one after it. A
        // closing line there would be cut off from its calls just the same.
        if (first.endsWith(QLatin1String("(continued)"))) {
            ++continued;
            first = lines.value(rule + 2);
        }
        QVERIFY2(!first.startsWith(QLatin1String("END")) && !first.startsWith(QLatin1String("ALL")),
                 qPrintable(QStringLiteral("page %1 starts with \"%2\"").arg(p + 1).arg(first)));
    }
    // Makes sure that some group did break across pages, without which the loop above would have
    // proved little.
    QVERIFY(continued > 0);
}

void TestReportFiles::tabSeparatedTextIsThePrintedLines()
{
    TestDatabase db;
    QVERIFY(fillSmallLog(db));
    QString error;
    const QByteArray bytes = runToFile(db, QStringLiteral("All by Name.rpt"), 6, windowFormula(), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(lines.contains(QStringLiteral("Started\tFinished\tCall Type\tMinutes\tCost")));
    QVERIFY(lines.contains(QStringLiteral("1996-01-01 00:00\t00:05\tInternet\t5\t0.25")));
    // The footer's label covers the columns before the first total, so the sums stay in theirs.
    QVERIFY(lines.contains(QStringLiteral("3 calls to Adam Smith\t\t\t80\t4.00")));
    // contains() compares whole lines, so the tabs count as well: the label is in the first column
    // and three tabs lead to Minutes, the fourth.
    QVERIFY(lines.contains(QStringLiteral("7 calls in all\t\t\t167\t7.85")));
    QVERIFY(lines.contains(QStringLiteral("\tPage 1 of 1")));
}

TALLICOR_TEST_MAIN_CORE(TestReportFiles)
#include "test_report_files.moc"
