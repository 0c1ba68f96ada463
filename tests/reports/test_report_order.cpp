// A report ordered first by a text (by name, by call type) reads its first rows group by group,
// with only the few texts put in the user's order: those rows must be exactly the first rows of
// the whole order, whatever the groups' sizes, their case and accents, a missing or an empty
// text, a descending order or a selection that leaves groups out.
#include "ReportFixture.h"
#include "reports/ReportData.h"
#include "reports/ReportTemplate.h"
#include "support/TestMain.h"

using namespace reportfixture;
using namespace tallicor::reports;

namespace {

// Every field of the first `limit` rows (all when negative), one text a row.
QStringList firstRows(const ReportData& data, qint64 limit, QString* error)
{
    ReportRows rows;
    QStringList out;
    if (!data.select(0, &rows, error, limit))
        return {QStringLiteral("failed: ") + *error};
    while (rows.next() && (limit < 0 || out.size() < limit)) {
        QStringList fields;
        for (int i = 0; i < data.fieldCount(); ++i)
            fields.append(rows.type(i) == SQLITE_NULL ? QStringLiteral("<null>") : rows.value(i).toString());
        out.append(fields.join(QLatin1Char('|')));
    }
    if (rows.failed())
        *error = rows.errorText();
    return out;
}

} // namespace

class TestReportOrder : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_db.isValid());
        QVERIFY(fillSmallLog(m_db));
        QVERIFY(fillTrickyLog(m_db));
        // Groups of every size: one large, several of one or two calls, names alike but for
        // case and accents, and calls outside the narrower range below.
        const QList<std::pair<QVariant, int>> groups = {
            {QStringLiteral("Ann"), 3}, {QStringLiteral("ann"), 2}, {QStringLiteral("ANN"), 1}, {QVariant(), 2},
            {QString(QLatin1String("")), 2}, {QString::fromUtf8("Ánn"), 2}, {QStringLiteral("Bob"), 1},
            {QString::fromUtf8("Zoë"), 70}, {QStringLiteral("zoe"), 3}, {QStringLiteral("Carl"), 25},
        };
        double start = at(1998, 1, 1, 9);
        int n = 0;
        for (const auto& [name, count] : groups) {
            for (int i = 0; i < count; ++i, ++n) {
                start += 0.37;
                const QString type = QStringLiteral("Type %1").arg(n % 7 == 0 ? QStringLiteral("a") : QStringLiteral("B"));
                QVERIFY(addCall(m_db, name, start, start + 0.01, 14.0, n % 11 == 0 ? QVariant() : QVariant(type), 0.5));
            }
        }
    }

    void firstRowsAreThoseOfTheWholeOrder_data()
    {
        QTest::addColumn<QString>("order");
        QTest::addColumn<QString>("formula");
        const QString narrow = QStringLiteral("{OutBoundData.Start} >= Date(1998,01,20) and {OutBoundData.Start} <= Date(1999,03,05)");
        QTest::newRow("by name") << "sort: Name, Start\ngroup: Name" << windowFormula();
        QTest::newRow("by name, latest first") << "sort: Name, Start desc\ngroup: Name" << windowFormula();
        QTest::newRow("by name descending") << "sort: Name desc, Start\ngroup: Name" << windowFormula();
        QTest::newRow("by call type") << "sort: TypeOfCall, Start\ngroup: TypeOfCall" << windowFormula();
        QTest::newRow("by name, narrower dates") << "sort: Name, Start\ngroup: Name" << narrow;
        QTest::newRow("by call type, every date") << "sort: TypeOfCall, Start\ngroup: TypeOfCall" << QString();
        QTest::newRow("grouped by type, sorted by name") << "sort: Name\ngroup: TypeOfCall" << windowFormula();
    }
    void firstRowsAreThoseOfTheWholeOrder()
    {
        QFETCH(QString, order);
        QFETCH(QString, formula);
        const QString text = QStringLiteral("report: Order\ndates: Start\n") + order
            + QStringLiteral("\ncolumn: Start | Started | 16 | datetime\ncolumn: Name | Name | 20 | text\n"
                             "column: TypeOfCall | Type | 10 | text\n");
        ReportTemplate t;
        QString error;
        QVERIFY2(ReportTemplate::parse(text, QStringLiteral("order.rpt"), &t, &error), qPrintable(error));
        ReportData data;
        ReportFailure failure;
        QVERIFY2(data.open(m_db.path(), t, formula, &failure), qPrintable(failure.text));
        const QStringList all = firstRows(data, -1, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(all.size() > 40);
        // Limits within the first group, at and across group boundaries, over many groups, and
        // past the end.
        for (const qint64 limit : {1, 2, 3, 5, 6, 9, 12, 40, 75, 110, 1000}) {
            const QStringList first = firstRows(data, limit, &error);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QCOMPARE(first, all.mid(0, limit));
        }
    }

private:
    TestDatabase m_db;
};

TALLICOR_TEST_MAIN(TestReportOrder)
#include "test_report_order.moc"
