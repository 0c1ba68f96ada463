// The selection formula: parsing, errors with their positions, evaluation, and the SQL it
// compiles to agreeing with the evaluator on real rows.
#include "db/Schema.h"
#include "db/Values.h"
#include "reports/SelectionFormula.h"
#include "support/TestDatabase.h"
#include "support/TestMain.h"

#include <QSqlDatabase>
#include <QSqlQuery>

using tallicor::reports::SelectionFormula;

namespace {

QString resolve(const QString& table, const QString& field, QString* why)
{
    if (table.compare(QLatin1String("OutBoundData"), Qt::CaseInsensitive) != 0) {
        *why = QStringLiteral("the report reads the table OutBoundData");
        return {};
    }
    for (const auto& t : tallicor::schema::tables()) {
        if (t.name != QLatin1String("OutBoundData"))
            continue;
        for (const QString& f : t.fields) {
            if (f.compare(field, Qt::CaseInsensitive) == 0)
                return f;
        }
    }
    *why = QStringLiteral("the table OutBoundData has no field \"%1\"").arg(field);
    return {};
}

double at(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0)
{
    return tallicor::toDateDouble(QDate(y, m, d), QTime(hh, mm, ss));
}

using Row = QVariantHash;

// The rows every formula is tried on, in the database and in memory.
QList<Row> sampleRows()
{
    return {
        {{"Name", "Adam"}, {"Start", at(1996, 1, 1, 0, 0, 0)}, {"Length", 5.0}, {"TypeOfCall", "Internet"}},
        {{"Name", "adam"}, {"Start", at(1996, 1, 1, 23, 59, 59)}, {"Length", 0.0}, {"TypeOfCall", "Fax"}},
        {{"Name", "O'Brien \"Bob\""}, {"Start", at(2002, 12, 31, 23, 59, 30)}, {"Length", 61.0}, {"TypeOfCall", "Internet"}},
        {{"Name", "Zed"}, {"Start", at(2003, 1, 1, 0, 0, 0)}, {"Length", 12.0}, {"TypeOfCall", QVariant()}},
        {{"Name", QVariant()}, {"Start", at(1995, 12, 31, 12, 0, 0)}, {"Length", QVariant()}, {"TypeOfCall", "Business"}},
    };
}

} // namespace

class TestFormula : public QObject
{
    Q_OBJECT

private slots:
    void evaluates_data();
    void evaluates();
    void errors_data();
    void errors();
    void sqlAgreesWithEvaluator_data();
    void sqlAgreesWithEvaluator();
    void valuesAreBoundNotSpliced();
    void rangeOfTheReportWindowsFormula_data();
    void rangeOfTheReportWindowsFormula();
};

void TestFormula::evaluates_data()
{
    QTest::addColumn<QString>("formula");
    QTest::addColumn<int>("row"); // index into sampleRows()
    QTest::addColumn<bool>("selected");

    const QString window = QStringLiteral("{OutBoundData.Start} >= Date(1996,01,01) and {OutBoundData.Start} <= Date(2002,12,31)");
    QTest::newRow("window range: first second of the from-date") << window << 0 << true;
    QTest::newRow("window range: last call of the to-date is included") << window << 2 << true;
    QTest::newRow("window range: the day after") << window << 3 << false;
    QTest::newRow("window range: the day before") << window << 4 << false;
    QTest::newRow("date-time bound misses the to-date's calls")
        << "{OutBoundData.Start} <= DateTime(2002,12,31,00,00,00)" << 2 << false;
    QTest::newRow("date-time bound to the second") << "{OutBoundData.Start} <= DateTime(2002,12,31,23,59,30)" << 2 << true;
    QTest::newRow("= date is the whole day") << "{OutBoundData.Start} = Date(1996,1,1)" << 1 << true;
    QTest::newRow("<> date excludes the whole day") << "{OutBoundData.Start} <> Date(1996,1,1)" << 1 << false;
    QTest::newRow("> date starts the next day") << "{OutBoundData.Start} > Date(1996,1,1)" << 1 << false;
    QTest::newRow("< date ends before the day") << "{OutBoundData.Start} < Date(1996,1,1)" << 0 << false;
    QTest::newRow("date on the left") << "Date(1996,1,1) = {OutBoundData.Start}" << 1 << true;
    QTest::newRow("date on the left, flipped") << "Date(2002,12,31) >= {OutBoundData.Start}" << 2 << true;
    QTest::newRow("keywords in any case, blanks anywhere")
        << "  {OutBoundData.Start}>=date ( 1996 , 1 , 1 )AND{OutBoundData.Start}<=DATE(2002,12,31)  " << 2 << true;
    QTest::newRow("table and field in any case") << "{outbounddata.start} >= Date(1996,1,1)" << 0 << true;
    QTest::newRow("text in single quotes") << "{OutBoundData.Name} = 'Adam'" << 0 << true;
    QTest::newRow("texts keep their case") << "{OutBoundData.Name} = 'Adam'" << 1 << false;
    QTest::newRow("doubled quote in double quotes") << R"({OutBoundData.Name} = "O'Brien ""Bob""")" << 2 << true;
    QTest::newRow("doubled quote in single quotes") << R"({OutBoundData.Name} = 'O''Brien "Bob"')" << 2 << true;
    QTest::newRow("text order") << "{OutBoundData.Name} < 'B'" << 0 << true;
    QTest::newRow("number comparison") << "{OutBoundData.Length} > 60" << 2 << true;
    QTest::newRow("decimal number") << "{OutBoundData.Length} >= 4.5" << 0 << true;
    QTest::newRow("negative number") << "{OutBoundData.Length} > -1" << 1 << true;
    QTest::newRow("not binds tighter than and") << "not {OutBoundData.Length} > 60 and {OutBoundData.Name} = 'Zed'" << 3 << true;
    QTest::newRow("and binds tighter than or") << "{OutBoundData.Name} = 'Zed' or {OutBoundData.Name} = 'Adam' and {OutBoundData.Length} > 100"
                                               << 3 << true;
    QTest::newRow("parentheses change it") << "({OutBoundData.Name} = 'Zed' or {OutBoundData.Name} = 'Adam') and {OutBoundData.Length} > 100"
                                           << 3 << false;
    QTest::newRow("field against field") << "{OutBoundData.Name} = {OutBoundData.Name}" << 0 << true;
    QTest::newRow("null is not equal") << "{OutBoundData.TypeOfCall} = 'Internet'" << 3 << false;
    QTest::newRow("null is not unequal either") << "{OutBoundData.TypeOfCall} <> 'Internet'" << 3 << false;
    QTest::newRow("not of null stays unselected") << "not ({OutBoundData.TypeOfCall} = 'Internet')" << 3 << false;
    QTest::newRow("null or true is true") << "{OutBoundData.TypeOfCall} = 'x' or {OutBoundData.Name} = 'Zed'" << 3 << true;
    QTest::newRow("empty formula selects all") << "   " << 4 << true;
}

void TestFormula::evaluates()
{
    QFETCH(QString, formula);
    QFETCH(int, row);
    QFETCH(bool, selected);
    const SelectionFormula f = SelectionFormula::parse(formula, resolve);
    QVERIFY2(f.isValid(), qPrintable(QStringLiteral("%1 at %2").arg(f.errorMessage()).arg(f.errorPosition())));
    const Row r = sampleRows().at(row);
    QCOMPARE(f.matches([&](const QString& field) { return r.value(field); }), selected);
}

void TestFormula::errors_data()
{
    QTest::addColumn<QString>("formula");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("says");

    QTest::newRow("invalid leap day") << "{OutBoundData.Start} >= Date(1997,02,29)" << 25 << "1997-02-29 is not a real calendar date";
    QTest::newRow("month 13") << "{OutBoundData.Start} >= Date(1996,13,1)" << 25 << "not a real calendar date";
    QTest::newRow("bad time") << "{OutBoundData.Start} >= DateTime(1996,1,1,24,0,0)" << 25 << "24:00:00 is not a real time";
    QTest::newRow("unclosed Date") << "{OutBoundData.Start} >= Date(1996,1,1" << 38 << "expected \")\"";
    QTest::newRow("too few parts") << "{OutBoundData.Start} >= Date(1996,1)" << 36 << "needs 3 whole numbers";
    QTest::newRow("fraction in Date") << "{OutBoundData.Start} >= Date(1996.5,1,1)" << 30 << "whole numbers";
    QTest::newRow("no parenthesis after Date") << "{OutBoundData.Start} >= Date 1996" << 30 << "expected \"(\" after Date";
    QTest::newRow("unknown field") << "{OutBoundData.Strat} >= Date(1996,1,1)" << 1 << "has no field \"Strat\"";
    QTest::newRow("other table") << "{OutBound.Name} = 'x'" << 1 << "reads the table OutBoundData";
    QTest::newRow("field without table") << "{Start} >= Date(1996,1,1)" << 1 << "must name a table and a field";
    QTest::newRow("unclosed field") << "{OutBoundData.Start >= 1" << 1 << "no closing \"}\"";
    QTest::newRow("unclosed text") << "{OutBoundData.Name} = 'Adam" << 23 << "no closing '";
    QTest::newRow("misspelt and") << "{OutBoundData.Length} > 1 an {OutBoundData.Length} < 5" << 27 << "expected \"and\" or \"or\"";
    QTest::newRow("unknown word as value") << "{OutBoundData.Length} > ten" << 25 << "the word \"ten\" has no meaning";
    QTest::newRow("not equal written !=") << "{OutBoundData.Length} != 1" << 23 << "write <>";
    QTest::newRow("equal written ==") << "{OutBoundData.Length} == 1" << 23 << "write =";
    QTest::newRow("stray character") << "{OutBoundData.Length} > 1 ; " << 27 << "\";\" has no meaning";
    QTest::newRow("missing value at end") << "{OutBoundData.Length} >" << 24 << "ends where a value was expected";
    QTest::newRow("and without left side") << "and {OutBoundData.Length} > 1" << 1 << "expected a condition before \"and\"";
    QTest::newRow("value where a condition is needed") << "{OutBoundData.Length} > 1 and 5" << 31 << "needs a condition";
    QTest::newRow("not of a value") << "not {OutBoundData.Name}" << 5 << "needs a condition";
    QTest::newRow("chained comparison") << "{OutBoundData.Length} > 1 = 2" << 27 << "cannot be compared again";
    QTest::newRow("only a value") << "{OutBoundData.Length}" << 1 << "must be a condition";
    QTest::newRow("text with date") << "'x' = Date(1996,1,1)" << 5 << "a text cannot be compared with a date";
    QTest::newRow("number with text") << "1 = 'x'" << 3 << "a number cannot be compared with a text";
    QTest::newRow("unbalanced close") << "{OutBoundData.Length} > 1)" << 26 << "closes no \"(\"";
    QTest::newRow("unbalanced open") << "({OutBoundData.Length} > 1" << 27 << "to close the \"(\" at position 1";
    QTest::newRow("number glued to a word") << "{OutBoundData.Length} > 12abc" << 27 << "cannot be followed by a letter";
}

void TestFormula::errors()
{
    QFETCH(QString, formula);
    QFETCH(int, position);
    QFETCH(QString, says);
    const SelectionFormula f = SelectionFormula::parse(formula, resolve);
    QVERIFY(!f.isValid());
    QVERIFY2(f.errorMessage().contains(says), qPrintable(f.errorMessage()));
    QCOMPARE(f.errorPosition(), position);
}

void TestFormula::sqlAgreesWithEvaluator_data()
{
    QTest::addColumn<QString>("formula");
    const char* formulas[] = {
        "{OutBoundData.Start} >= Date(1996,01,01) and {OutBoundData.Start} <= Date(2002,12,31)",
        "{OutBoundData.Start} = Date(1996,1,1)",
        "{OutBoundData.Start} <> Date(1996,1,1)",
        "{OutBoundData.Start} > Date(1996,1,1)",
        "{OutBoundData.Start} < Date(2003,1,1)",
        "Date(2002,12,31) >= {OutBoundData.Start}",
        "{OutBoundData.Start} <= DateTime(2002,12,31,00,00,00)",
        "{OutBoundData.Start} >= DateTime(1996,1,1,12,0,0)",
        "{OutBoundData.Name} = 'Adam'",
        "{OutBoundData.Name} < 'b'",
        R"({OutBoundData.Name} = "O'Brien ""Bob""")",
        "{OutBoundData.TypeOfCall} <> 'Internet'",
        "not ({OutBoundData.TypeOfCall} = 'Internet')",
        "{OutBoundData.Length} > 4.5 or {OutBoundData.Name} = 'adam'",
        "not {OutBoundData.Length} > 60 and {OutBoundData.Start} >= Date(1996,1,1)",
        "{OutBoundData.TypeOfCall} = 'x' or {OutBoundData.Name} = 'Zed'",
        "Date(1996,1,1) < Date(1996,1,2)",
        "",
    };
    for (const char* f : formulas)
        QTest::newRow(f[0] ? f : "empty") << QString::fromUtf8(f);
}

void TestFormula::sqlAgreesWithEvaluator()
{
    QFETCH(QString, formula);
    TestDatabase db;
    QVERIFY(db.isValid());
    const QList<Row> rows = sampleRows();
    for (const Row& r : rows) {
        QVERIFY(db.exec(QStringLiteral("INSERT INTO OutBoundData (Name, Start, Length, TypeOfCall) VALUES (?, ?, ?, ?)"),
                        {r.value("Name"), r.value("Start"), r.value("Length"), r.value("TypeOfCall")}));
    }
    const SelectionFormula f = SelectionFormula::parse(formula, resolve);
    QVERIFY2(f.isValid(), qPrintable(f.errorMessage()));
    const SelectionFormula::Sql sql = f.toSql();
    const QList<QVariantMap> selected =
        db.rows(QStringLiteral("SELECT ID FROM OutBoundData WHERE ") + sql.condition + QStringLiteral(" ORDER BY ID"), sql.values);
    QList<int> fromSql;
    for (const QVariantMap& m : selected)
        fromSql.append(m.value("ID").toInt());
    QList<int> fromEvaluator;
    for (int i = 0; i < rows.size(); ++i) {
        if (f.matches([&](const QString& field) { return rows.at(i).value(field); }))
            fromEvaluator.append(i + 1);
    }
    QCOMPARE(fromSql, fromEvaluator);
}

void TestFormula::valuesAreBoundNotSpliced()
{
    const SelectionFormula f =
        SelectionFormula::parse(QStringLiteral("{OutBoundData.Name} = 'x'' OR 1=1 --' and {OutBoundData.Start} >= Date(1996,1,1)"), resolve);
    QVERIFY(f.isValid());
    const SelectionFormula::Sql sql = f.toSql();
    QVERIFY2(!sql.condition.contains(QLatin1String("OR 1=1")), qPrintable(sql.condition));
    QVERIFY(!sql.condition.contains(QLatin1Char('\'')));
    QCOMPARE(sql.values.first().toString(), QStringLiteral("x' OR 1=1 --"));
    QCOMPARE(sql.values.at(1).toDouble(), at(1996, 1, 1));
}

void TestFormula::rangeOfTheReportWindowsFormula_data()
{
    QTest::addColumn<QString>("formula");
    QTest::addColumn<QVariant>("from");
    QTest::addColumn<QVariant>("to");
    QTest::newRow("both") << "{OutBoundData.Start} >= Date(1996,01,01) and {OutBoundData.Start} <= Date(2002,12,31)"
                          << QVariant(at(1996, 1, 1)) << QVariant(at(2002, 12, 31));
    QTest::newRow("tightest of several") << "{OutBoundData.Start} >= Date(1996,1,1) and {OutBoundData.Start} > Date(1997,1,1) and "
                                            "{OutBoundData.Start} < Date(1999,1,1)"
                                         << QVariant(at(1997, 1, 2)) << QVariant(at(1998, 12, 31));
    QTest::newRow("from only, other conditions beside") << "{OutBoundData.Name} = 'x' and {OutBoundData.Start} >= Date(1996,1,1)"
                                                        << QVariant(at(1996, 1, 1)) << QVariant();
    QTest::newRow("under or: none") << "{OutBoundData.Start} >= Date(1996,1,1) or {OutBoundData.Name} = 'x'" << QVariant() << QVariant();
}

void TestFormula::rangeOfTheReportWindowsFormula()
{
    QFETCH(QString, formula);
    QFETCH(QVariant, from);
    QFETCH(QVariant, to);
    const SelectionFormula f = SelectionFormula::parse(formula, resolve);
    QVERIFY(f.isValid());
    const SelectionFormula::Range r = f.rangeOf(QStringLiteral("Start"));
    QCOMPARE(r.from.has_value(), from.isValid());
    QCOMPARE(r.to.has_value(), to.isValid());
    if (r.from)
        QCOMPARE(r.from->value, from.toDouble());
    if (r.to)
        QCOMPARE(r.to->value, to.toDouble());
}

TALLICOR_TEST_MAIN_CORE(TestFormula)
#include "test_formula.moc"
