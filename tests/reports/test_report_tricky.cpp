// The tricky log through every file type: texts that spreadsheets would run as formulas, letters
// beyond ASCII, wide and outside the Basic Multilingual Plane, costs typed as people type them,
// one that is not an amount, a large one and half cents. The separated files are read back by
// a real reader, Python's csv module.
#include "ReportFixture.h"
#include "reports/ReportEngine.h"
#include "reports/TextWidth.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace reportfixture;
using tallicor::reports::ReportEngine;
namespace textwidth = tallicor::reports::textwidth;

namespace {

const char* kFormula = "{OutBoundData.Start} >= Date(1999,01,01) and {OutBoundData.Start} <= Date(1999,12,31)";

QByteArray runToFile(const TestDatabase& db, const QString& templ, int type, QString* error)
{
    return reportfixture::runToFile(db, templ, type, QString::fromLatin1(kFormula), error);
}

// A text as a spreadsheet must show it: one that would run as a formula, or be read as a
// number, keeps a leading apostrophe.
QString shownAsText(const QString& s)
{
    static const QString starts = QStringLiteral("=+-@\t\r");
    const bool number = s == QLatin1String("1.500");
    return (!s.isEmpty() && starts.contains(s.front())) || number ? QLatin1Char('\'') + s : s;
}

// The cost each tricky call shows with two decimals, or its stored text when it is no amount.
const QStringList kShownCosts = {"0.25", "0.30", "0.40", "0.40", "12345678.90", "0.11", "ask Ann", "0.13", "2.68", "1.00", "1.50"};

struct Cell
{
    QString text;
    std::optional<double> number; // as Python's float() reads it
};

// Reads separated values with Python's csv module, as UTF-8 with its byte-order mark.
QList<QList<Cell>> readWithPython(const QByteArray& bytes, char delimiter, QString* error)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("in.txt"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
        *error = QStringLiteral("could not write the file for the reader");
        return {};
    }
    f.close();
    const char* script =
        "import csv, json, sys\n"
        "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
        "    rows = list(csv.reader(f, delimiter=sys.argv[2]))\n"
        "def num(x):\n"
        "    try:\n"
        "        return float(x)\n"
        "    except ValueError:\n"
        "        return None\n"
        "print(json.dumps([[[c, num(c)] for c in r] for r in rows]))\n";
    QProcess p;
    p.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(script), path, QString(QLatin1Char(delimiter))});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        *error = QString::fromUtf8(p.readAllStandardError());
        return {};
    }
    QList<QList<Cell>> rows;
    for (const QJsonValue& r : QJsonDocument::fromJson(p.readAllStandardOutput()).array()) {
        QList<Cell> row;
        for (const QJsonValue& c : r.toArray()) {
            const QJsonArray pair = c.toArray();
            row.append({pair.at(0).toString(), pair.at(1).isNull() ? std::nullopt : std::optional<double>(pair.at(1).toDouble())});
        }
        rows.append(row);
    }
    return rows;
}

} // namespace

class TestReportTricky : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_db.isValid());
        QVERIFY(fillTrickyLog(m_db));
    }

    // Every call's values as a spreadsheet reads them: texts as texts, never formulas; costs as
    // numbers, by the one reading of an amount; the cost that is no amount as its text.
    void separatedValuesReadBack_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<char>("delimiter");
        QTest::newRow("Comma Separated") << 4 << ',';
        QTest::newRow("Tab Separated") << 1 << '\t';
    }
    void separatedValuesReadBack()
    {
        QFETCH(int, type);
        QFETCH(char, delimiter);
        if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
            QSKIP("python3 is not installed");
        QString error;
        const QByteArray bytes = runToFile(m_db, QStringLiteral("ocxmdb.rpt"), type, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        const QList<QList<Cell>> rows = readWithPython(bytes, delimiter, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QList<TrickyCall> calls = trickyCalls();
        QCOMPARE(rows.size(), 1 + calls.size());
        QCOMPARE(rows.first().first().text, QStringLiteral("Name"));
        for (int i = 0; i < calls.size(); ++i) {
            const QList<Cell>& r = rows.at(i + 1);
            QCOMPARE(r.size(), 8);
            // A tab or line break inside a tab separated value is a blank.
            QString name = shownAsText(calls.at(i).name.toString());
            QString type = shownAsText(calls.at(i).type);
            if (delimiter == '\t') {
                name.replace(QLatin1Char('\t'), QLatin1Char(' '));
                type.replace(QLatin1Char('\r'), QLatin1Char(' '));
            }
            QCOMPARE(r.at(0).text, name);
            QCOMPARE(r.at(4).text, type);
            QVERIFY(!r.at(0).number);
            QCOMPARE(r.at(1).text, QStringLiteral("1999-03-%1 10:00:00").arg(i + 1, 2, 10, QLatin1Char('0')));
            QCOMPARE(r.at(3).number, std::optional<double>(3.0));
            const QString cost = kShownCosts.at(i);
            if (cost == QLatin1String("ask Ann")) {
                QCOMPARE(r.at(7).text, cost);
                QVERIFY(!r.at(7).number);
            } else {
                QVERIFY2(r.at(7).number, qPrintable(r.at(7).text));
                QCOMPARE(*r.at(7).number, cost.toDouble());
                QVERIFY2(!r.at(7).text.contains(QLatin1Char('.')), qPrintable(r.at(7).text));
            }
        }
    }

    // A text that itself begins with the apostrophe gets one more, so that a reader, which drops
    // the first as its mark of a text, shows the text as stored; one with it inside is left be.
    void aLeadingApostropheIsKept_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("marked");
        QTest::addColumn<QString>("unmarked");
        QTest::newRow("Comma Separated") << 4 << "\n''Tis me," << "\nO'Neill,";
        QTest::newRow("Tab Separated") << 1 << "\n''Tis me\t" << "\nO'Neill\t";
        QTest::newRow("DIF Format") << 3 << "\"''Tis me\"" << "\"O'Neill\"";
    }
    void aLeadingApostropheIsKept()
    {
        QFETCH(int, type);
        QFETCH(QString, marked);
        QFETCH(QString, unmarked);
        TestDatabase db;
        QVERIFY(db.isValid());
        QVERIFY(addCall(db, QStringLiteral("'Tis me"), at(1999, 3, 1, 10, 0, 0), at(1999, 3, 1, 10, 3, 0), 3.0,
                        QStringLiteral("Fax"), 0.25));
        QVERIFY(addCall(db, QStringLiteral("O'Neill"), at(1999, 3, 2, 10, 0, 0), at(1999, 3, 2, 10, 3, 0), 3.0,
                        QStringLiteral("Fax"), 0.25));
        QString error;
        const QByteArray bytes = runToFile(db, QStringLiteral("ocxmdb.rpt"), type, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString text = type == 3 ? QString::fromLatin1(bytes) : QString::fromUtf8(bytes);
        QVERIFY2(text.contains(marked), qPrintable(text));
        QVERIFY2(text.contains(unmarked) && !text.contains(QLatin1String("'O'Neill")), qPrintable(text));
    }

    // A text spreadsheets would read as a number (digits with separators, an exponent, a percent
    // sign, blanks at the end) is marked as a text; one that only looks near it is left as it is.
    void textsReadAsNumbersAreMarked()
    {
        const QList<std::pair<QString, QString>> cases = {
            {"1 500", "'1 500"}, {"12 %", "'12 %"},   {"1e5", "'1e5"},     {"2E-3", "'2E-3"},
            {".5", "'.5"},       {",5", "\"',5\""},  {"007", "'007"},     {"1'000", "'1'000"},
            {"3 % ", "'3 % "},   {"4e+07 %", "'4e+07 %"}, {"1e", "1e"},    {"1.5x", "1.5x"},
            {" 8", " 8"},        {"12%%", "12%%"},     {"1e5e", "1e5e"},    {"..", ".."},
            {"9\u00a0", "9\u00a0"}, {"\u00e91", "\u00e91"},
        };
        TestDatabase db;
        QVERIFY(db.isValid());
        for (int i = 0; i < cases.size(); ++i)
            QVERIFY(addCall(db, cases.at(i).first, at(1999, 3, i + 1, 10, 0, 0), at(1999, 3, i + 1, 10, 3, 0), 3.0,
                            QStringLiteral("Fax"), 0.25));
        QString error;
        const QByteArray bytes = runToFile(db, QStringLiteral("ocxmdb.rpt"), 4, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString text = QString::fromUtf8(bytes);
        for (const auto& [stored, shown] : cases)
            QVERIFY2(text.contains(QStringLiteral("\r\n") + shown + QLatin1Char(',')), qPrintable(stored + QStringLiteral(": ") + text));
    }

    void difReadBack()
    {
        QString error;
        const QByteArray bytes = runToFile(m_db, QStringLiteral("ocxmdb.rpt"), 3, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QStringList lines = QString::fromLatin1(bytes).split(QStringLiteral("\r\n"));
        // Texts are strings, formulas kept as text by their apostrophe; costs numbers in a form
        // that reads alike in every locale.
        QVERIFY(lines.contains(QStringLiteral("\"'=HYPERLINK(\"http://example.com\",\"x\")\"")));
        QVERIFY(lines.contains(QStringLiteral("\"'+1 555\"")));
        QVERIFY(lines.contains(QStringLiteral("\"'-minus\"")));
        QVERIFY(lines.contains(QStringLiteral("\"'@SUM(A1)\"")));
        QVERIFY(lines.contains(QStringLiteral("\"'\tTabbed\"")));
        QVERIFY(lines.contains(QStringLiteral("0,123456789E-1")));
        QVERIFY(lines.contains(QStringLiteral("0,11E-2")));
        QVERIFY(lines.contains(QStringLiteral("\"ask Ann\"")));
        QVERIFY(lines.contains(QStringLiteral("\"'1.500\"")));
        // Latin-1 has no letter for these: one mark for each character, never half of one.
        QVERIFY(lines.contains(QStringLiteral("\"?stral %1\"").arg(QString(25, QLatin1Char('?')))));
        QVERIFY(lines.contains(QStringLiteral("\"????\""))); // the four letters of the Japanese name
        for (const QString& l : lines)
            QVERIFY2(!(l.startsWith(QLatin1String("0,")) && l.contains(QLatin1Char('.'))), qPrintable(l));
    }

    // Text Format keeps its columns straight whatever the letters, never cuts a number, cuts a
    // long name with a mark, and says what its total left out.
    void textFormatColumnsAndTotals()
    {
        QString error;
        const QByteArray bytes = runToFile(m_db, QStringLiteral("ocxmdb.rpt"), 2, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString all = QString::fromUtf8(bytes);
        QVERIFY(all.isValidUtf16());
        int details = 0;
        for (const QString& line : all.split(QLatin1Char('\n'))) {
            const int date = int(line.indexOf(QLatin1String("1999-03-")));
            if (date < 0 || line.startsWith(QLatin1String("Calls ")))
                continue;
            ++details;
            // Name is 26 columns and two blanks apart from the start.
            QCOMPARE(textwidth::width(QStringView(line).left(date)), 28);
        }
        QCOMPARE(details, 11);
        QVERIFY(all.contains(QLatin1String("12345678.90")));
        QVERIFY(all.contains(QString::fromUtf8("𝒜stral 𝒜𝒜𝒜𝒜𝒜𝒜𝒜𝒜𝒜𝒜𝒜𝒜𝒜𝒜𝒜𝒜𝒜𝒜…")));
        for (const char* cost : {"  0.11", "  0.13", "  2.68", "  ask Ann"})
            QVERIFY2(all.contains(QLatin1String(cost)), cost);
        QVERIFY2(all.contains(QRegularExpression(QStringLiteral("11 calls in all \\(1 amount not included\\) +33 +12345685\\.67"))),
                 qPrintable(all));
    }

    void recordFormatFieldsNeverTouch()
    {
        QString error;
        const QByteArray bytes = runToFile(m_db, QStringLiteral("ocxmdb.rpt"), 0, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
        QCOMPARE(lines.takeLast(), QString());
        QCOMPARE(lines.size(), 11);
        // The cost column grew to 11 for the large cost; a blank between each two fields.
        const int width = 26 + 19 + 19 + 8 + 16 + 7 + 8 + 11 + 7;
        for (const QString& l : lines) {
            QVERIFY(l.isValidUtf16());
            QCOMPARE(textwidth::width(l), width);
            QVERIFY2(l.endsWith(QLatin1Char(' ') + QString(kShownCosts.at(int(lines.indexOf(l)))).rightJustified(11)),
                     qPrintable(l));
        }
        QVERIFY(lines.at(6).startsWith(QString::fromUtf8("𝒜stral 𝒜𝒜𝒜𝒜𝒜𝒜𝒜𝒜𝒜𝒜𝒜𝒜𝒜𝒜𝒜𝒜𝒜𝒜… 1999-03-07")));
    }

    // Costs at the edge of what an amount holds: ten of 99,999,999,999,999 total exactly, never
    // wrapping past 64 bits; a stored 1e15, beyond any amount, is shown whole as stored in every
    // type, Record Format too, and left out of the total with a word.
    void hugeCostsTotalExactlyAndAreNeverCut()
    {
        TestDatabase db;
        QVERIFY(db.isValid());
        for (int i = 0; i < 10; ++i)
            QVERIFY(addCall(db, QStringLiteral("Big"), at(1999, 3, 1, 10, i, 0), at(1999, 3, 1, 10, i, 30), 0.0,
                            QStringLiteral("Fax"), QVariant(qlonglong(99999999999999))));
        QVERIFY(addCall(db, QStringLiteral("Huge"), at(1999, 3, 2, 10, 0, 0), at(1999, 3, 2, 10, 1, 0), 1.0,
                        QStringLiteral("Fax"), QVariant(1e15)));
        QString error;
        const QString pages = QString::fromUtf8(runToFile(db, QStringLiteral("ocxmdb.rpt"), 2, &error));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(pages.contains(QRegularExpression(
                     QStringLiteral("11 calls in all \\(1 amount not included\\) +1 +999999999999990\\.00\\n"))),
            qPrintable(pages));
        QVERIFY2(pages.contains(QStringLiteral(" 1000000000000000\n")), qPrintable(pages));
        // Record Format with no amount wider than its column: the stored value widens it alone.
        TestDatabase alone;
        QVERIFY(alone.isValid());
        QVERIFY(addCall(alone, QStringLiteral("Small"), at(1999, 3, 1, 10, 0, 0), at(1999, 3, 1, 10, 1, 0), 1.0,
                        QStringLiteral("Fax"), 0.25));
        QVERIFY(addCall(alone, QStringLiteral("Huge"), at(1999, 3, 2, 10, 0, 0), at(1999, 3, 2, 10, 1, 0), 1.0,
                        QStringLiteral("Fax"), QVariant(1e15)));
        const QStringList records =
            QString::fromUtf8(runToFile(alone, QStringLiteral("ocxmdb.rpt"), 0, &error)).split(QLatin1Char('\n'));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(records.value(1).endsWith(QStringLiteral(" 1000000000000000")), qPrintable(records.join(QLatin1Char('\n'))));
        QVERIFY2(records.value(0).endsWith(QStringLiteral("             0.25")), qPrintable(records.value(0)));
        QCOMPARE(textwidth::width(records.value(0)), textwidth::width(records.value(1)));
        for (int type : {4, 1}) {
            const QString data = QString::fromUtf8(runToFile(db, QStringLiteral("ocxmdb.rpt"), type, &error));
            QVERIFY2(data.contains(QStringLiteral("1000000000000000")), qPrintable(data));
        }
    }

    // A missing and an empty name make one group whose calls follow in start order, and names
    // that are canonically equal (é as one letter, or as e and a combining accent) make one
    // group too, headed as its first call has it; each call's own type is shown as typed. In
    // every type: the data files keep the rows in that same order.
    void oneGroupOneOrder()
    {
        TestDatabase db;
        QVERIFY(db.isValid());
        const QString composed = QStringLiteral("\u00e9cole"), decomposed = QStringLiteral("e\u0301cole");
        const QList<QPair<QVariant, QString>> calls = {
            {QVariant(QString(QLatin1String(""))), QStringLiteral("Type 1")}, {QVariant(), QStringLiteral("Type 2")},
            {QVariant(QString(QLatin1String(""))), QStringLiteral("Type 3")}, {QVariant(), QStringLiteral("Type 4")},
            {QVariant(decomposed), QStringLiteral("Type 5")},                 {QVariant(composed), QStringLiteral("Type 6")},
            {QVariant(decomposed), QStringLiteral("Type 7")},
        };
        for (int i = 0; i < calls.size(); ++i)
            QVERIFY(addCall(db, calls.at(i).first, at(1999, 3, 1 + i, 10, 0, 0), at(1999, 3, 1 + i, 10, 3, 0), 3.0,
                            calls.at(i).second, 0.25));
        QString error;
        const QStringList lines = QString::fromUtf8(runToFile(db, QStringLiteral("All by Name.rpt"), 6, &error)).split(QLatin1Char('\n'));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QStringList types;
        for (const QString& l : lines)
            if (l.contains(QLatin1String("\tType ")))
                types << l.section(QLatin1Char('\t'), 2, 2);
        QCOMPARE(types, (QStringList{"Type 1", "Type 2", "Type 3", "Type 4", "Type 5", "Type 6", "Type 7"}));
        QCOMPARE(lines.count(QStringLiteral("(none)")), 1);
        QVERIFY2(lines.contains(QStringLiteral("4 calls to (none)\t\t\t12\t1.00")), qPrintable(lines.join(QLatin1Char('\n'))));
        QCOMPARE(lines.count(decomposed) + lines.count(composed), 1);
        QVERIFY(lines.contains(decomposed)); // as the group's first call has it
        QVERIFY2(lines.contains(QStringLiteral("3 calls to ") + decomposed + QStringLiteral("\t\t\t9\t0.75")),
            qPrintable(lines.join(QLatin1Char('\n'))));

        // Comma Separated: the same order, each name as typed.
        const QStringList rows = QString::fromUtf8(runToFile(db, QStringLiteral("All by Name.rpt"), 4, &error)).split(QStringLiteral("\r\n"));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QStringList order;
        for (const QString& r : rows)
            if (r.contains(QLatin1String(",Type ")))
                order << r.section(QLatin1Char(','), 0, 0).remove(QChar(0xfeff)) + QLatin1Char('/') + r.section(QLatin1String(",Type "), 1).left(1);
        QCOMPARE(order, (QStringList{"/1", "/2", "/3", "/4", decomposed + "/5", composed + "/6", decomposed + "/7"}));
    }

    // A missing and an empty name are one group, its total the sum of its rows as shown (0.125
    // and 2.675 show 0.13 and 2.68, and the total 2.81); a group with a cost that is no amount
    // says so.
    void groupsAndTheirTotals()
    {
        QString error;
        const QByteArray bytes = runToFile(m_db, QStringLiteral("All by Name.rpt"), 6, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
        QVERIFY2(lines.contains(QStringLiteral("2 calls to (none)\t\t\t6\t2.81")), qPrintable(lines.join(QLatin1Char('\n'))));
        QCOMPARE(lines.count(QStringLiteral("(none)")), 1);
        bool noted = false;
        for (const QString& l : lines)
            noted = noted || (l.startsWith(QLatin1String("1 call to ")) && l.contains(QLatin1String("(1 amount not included)\t\t\t3\t0.00")));
        QVERIFY(noted);
    }

    // The group's field, where it is no column, is headed in the words of the other headings.
    void groupColumnHeading_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("start");
        QTest::newRow("Comma Separated") << 4 << QByteArray("\xEF\xBB\xBF" "Call Type,Started,Finished,Name,");
        QTest::newRow("Tab Separated") << 1 << QByteArray("\xEF\xBB\xBF" "Call Type\tStarted\tFinished\tName\t");
        QTest::newRow("DIF Format") << 3 << QByteArray("BOT\r\n1,0\r\n\"Call Type\"\r\n1,0\r\n\"Started\"");
    }
    void groupColumnHeading()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, start);
        QString error;
        const QByteArray bytes = runToFile(m_db, QStringLiteral("All by Call Type.rpt"), type, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(type == 3 ? bytes.contains(start) : bytes.startsWith(start), bytes.left(80).constData());
    }

    // Names sort by the user's locale for every letter, not by their character codes.
    void namesSortByLocale()
    {
        QString error;
        const QByteArray bytes = runToFile(m_db, QStringLiteral("All by Name.rpt"), 6, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
        const qsizetype emile = lines.indexOf(QString::fromUtf8("Émile"));
        const qsizetype zoe = lines.indexOf(QString::fromUtf8("Zoë Müller"));
        const qsizetype yamada = lines.indexOf(QString::fromUtf8("山田太郎"));
        QVERIFY(emile > 0 && zoe > 0 && yamada > 0);
        QVERIFY(emile < zoe);
        QVERIFY(zoe < yamada);
        QCOMPARE(lines.indexOf(QStringLiteral("(none)")), 4); // the first group, after the headings
    }

private:
    TestDatabase m_db;
};

TALLICOR_TEST_MAIN_CORE(TestReportTricky)
#include "test_report_tricky.moc"
