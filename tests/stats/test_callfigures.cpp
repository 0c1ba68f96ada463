// The statistics' sums per month, contact and call type over a small log whose sums are worked
// out by hand below: calls at the edges of months, a contact renamed between calls, costs
// stored as doubles and as texts, and amounts that only add up exactly in whole units.
#include "StatsFixture.h"
#include "db/Money.h"
#include "db/Values.h"
#include "reports/ReportEngine.h"
#include "stats/CallFigures.h"
#include "support/TestDatabase.h"
#include "support/TestMain.h"

#include <QRegularExpression>
#include <QTemporaryDir>

using namespace tallicor;
using namespace statsfixture;
using namespace tallicor::stats;

namespace {

// January to April 2026, and one call on each side of that range.
bool fillLog(const TestDatabase& db)
{
    bool ok = true;
    ok = ok && addCall(db, "Nobody", at(2025, 12, 31, 23, 59, 59), 3, "Fax", 9.99); // before the range
    ok = ok && addCall(db, "Ann Smith", at(2026, 1, 1, 0, 0, 0), 10, "Internet", 0.105);
    ok = ok && addCall(db, "Ann Smith", at(2026, 1, 31, 23, 59, 59), 2, "Internet", 0.1);
    ok = ok && addCall(db, "Bob", at(2026, 1, 15, 12, 0, 0), 5, "Fax", QStringLiteral("0.10"));
    // Renamed: her later calls are logged under the new name, as the reports show them.
    ok = ok && addCall(db, "Ann Jones", at(2026, 2, 1, 0, 0, 0), 7, "Internet", 0.7);
    ok = ok && addCall(db, "bob", at(2026, 2, 28, 23, 59, 0), 1, "Fax", QStringLiteral("0.10 per call"));
    // Over midnight at the end of March: it belongs to March, the month it started in.
    ok = ok && addCall(db, "Bob", at(2026, 3, 31, 23, 58, 0), 12, "Business", QStringLiteral("free"));
    ok = ok && addCall(db, "Ann Jones", at(2026, 4, 30, 23, 0, 0), 30, "", 3.0);
    ok = ok && addCall(db, "Nobody", at(2026, 5, 1, 0, 0, 0), 4, "Fax", 5.55); // after the range
    return ok;
}

struct Expected
{
    qint64 calls, minutes;
    const char* cost;
    qint64 unreadable;
};

void check(const Figures& f, const Expected& e, const QString& what)
{
    QVERIFY2(f.calls == e.calls, qPrintable(what + QStringLiteral(" calls %1").arg(f.calls)));
    QVERIFY2(f.minutes == e.minutes, qPrintable(what + QStringLiteral(" minutes %1").arg(f.minutes)));
    QCOMPARE(amountText(f.cost), QString::fromLatin1(e.cost));
    QVERIFY2(f.unreadable == e.unreadable, qPrintable(what + QStringLiteral(" unreadable %1").arg(f.unreadable)));
}

} // namespace

class TestCallFigures : public QObject
{
    Q_OBJECT
private slots:
    void perMonthContactAndType()
    {
        TestDatabase db;
        QVERIFY(db.isValid());
        QVERIFY(fillLog(db));
        CallFigures f;
        QString error;
        QVERIFY2(readCallFigures(db.path(), { QDate(2026, 1, 1), QDate(2026, 4, 30) }, &f, &error), qPrintable(error));

        QCOMPARE(f.months.size(), 4);
        // January: 0.105 + 0.1 + 0.10 adds to 0.305 exactly and shows as 0.31 (in doubles it
        // would be 0.30499... and show as 0.30).
        // "0.10 per call" and "free" are no amounts: counted apart, adding nothing.
        const Expected months[]
            = { { 3, 17, "0.31", 0 }, { 2, 8, "0.70", 1 }, { 1, 12, "0.00", 1 }, { 1, 30, "3.00", 0 } };
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(f.months.at(i).month, QDate(2026, i + 1, 1));
            check(f.months.at(i).figures, months[i], f.months.at(i).month.toString());
        }
        check(f.total, { 7, 67, "4.01", 2 }, QStringLiteral("total"));

        // Names as logged: the old and the new name apart, "Bob" and "bob" apart.
        QStringList names;
        for (const NamedFigures& n : f.contacts)
            names.append(n.name);
        QCOMPARE(names, (QStringList { "Ann Jones", "Ann Smith", "Bob", "bob" }));
        check(f.contacts.at(0).figures, { 2, 37, "3.70", 0 }, QStringLiteral("Ann Jones"));
        check(f.contacts.at(1).figures, { 2, 12, "0.21", 0 }, QStringLiteral("Ann Smith"));
        check(f.contacts.at(2).figures, { 2, 17, "0.10", 1 }, QStringLiteral("Bob"));
        check(f.contacts.at(3).figures, { 1, 1, "0.00", 1 }, QStringLiteral("bob"));

        QStringList types;
        for (const NamedFigures& n : f.types)
            types.append(n.name);
        QCOMPARE(types, (QStringList { kNone, "Internet", "Fax", "Business" }));
        check(f.types.at(0).figures, { 1, 30, "3.00", 0 }, QStringLiteral("no type"));
        check(f.types.at(1).figures, { 3, 19, "0.91", 0 }, QStringLiteral("Internet"));
        check(f.types.at(2).figures, { 2, 6, "0.10", 1 }, QStringLiteral("Fax"));
        check(f.types.at(3).figures, { 1, 12, "0.00", 1 }, QStringLiteral("Business"));
    }

    // A month without calls is there with nothing in it; the range's ends are whole months.
    void emptyMonthsAndOneMonth()
    {
        TestDatabase db;
        QVERIFY(fillLog(db));
        CallFigures f;
        QString error;
        QVERIFY2(readCallFigures(db.path(), { QDate(2025, 11, 20), QDate(2026, 1, 2) }, &f, &error), qPrintable(error));
        QCOMPARE(f.months.size(), 3);
        check(f.months.at(0).figures, { 0, 0, "0.00", 0 }, QStringLiteral("November"));
        check(f.months.at(1).figures, { 1, 3, "9.99", 0 }, QStringLiteral("December"));
        check(f.months.at(2).figures, { 3, 17, "0.31", 0 }, QStringLiteral("January"));
        QVERIFY(readCallFigures(db.path(), { QDate(2026, 5, 9), QDate(2026, 5, 9) }, &f, &error));
        check(f.total, { 1, 4, "5.55", 0 }, QStringLiteral("May"));
    }

    // The ten that cost most by name, and the rest together as "others".
    void topTenAndOthers()
    {
        TestDatabase db;
        for (int i = 1; i <= 13; ++i)
            QVERIFY(addCall(db, QStringLiteral("Contact %1").arg(i, 2, 10, QLatin1Char('0')), at(2026, 6, i, 10), 1,
                "Fax", i * 1.0));
        CallFigures f;
        QString error;
        QVERIFY(readCallFigures(db.path(), MonthRange::lastTwelveMonths(QDate(2026, 6, 30)), &f, &error));
        QCOMPARE(f.months.size(), 12);
        QCOMPARE(f.months.first().month, QDate(2025, 7, 1));
        QCOMPARE(f.contacts.size(), kTopContacts + 1);
        QCOMPARE(f.contacts.first().name, QStringLiteral("Contact 13"));
        QCOMPARE(f.contacts.at(9).name, QStringLiteral("Contact 04"));
        QCOMPARE(f.contacts.last().name, kOthers);
        check(f.contacts.last().figures, { 3, 3, "6.00", 0 }, kOthers);
    }

    // The order of the ten at its edges. Each call is "name cost", cost "-" for none entered.
    void topTenEdges_data()
    {
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("ranked");
        QStringList twelveEqual, tenOnly;
        for (const char* n : {"L", "K", "J", "I", "H", "G", "F", "E", "D", "C", "B", "A"})
            twelveEqual.append(QStringLiteral("%1 1.5").arg(QLatin1String(n)));
        tenOnly = twelveEqual.mid(2);
        QTest::newRow("equal costs: by name") << twelveEqual
                                              << QStringList{"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", kOthers};
        QTest::newRow("exactly ten: no others") << tenOnly
                                                << QStringList{"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"};
        QTest::newRow("equal costs: more calls first")
            << QStringList{"A 2", "B 1", "B 1", "C 2"} << QStringList{"B", "A", "C"};
        QTest::newRow("no cost entered: after those with costs")
            << QStringList{"A -", "B 0.01", "C -", "C -"} << QStringList{"B", "C", "A"};
    }
    void topTenEdges()
    {
        QFETCH(QStringList, calls);
        QFETCH(QStringList, ranked);
        TestDatabase db;
        QVERIFY(db.isValid());
        int day = 1;
        for (const QString& call : calls) {
            const QString name = call.section(QLatin1Char(' '), 0, 0), cost = call.section(QLatin1Char(' '), 1);
            QVERIFY(addCall(db, name, at(2026, 6, day++, 10), 1, "Fax",
                            cost == QLatin1String("-") ? QVariant() : QVariant(cost.toDouble())));
        }
        CallFigures f;
        QString error;
        QVERIFY2(readCallFigures(db.path(), MonthRange::lastTwelveMonths(QDate(2026, 6, 30)), &f, &error),
                 qPrintable(error));
        QStringList names;
        qint64 callsSeen = 0, unreadable = 0;
        for (const NamedFigures& n : f.contacts) {
            names.append(n.name);
            callsSeen += n.figures.calls;
            unreadable += n.figures.unreadable;
        }
        QCOMPARE(names, ranked);
        QCOMPARE(callsSeen, qint64(calls.size())); // every call counted once, in the ten or in "others"
        QCOMPARE(unreadable, 0); // no cost entered is no unreadable cost
    }

    // Over a year of calls with costs of every stored kind, each month's calls, minutes and cost
    // are those of the month's footer in "Calls by Month".
    void agreesWithCallsByMonth()
    {
        TestDatabase db;
        QVERIFY(db.exec(
            QStringLiteral(
                "INSERT INTO OutBoundData (Name, Start, Finish, Length, TypeOfCall, StartTime, FinishTime, LocalCall) "
                "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < 900) "
                "SELECT 'Contact ' || (i % 17), ? + i * (365.0 / 900), ? + i * (365.0 / 900) + 0.01, i % 61, 'Type ' "
                "|| (i % 4), "
                "'10:00', '10:14', CASE i % 5 WHEN 0 THEN '0.105' WHEN 1 THEN i * 0.0125 WHEN 2 THEN i * 0.001 + "
                "0.0005 "
                "WHEN 3 THEN 'n/a' ELSE '£0.35' END FROM n"),
            { at(2026, 1, 1), at(2026, 1, 1) }));
        CallFigures f;
        QString error;
        QVERIFY2(readCallFigures(db.path(), { QDate(2026, 1, 1), QDate(2026, 12, 1) }, &f, &error), qPrintable(error));
        QCOMPARE(f.total.calls, 900);

        QTemporaryDir out;
        tallicor::reports::ReportEngine e;
        e.setReportFileName(bundledTemplate(QStringLiteral("All by Month.rpt")));
        e.setDataFiles(0, db.path());
        e.setSelectionFormula(
            QStringLiteral("{OutBoundData.Start} >= Date(2026,01,01) and {OutBoundData.Start} <= Date(2026,12,31)"));
        e.setDestination(tallicor::reports::ReportEngine::ToFile);
        e.setPrintFileType(2);
        e.setPrintFileName(out.filePath(QStringLiteral("months.txt")));
        QVERIFY2(e.run(), qPrintable(e.lastErrorText()));
        QFile file(out.filePath(QStringLiteral("months.txt")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString report = QString::fromUtf8(file.readAll());
        static const QRegularExpression footer(
            QStringLiteral(
                "^(\\d+) calls? in (\\w+) (\\d{4})(?: \\((\\d+) amounts? not included\\))? +(\\d+) +(-?[\\d.]+)"),
            QRegularExpression::MultilineOption);
        int seen = 0;
        for (auto it = footer.globalMatch(report); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            const MonthFigures& month = f.months.at(seen++);
            QCOMPARE(m.captured(2), QLocale::c().standaloneMonthName(month.month.month()));
            QCOMPARE(m.captured(1).toLongLong(), month.figures.calls);
            QCOMPARE(m.captured(4).toLongLong(), month.figures.unreadable); // "(15 amounts not included)"
            QCOMPARE(m.captured(5).toLongLong(), month.figures.minutes);
            QCOMPARE(m.captured(6), amountText(month.figures.cost));
        }
        QCOMPARE(seen, 12);
        QVERIFY(f.total.unreadable > 0);
    }

    void refusals_data()
    {
        QTest::addColumn<QDate>("first");
        QTest::addColumn<QDate>("last");
        QTest::addColumn<bool>("missingFile");
        QTest::addColumn<QString>("message");
        QTest::newRow("first after last") << QDate(2026, 3, 1) << QDate(2026, 2, 28) << false << "comes after the last";
        QTest::newRow("too many months") << QDate(2000, 1, 1) << QDate(2026, 1, 1) << false << "at most 120 months";
        QTest::newRow("no database") << QDate(2026, 1, 1) << QDate(2026, 1, 1) << true << "was not found";
    }

    void refusals()
    {
        QFETCH(QDate, first);
        QFETCH(QDate, last);
        QFETCH(bool, missingFile);
        QFETCH(QString, message);
        TestDatabase db;
        CallFigures f;
        QString error;
        const QString path = missingFile ? db.dir() + QStringLiteral("/none.mdb") : db.path();
        QVERIFY(!readCallFigures(path, { first, last }, &f, &error));
        QVERIFY2(error.contains(message), qPrintable(error));
    }
};

TALLICOR_TEST_MAIN_CORE(TestCallFigures)
#include "test_callfigures.moc"
