// The selection formula: parsing, errors with their positions, evaluation, and the SQL it
// compiles to agreeing with the evaluator on real rows.
#include "db/Schema.h"
#include "db/Values.h"
#include "reports/SelectionFormula.h"
#include "support/TestDatabase.h"
#include "support/TestMain.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

using tallicor::reports::SelectionFormula;

namespace {

// Stands in for the report's table as the parser's field lookup. It accepts the table and field in
// any case but returns the field as the schema spells it, so {outbounddata.start} becomes Start.
// An empty result means the name was refused, and only then is why filled in; errors_data looks
// for parts of both texts in the parser's message.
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

// Date and time as one number counted in days. With the time left out it is midnight, the first
// moment of the day, which is also the value the range tests expect for a plain Date.
double at(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0)
{
    return tallicor::toDateDouble(QDate(y, m, d), QTime(hh, mm, ss));
}

using Row = QVariantHash;

// The rows every formula is tried on, in the database and in memory.
QList<Row> sampleRows()
{
    // Order matters: evaluates_data picks rows by index from 0, and the database tests expect the
    // same rows under IDs from 1. The starts sit on the edges of the window 1996-01-01 to
    // 2002-12-31: its first second, the last second of that first day, 30 seconds before its end,
    // the midnight just after it and the noon before it. Rows 3 and 4 hold the nulls.
    return {
        {{"Name", "Adam"}, {"Start", at(1996, 1, 1, 0, 0, 0)}, {"Length", 5.0}, {"TypeOfCall", "Internet"}},
        {{"Name", "adam"}, {"Start", at(1996, 1, 1, 23, 59, 59)}, {"Length", 0.0}, {"TypeOfCall", "Fax"}},
        {{"Name", "O'Brien \"Bob\""}, {"Start", at(2002, 12, 31, 23, 59, 30)}, {"Length", 61.0}, {"TypeOfCall", "Internet"}},
        {{"Name", "Zed"}, {"Start", at(2003, 1, 1, 0, 0, 0)}, {"Length", 12.0}, {"TypeOfCall", QVariant()}},
        {{"Name", QVariant()}, {"Start", at(1995, 12, 31, 12, 0, 0)}, {"Length", QVariant()}, {"TypeOfCall", "Business"}},
    };
}

// The affinity of each field of the database's OutBoundData, from its declared column types.
SelectionFormula::FieldAffinity affinitiesOf(const TestDatabase& db)
{
    // The types are read once, when this is called, so the table must already have its final
    // shape. The returned function carries its own copy of the hash and can outlive this call; a
    // field the table does not have gets Affinity::None.
    QHash<QString, SelectionFormula::Affinity> a;
    for (const QVariantMap& r : db.rows(QStringLiteral("SELECT name, type FROM pragma_table_info('OutBoundData')")))
        a.insert(r.value("name").toString(), SelectionFormula::affinityOf(r.value("type").toString()));
    return [a](const QString& field) { return a.value(field, SelectionFormula::Affinity::None); };
}

// The IDs the formula selects from OutBoundData, by its SQL and by evaluating each row as the
// database holds it.
struct Selected
{
    QList<int> bySql;
    QList<int> inMemory;
    // Empty when the database opened and the formula's SELECT ran. Callers check it before the
    // lists, since a failed query leaves bySql empty and would look like a formula that selects
    // nothing.
    QString error;
};

// Runs one formula both ways over the same stored rows. Both queries order by ID, so the two lists
// can be compared directly. Unlike sqlAgreesWithEvaluator, which evaluates the sample values as
// written in the code, this evaluates what the database gives back, so any conversion made on
// storing is part of the check.
Selected selectBoth(const TestDatabase& db, const SelectionFormula& f)
{
    Selected out;
    const SelectionFormula::Sql sql = f.toSql();
    // The connection name is fixed, so it has to be removed again before the function returns: the
    // next data row adds it anew.
    QSqlDatabase conn = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("formula-check"));
    conn.setDatabaseName(db.path());
    if (!conn.open()) {
        out.error = conn.lastError().text();
    } else {
        // Both queries live inside this block so that they are gone before the connection is
        // removed below.
        QSqlQuery s(conn);
        // The condition directly follows WHERE, so toSql() has to give something SQLite accepts
        // there for every valid formula.
        s.prepare(QStringLiteral("SELECT ID FROM OutBoundData WHERE ") + sql.condition + QStringLiteral(" ORDER BY ID"));
        // Values are bound by position, so their order in sql.values must be that of the
        // placeholders in the condition.
        for (const QVariant& v : sql.values)
            s.addBindValue(v);
        if (!s.exec())
            out.error = s.lastError().text();
        while (s.next())
            out.bySql.append(s.value(0).toInt());
        QSqlQuery all(conn);
        all.exec(QStringLiteral("SELECT * FROM OutBoundData ORDER BY ID"));
        while (all.next()) {
            const QSqlRecord r = all.record();
            // The evaluator asks for a field by name and gets the value with the type it was
            // stored as: a text kept in a REAL column arrives as a text, not as a number.
            if (f.matches([&](const QString& field) { return r.value(field); }))
                out.inMemory.append(r.value(QStringLiteral("ID")).toInt());
        }
    }
    // Qt wants no QSqlDatabase object left holding a connection when it is removed; letting go of
    // conn first avoids its warning that the connection is still in use.
    conn = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("formula-check"));
    return out;
}

} // namespace

// Qt Test pairs each slot with the one of the same name ending in _data and runs it once for each
// row added there. The slots share no state: those that need a database make their own, so they
// can run alone or in any order.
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
    void nestingIsBounded_data();
    void nestingIsBounded();
    void longChainsStayShallow_data();
    void longChainsStayShallow();
    void mixedKindsAgreeWithTheDatabase_data();
    void mixedKindsAgreeWithTheDatabase();
};

void TestFormula::evaluates_data()
{
    QTest::addColumn<QString>("formula");
    QTest::addColumn<int>("row"); // index into sampleRows()
    QTest::addColumn<bool>("selected");

    // A plain Date stands for the whole day. Row 2 starts at 23:59:30 on 2002-12-31 and still
    // meets <= Date(2002,12,31), while row 3, at midnight of 2003-01-01, is the first moment
    // outside.
    const QString window = QStringLiteral("{OutBoundData.Start} >= Date(1996,01,01) and {OutBoundData.Start} <= Date(2002,12,31)");
    QTest::newRow("window range: first second of the from-date") << window << 0 << true;
    QTest::newRow("window range: last call of the to-date is included") << window << 2 << true;
    QTest::newRow("window range: the day after") << window << 3 << false;
    QTest::newRow("window range: the day before") << window << 4 << false;
    // A DateTime is one moment, not a day: 00:00:00 on the last day lies before row 2's 23:59:30,
    // so the call is left out, where the plain Date above takes it in.
    QTest::newRow("date-time bound misses the to-date's calls")
        << "{OutBoundData.Start} <= DateTime(2002,12,31,00,00,00)" << 2 << false;
    QTest::newRow("date-time bound to the second") << "{OutBoundData.Start} <= DateTime(2002,12,31,23,59,30)" << 2 << true;
    QTest::newRow("= date is the whole day") << "{OutBoundData.Start} = Date(1996,1,1)" << 1 << true;
    QTest::newRow("<> date excludes the whole day") << "{OutBoundData.Start} <> Date(1996,1,1)" << 1 << false;
    // Row 1 starts at 23:59:59 on the day itself. Compared as a moment with midnight it would be
    // later; compared with the whole day it is not, so > has to begin at the next midnight.
    QTest::newRow("> date starts the next day") << "{OutBoundData.Start} > Date(1996,1,1)" << 1 << false;
    QTest::newRow("< date ends before the day") << "{OutBoundData.Start} < Date(1996,1,1)" << 0 << false;
    QTest::newRow("date on the left") << "Date(1996,1,1) = {OutBoundData.Start}" << 1 << true;
    // With the date on the left the operator has to be turned round, not just the sides swapped:
    // Date >= field means field <= Date, and must still take in the whole of the last day.
    QTest::newRow("date on the left, flipped") << "Date(2002,12,31) >= {OutBoundData.Start}" << 2 << true;
    QTest::newRow("keywords in any case, blanks anywhere")
        << "  {OutBoundData.Start}>=date ( 1996 , 1 , 1 )AND{OutBoundData.Start}<=DATE(2002,12,31)  " << 2 << true;
    QTest::newRow("table and field in any case") << "{outbounddata.start} >= Date(1996,1,1)" << 0 << true;
    QTest::newRow("text in single quotes") << "{OutBoundData.Name} = 'Adam'" << 0 << true;
    QTest::newRow("texts keep their case") << "{OutBoundData.Name} = 'Adam'" << 1 << false;
    // Raw string literals keep the formula readable as typed. Inside a text its own quote is
    // doubled, while the other kind of quote stands as it is; both spellings here give the name of
    // row 2.
    QTest::newRow("doubled quote in double quotes") << R"({OutBoundData.Name} = "O'Brien ""Bob""")" << 2 << true;
    QTest::newRow("doubled quote in single quotes") << R"({OutBoundData.Name} = 'O''Brien "Bob"')" << 2 << true;
    QTest::newRow("text order") << "{OutBoundData.Name} < 'B'" << 0 << true;
    QTest::newRow("number comparison") << "{OutBoundData.Length} > 60" << 2 << true;
    QTest::newRow("decimal number") << "{OutBoundData.Length} >= 4.5" << 0 << true;
    QTest::newRow("negative number") << "{OutBoundData.Length} > -1" << 1 << true;
    QTest::newRow("not binds tighter than and") << "not {OutBoundData.Length} > 60 and {OutBoundData.Name} = 'Zed'" << 3 << true;
    // Row 3 is Zed with length 12. Read as Zed or (Adam and > 100) it is selected; read from left
    // to right, (Zed or Adam) and > 100, it would not be. The next case forces that second reading
    // with parentheses and expects the opposite answer.
    QTest::newRow("and binds tighter than or") << "{OutBoundData.Name} = 'Zed' or {OutBoundData.Name} = 'Adam' and {OutBoundData.Length} > 100"
                                               << 3 << true;
    QTest::newRow("parentheses change it") << "({OutBoundData.Name} = 'Zed' or {OutBoundData.Name} = 'Adam') and {OutBoundData.Length} > 100"
                                           << 3 << false;
    QTest::newRow("field against field") << "{OutBoundData.Name} = {OutBoundData.Name}" << 0 << true;
    // Row 3 has no call type, and a comparison with null gives neither true nor false. That
    // unknown survives "not", so neither the condition nor its opposite selects the row; only an
    // "or" whose other side is true does. SQL follows the same rules, which lets the evaluator
    // agree with the database.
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
    // The hash is looked up by exact key, so the formula written in lower case finds its value
    // only because resolve gave the parser the schema's spelling.
    QCOMPARE(f.matches([&](const QString& field) { return r.value(field); }), selected);
}

// Positions count characters from 1. "{OutBoundData.Start}" takes 20, so in the first case Date
// begins at 25. A date or time that does not exist is reported at the word Date or DateTime, not
// at the part that is wrong.
void TestFormula::errors_data()
{
    QTest::addColumn<QString>("formula");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("says");

    QTest::newRow("invalid leap day") << "{OutBoundData.Start} >= Date(1997,02,29)" << 25 << "1997-02-29 is not a real calendar date";
    QTest::newRow("month 13") << "{OutBoundData.Start} >= Date(1996,13,1)" << 25 << "not a real calendar date";
    QTest::newRow("bad time") << "{OutBoundData.Start} >= DateTime(1996,1,1,24,0,0)" << 25 << "24:00:00 is not a real time";
    // The formula is 37 characters long; where something is missing at the end, the position is
    // the one just past it, 38 here. The same holds for the missing value at 24 and the open
    // parenthesis at 27.
    QTest::newRow("unclosed Date") << "{OutBoundData.Start} >= Date(1996,1,1" << 38 << "expected \")\"";
    // Points to the ")" at 36, where the third number should have been, not to the start of Date.
    QTest::newRow("too few parts") << "{OutBoundData.Start} >= Date(1996,1)" << 36 << "needs 3 whole numbers";
    QTest::newRow("fraction in Date") << "{OutBoundData.Start} >= Date(1996.5,1,1)" << 30 << "whole numbers";
    QTest::newRow("no parenthesis after Date") << "{OutBoundData.Start} >= Date 1996" << 30 << "expected \"(\" after Date";
    QTest::newRow("unknown field") << "{OutBoundData.Strat} >= Date(1996,1,1)" << 1 << "has no field \"Strat\"";
    QTest::newRow("other table") << "{OutBound.Name} = 'x'" << 1 << "reads the table OutBoundData";
    QTest::newRow("field without table") << "{Start} >= Date(1996,1,1)" << 1 << "must name a table and a field";
    QTest::newRow("unclosed field") << "{OutBoundData.Start >= 1" << 1 << "no closing \"}\"";
    // An unclosed text is reported where it was opened, at its first quote, since everything after
    // that belongs to the text.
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
    // Two constants of different kinds are refused when the formula is parsed, at the operator
    // between them. A field against a constant of another kind is allowed, and
    // mixedKindsAgreeWithTheDatabase covers what it then selects.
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
    // Only a part of the message is compared, so the wording around it can change without touching
    // the data rows.
    QVERIFY2(f.errorMessage().contains(says), qPrintable(f.errorMessage()));
    QCOMPARE(f.errorPosition(), position);
}

// No expected rows are given here: the test asks only that both ways agree. A mistake shared by
// both would pass here, so the expected answers come from evaluates_data and the mixed-kinds
// cases.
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
    // The formula serves as the row's name, so that a failure shows which one it was; the empty
    // formula needs a name of its own.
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
        // Rows go into a new database in list order and get IDs from 1, so the row at index i has
        // the ID i + 1.
        if (f.matches([&](const QString& field) { return rows.at(i).value(field); }))
            fromEvaluator.append(i + 1);
    }
    QCOMPARE(fromSql, fromEvaluator);
}

void TestFormula::valuesAreBoundNotSpliced()
{
    // The text holds a doubled quote and something that reads like SQL. It must come out as one
    // value, x' OR 1=1 --, with the condition holding neither that text nor a quote of any kind.
    // The two values follow the order of the comparisons in the formula.
    const SelectionFormula f =
        SelectionFormula::parse(QStringLiteral("{OutBoundData.Name} = 'x'' OR 1=1 --' and {OutBoundData.Start} >= Date(1996,1,1)"), resolve);
    QVERIFY(f.isValid());
    const SelectionFormula::Sql sql = f.toSql();
    QVERIFY2(!sql.condition.contains(QLatin1String("OR 1=1")), qPrintable(sql.condition));
    QVERIFY(!sql.condition.contains(QLatin1Char('\'')));
    QCOMPARE(sql.values.first().toString(), QStringLiteral("x' OR 1=1 --"));
    QCOMPARE(sql.values.at(1).toDouble(), at(1996, 1, 1));
}

// An invalid QVariant stands for a side without a bound. Both bounds are days that belong to the
// range, given as their midnight.
void TestFormula::rangeOfTheReportWindowsFormula_data()
{
    QTest::addColumn<QString>("formula");
    QTest::addColumn<QVariant>("from");
    QTest::addColumn<QVariant>("to");
    QTest::newRow("both") << "{OutBoundData.Start} >= Date(1996,01,01) and {OutBoundData.Start} <= Date(2002,12,31)"
                          << QVariant(at(1996, 1, 1)) << QVariant(at(2002, 12, 31));
    // > Date(1997,1,1) first allows 1997-01-02, which is later than 1996-01-01 and so wins as the
    // start; < Date(1999,1,1) last allows 1998-12-31.
    QTest::newRow("tightest of several") << "{OutBoundData.Start} >= Date(1996,1,1) and {OutBoundData.Start} > Date(1997,1,1) and "
                                            "{OutBoundData.Start} < Date(1999,1,1)"
                                         << QVariant(at(1997, 1, 2)) << QVariant(at(1998, 12, 31));
    QTest::newRow("from only, other conditions beside") << "{OutBoundData.Name} = 'x' and {OutBoundData.Start} >= Date(1996,1,1)"
                                                        << QVariant(at(1996, 1, 1)) << QVariant();
    // With "or", a row can be selected by its name alone whatever its start, so no bound holds for
    // the whole selection.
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
    // Whether a bound exists is checked first; the values below are compared only where there is
    // one, and a missing bound has already failed here.
    QCOMPARE(r.from.has_value(), from.isValid());
    QCOMPARE(r.to.has_value(), to.isValid());
    if (r.from)
        QCOMPARE(r.from->value, from.toDouble());
    if (r.to)
        QCOMPARE(r.to->value, to.toDouble());
}

// A date box can hold thousands of "(" or "not": the parser refuses past its depth, at the
// place it went too deep, instead of running out of stack.
void TestFormula::nestingIsBounded_data()
{
    QTest::addColumn<QString>("formula");
    QTest::addColumn<int>("position"); // 0: valid

    const QString cond = QStringLiteral("{OutBoundData.Length} > 1");
    // The error position is that of the first "(" or "not" beyond 100 levels. Each "(" is one
    // character, so the 101st stands at 101. "not " takes four, so its 101st begins at 100 * 4 + 1
    // = 401.
    const auto parens = [&](int n) { return QString(n, QLatin1Char('(')) + cond + QString(n, QLatin1Char(')')); };
    const auto nots = [&](int n) { return QStringLiteral("not ").repeated(n) + cond; };
    QTest::newRow("100 parentheses") << parens(100) << 0;
    QTest::newRow("101 parentheses") << parens(101) << 101;
    // None of these is ever closed, yet the depth is what gets reported: the parser has to stop at
    // 101 before it can reach the end and miss a ")".
    QTest::newRow("5000 open parentheses") << QString(5000, QLatin1Char('(')) + cond << 101;
    QTest::newRow("100 nots") << nots(100) << 0;
    QTest::newRow("101 nots") << nots(101) << 401;
    QTest::newRow("50000 nots") << nots(50000) << 401;
    // Both kinds count towards one depth. Each "not (" adds two levels in five characters, so 50
    // of them reach 100 levels in 250 characters and the next "not" is at 251.
    QTest::newRow("not and ( together") << QStringLiteral("not (").repeated(3000) + cond << 251;
    QTest::newRow("after a closed group the depth is back") << parens(100) + QStringLiteral(" and ") + parens(100) << 0;
    // Side by side, nots do not nest: 300 of them in a row of conditions is no deeper than two.
    QStringList sideBySide(150, nots(2));
    QTest::newRow("300 nots side by side") << sideBySide.join(QStringLiteral(" and ")) << 0;
    QTest::newRow("300 nots side by side, with or") << sideBySide.join(QStringLiteral(" or ")) << 0;
}

void TestFormula::nestingIsBounded()
{
    QFETCH(QString, formula);
    QFETCH(int, position);
    const SelectionFormula f = SelectionFormula::parse(formula, resolve);
    // 0 can mean "valid" because positions start at 1.
    if (position == 0) {
        QVERIFY2(f.isValid(), qPrintable(f.errorMessage()));
        // Every valid case is an even count of "not" around Length > 1.
        QVERIFY(f.matches([](const QString&) { return QVariant(5.0); }));
        // A length of 0 must fail the condition, which shows that the nested formula is really
        // evaluated and not just taken as true. The field name can be ignored, as every case reads
        // Length only.
        QVERIFY(!f.matches([](const QString&) { return QVariant(0.0); }));
        return;
    }
    QVERIFY(!f.isValid());
    QCOMPARE(f.errorMessage(), QStringLiteral("the formula nests \"(\" and \"not\" more than 100 deep here"));
    QCOMPARE(f.errorPosition(), position);
}

// Thousands of conditions joined by "and" or "or" are not nesting: they parse, evaluate and run
// in the database, which refuses expressions nested 1000 deep.
void TestFormula::longChainsStayShallow_data()
{
    // Lengths by ID are 5, 0, 61, 12 and null. With "and" only 61 is above 60 as well as above -1;
    // with "or" each of the four numbers equals one of the constants. The null is selected by
    // neither.
    QTest::addColumn<QString>("join");
    QTest::addColumn<QList<int>>("expected");
    QTest::newRow("and") << "and" << QList<int>{3};
    QTest::newRow("or") << "or" << QList<int>{1, 2, 3, 4};
}

void TestFormula::longChainsStayShallow()
{
    QFETCH(QString, join);
    QFETCH(QList<int>, expected);
    TestDatabase db;
    QVERIFY(db.isValid());
    for (const Row& r : sampleRows())
        QVERIFY(db.exec(QStringLiteral("INSERT INTO OutBoundData (Name, Length) VALUES (?, ?)"), {r.value("Name"), r.value("Length")}));
    // "and": every length above -1, and one above 60; "or": any length from 0 to 4999.
    QStringList parts;
    // The one condition that differs stands in the middle of the chain, so a result of just ID 3
    // needs the conditions deep inside it to count, not only those at its ends.
    for (int i = 0; i < 5000; ++i)
        parts.append(join == QLatin1String("and") ? QStringLiteral("{OutBoundData.Length} > %1").arg(i == 2500 ? 60 : -1)
                                                  : QStringLiteral("{OutBoundData.Length} = %1").arg(i));
    const SelectionFormula f = SelectionFormula::parse(parts.join(QLatin1Char(' ') + join + QLatin1Char(' ')), resolve);
    QVERIFY2(f.isValid(), qPrintable(f.errorMessage()));
    const Selected s = selectBoth(db, f);
    QVERIFY2(s.error.isEmpty(), qPrintable(s.error));
    QCOMPARE(s.bySql, expected);
    QCOMPARE(s.inMemory, expected);
    // A field named 5000 times is listed once.
    QCOMPARE(f.fields(), QStringList{"Length"});
}

// A field compared with a constant of another kind: one rule, SQLite's column affinity, in the
// SQL and in memory, each checked against what the rows should give.
void TestFormula::mixedKindsAgreeWithTheDatabase_data()
{
    QTest::addColumn<QString>("formula");
    QTest::addColumn<QList<int>>("expected");

    // Rows (ID: Name | Length (a REAL column) | LocalCall (no type, as in older files)):
    // 1: "5" | 5 | '5'    2: "10" | 10 | 10.0    3: "Adam" | 'abc' | null    4: "0" | 0.5 | '0.10'
    // 5: "1.50" | 1.5 | x'00'    6: U+FF5E | null | null    7: U+1F600 | null | null
    QTest::newRow("Length = '5': a number in a text, for a numeric field") << "{OutBoundData.Length} = '5'" << QList<int>{1};
    QTest::newRow("Length = '5.0'") << "{OutBoundData.Length} = '5.0'" << QList<int>{1};
    // Blanks around a number and an exponent are accepted when a text is turned into a number, so
    // ' 1e1 ' is 10 and finds row 2.
    QTest::newRow("Length = ' 1e1 '") << "{OutBoundData.Length} = ' 1e1 '" << QList<int>{2};
    // The constant becomes the number 1. Lengths 5, 10 and 1.5 are above it and 0.5 is not; row 3
    // holds the text 'abc', and SQLite orders any text after any number.
    QTest::newRow("Length > '1': a text kept in the column is above every number")
        << "{OutBoundData.Length} > '1'" << QList<int>{1, 2, 3, 5};
    QTest::newRow("Length = 'abc': a text that is no number stays a text") << "{OutBoundData.Length} = 'abc'" << QList<int>{3};
    QTest::newRow("Length < 'abc'") << "{OutBoundData.Length} < 'abc'" << QList<int>{1, 2, 4, 5};
    QTest::newRow("Length = '5 minutes'") << "{OutBoundData.Length} = '5 minutes'" << QList<int>{};
    // The constant becomes the text "1" and the comparison goes character by character: "10" and
    // "1.50" begin with it and are longer, so they come after it, and "0" comes before it.
    QTest::newRow("Name > 1: a number is its text for a text field") << "{OutBoundData.Name} > 1" << QList<int>{1, 2, 3, 5, 6, 7};
    // The constant has to keep its spelling in the formula. Turned into a number and back it would
    // be "1.5" and miss the name "1.50".
    QTest::newRow("Name = 1.50: as written") << "{OutBoundData.Name} = 1.50" << QList<int>{5};
    QTest::newRow("Name = 10") << "{OutBoundData.Name} = 10" << QList<int>{2};
    // As text the constant is "-1", and "-" sorts before the digits and letters, so no name comes
    // before it.
    QTest::newRow("Name < -1") << "{OutBoundData.Name} < -1" << QList<int>{};
    QTest::newRow("Name >= a date: texts above numbers") << "{OutBoundData.Name} >= Date(1996,1,1)" << QList<int>{1, 2, 3, 4, 5, 6, 7};
    QTest::newRow("Name = a date") << "{OutBoundData.Name} = Date(1996,1,1)" << QList<int>{};
    // Names 6 and 7 tell two orders apart. By code point U+1F600 is above U+FF5E, but as UTF-16 it
    // begins with 0xD83D, which is below 0xFF5E. SQLite compares the UTF-8 bytes, which gives code
    // point order, so the evaluator cannot rely on comparing UTF-16 units.
    QTest::newRow("texts by code point") << QStringLiteral("{OutBoundData.Name} > '\uFF5E'") << QList<int>{7};
    // Without a column type nothing is converted: the text '5' in row 1 is not the number 5, while
    // the next case, written as a text, finds it.
    QTest::newRow("untyped LocalCall = 5: kinds differ") << "{OutBoundData.LocalCall} = 5" << QList<int>{};
    QTest::newRow("untyped LocalCall = '5'") << "{OutBoundData.LocalCall} = '5'" << QList<int>{1};
    QTest::newRow("untyped LocalCall > 1: texts and binary above numbers") << "{OutBoundData.LocalCall} > 1" << QList<int>{1, 2, 4, 5};
    QTest::newRow("untyped LocalCall < 'zzz': binary above texts") << "{OutBoundData.LocalCall} < 'zzz'" << QList<int>{1, 2, 4};
    // Two fields are expected to be compared as they are stored: the name "5" does not equal the
    // length 5.0 in row 1, though the next case matches the text '5' in both fields.
    QTest::newRow("field = field of another kind") << "{OutBoundData.Name} = {OutBoundData.Length}" << QList<int>{};
    QTest::newRow("text field = untyped field") << "{OutBoundData.Name} = {OutBoundData.LocalCall}" << QList<int>{1};
    QTest::newRow("constant on the left") << "'5' = {OutBoundData.Length}" << QList<int>{1};
    // Rows 6 and 7 have no length, so "not" leaves them out too; row 3's 'abc' is a real value
    // that differs from 5 and is selected.
    QTest::newRow("under not") << "not ({OutBoundData.Length} = '5')" << QList<int>{2, 3, 4, 5};
}

void TestFormula::mixedKindsAgreeWithTheDatabase()
{
    QFETCH(QString, formula);
    QFETCH(QList<int>, expected);
    TestDatabase db;
    QVERIFY(db.isValid());
    // The log as files made before the money type hold it: LocalCall without a type of its own.
    QVERIFY(db.exec(QStringLiteral("DROP TABLE OutBoundData")));
    QVERIFY(db.exec(QStringLiteral(
        "CREATE TABLE \"OutBoundData\" (\"ID\" INTEGER PRIMARY KEY, \"Name\" TEXT, \"Start\" REAL, "
        "\"Finish\" REAL, \"Length\" REAL, \"TypeOfCall\" TEXT, \"StartTime\" TEXT, \"FinishTime\" TEXT, "
        "\"LocalCall\")")));
    // Values in the order Name, Length, LocalCall of the INSERT below. The list order gives the
    // IDs 1 to 7 that the expected lists use, so a new row belongs at the end.
    const QVariantList rows[] = {
        {"5", 5.0, "5"},
        {"10", 10, 10.0},
        {"Adam", "abc", QVariant()},
        {"0", 0.5, "0.10"},
        {"1.50", 1.5, QByteArray(1, '\0')},
        {QStringLiteral("\uFF5E"), QVariant(), QVariant()},
        {QString::fromUcs4(U"\U0001F600"), QVariant(), QVariant()},
    };
    for (const QVariantList& r : rows)
        QVERIFY(db.exec(QStringLiteral("INSERT INTO OutBoundData (Name, Length, LocalCall) VALUES (?, ?, ?)"), r));
    // Makes sure row 3 is what the cases assume: SQLite keeps a text it cannot read as a number
    // unchanged, even in a REAL column. Without that the 'abc' cases would check something else.
    QCOMPARE(db.scalar(QStringLiteral("SELECT typeof(Length) FROM OutBoundData WHERE ID = 3")).toString(), QStringLiteral("text"));

    // The affinities must be read after the table was made anew, or LocalCall would be judged by
    // the type it had in the dropped table.
    const SelectionFormula f = SelectionFormula::parse(formula, resolve, affinitiesOf(db));
    QVERIFY2(f.isValid(), qPrintable(f.errorMessage()));
    const Selected s = selectBoth(db, f);
    QVERIFY2(s.error.isEmpty(), qPrintable(s.error));
    // Each way is compared with the expected list rather than with the other, so that a mistake
    // they share shows up as well.
    QCOMPARE(s.bySql, expected);
    QCOMPARE(s.inMemory, expected);
}

TALLICOR_TEST_MAIN_CORE(TestFormula)
#include "test_formula.moc"
