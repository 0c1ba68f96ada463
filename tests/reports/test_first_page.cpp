// A report's first page before its rows are sorted: read group by group through the report
// indexes where they serve, it holds exactly the rows, in exactly the order, and lays out to
// exactly the lines of the sorted report's first page, with the indexes and without them.
#include "ReportFixture.h"
#include "db/RowReader.h"
#include "reports/ReportData.h"
#include "reports/ReportDocument.h"
#include "reports/ReportTemplate.h"
#include "support/TestMain.h"

#include <QTemporaryDir>
#include <memory>

using namespace reportfixture;
using namespace tallicor::reports;

namespace {

const QStringList kReportIndexes = {QStringLiteral("OutBoundData by Name and Start"),
                                    QStringLiteral("OutBoundData by TypeOfCall and Start")};

// Texts that sort as one but are stored apart, texts the collation alone does not tell apart,
// texts that differ only in case, a missing and
// an empty name, a name stored as bytes and one that is no valid UTF-8, each with calls spread
// among the others' so that merged groups must interleave by start. Call types alike too.
bool fillAlikeLog(const TestDatabase& db)
{
    const QString composed = QString::fromUtf8("Rémy");
    const QString decomposed = QStringLiteral("Re") + QChar(0x0301) + QStringLiteral("my");
    const QVariantList names = {composed, decomposed, QStringLiteral("bob"), QStringLiteral("Bob"), QVariant(),
                                QString(QLatin1String("")), QByteArray("Bob"), QStringLiteral("Zed"), QStringLiteral("adam"),
                                QString::fromUtf8("Émile"), QStringLiteral("Ann"),
                                // Sorted alike by the collation (its ignorable characters), told apart after.
                                QStringLiteral("Ann") + QChar(0x200B), QStringLiteral("An") + QChar(0x00AD) + QStringLiteral("n")};
    const QVariantList types = {QStringLiteral("Fax"), QStringLiteral("fax"), QString(QLatin1String("")), QVariant(),
                                QStringLiteral("Internet"), QStringLiteral("Fa") + QChar(0x0301) + QStringLiteral("x")};
    bool ok = db.exec(QStringLiteral("UPDATE System SET \"Registered Name\" = ?"), {QString::fromLatin1(kOwner)});
    for (int i = 0; i < 230 && ok; ++i) {
        // Some calls start at the same moment, so that their order falls to their number.
        const double start = at(1998, 1, 1, 8) + (i / 3) * 0.37;
        ok = addCall(db, names.at((i * 7) % names.size()), start, start + 4.0 / 1440, 4.0, types.at((i * 5) % types.size()),
                     i % 4 ? QVariant(0.1 * (i % 9)) : QVariant(QStringLiteral("0.10")));
    }
    // A text whose bytes are no UTF-8, for a name and a call type.
    ok = ok && db.exec(QStringLiteral("INSERT INTO OutBoundData (Name, Start, Finish, Length, TypeOfCall, LocalCall) "
                                      "VALUES (CAST(X'42FF6F62' AS TEXT), ?, ?, 2, CAST(X'46FF' AS TEXT), 1)"),
                       {at(1998, 3, 1, 9), at(1998, 3, 1, 9, 2)});
    return ok;
}

// The first group has no calls in the window's dates: its rows are passed over.
bool fillOutsideFirst(const TestDatabase& db)
{
    bool ok = addManyCalls(db, 400, at(1999, 1, 1), 0.2, 5, 3);
    for (int i = 0; i < 20 && ok; ++i)
        ok = addCall(db, "Aaron", at(1995, 6, 1) + i, at(1995, 6, 1) + i + 0.01, 3.0, "Type 0", 0.3);
    for (int i = 0; i < 20 && ok; ++i)
        ok = addCall(db, "AAA", at(2004, 6, 1) + i, at(2004, 6, 1) + i + 0.01, 3.0, "Type 0", 0.3);
    return ok;
}

using Fill = bool (*)(const TestDatabase&);

bool fillMany(const TestDatabase& db)
{
    return addManyCalls(db, 600, at(1999, 1, 1), 0.3, 7);
}

QString linesText(const PageLines& lines)
{
    QStringList out;
    for (const ReportLine& l : lines) {
        QStringList cells;
        for (const LineCell& c : l.cells)
            cells.append(QStringLiteral("%1+%2:%3").arg(c.x).arg(c.width).arg(c.text));
        out.append(QString::number(int(l.kind)) + QLatin1Char(' ') + cells.join(QLatin1Char('|')));
    }
    return out.join(QLatin1Char('\n'));
}

// Each row's values with their stored types, as one text.
QString rowsText(ReportRows& rows, int fields)
{
    QStringList out;
    while (rows.next()) {
        QStringList row;
        for (int i = 0; i < fields; ++i) {
            const QVariant v = rows.value(i);
            row.append(QStringLiteral("%1:%2").arg(rows.type(i)).arg(v.typeId() == QMetaType::QByteArray
                                                                           ? QString::fromLatin1(v.toByteArray().toHex())
                                                                           : v.toString()));
        }
        out.append(row.join(QLatin1Char('|')));
    }
    if (rows.failed())
        out.append(QStringLiteral("failed: ") + rows.errorText());
    return out.join(QLatin1Char('\n'));
}

std::unique_ptr<ReportDocument> openDocument(const QString& database, const QString& templatePath, const QString& formula,
                                             QString* error)
{
    ReportTemplate t;
    if (!ReportTemplate::load(templatePath, &t, error))
        return nullptr;
    auto data = std::make_unique<ReportData>();
    ReportFailure failure;
    if (!data->open(database, t, formula, &failure)) {
        *error = failure.text;
        return nullptr;
    }
    PageContext context{QString::fromLatin1(kOwner), QStringLiteral("2003-01-15 10:30"), data->rangeText()};
    return std::make_unique<ReportDocument>(std::move(t), std::move(data), context);
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

class TestFirstPage : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_templates;

private slots:
    void initTestCase()
    {
        QVERIFY(m_templates.isValid());
        // Sorted by name and start with no groups; and by call type, grouped the same way, for
        // a page of a few lines only.
        QVERIFY(writeFile(m_templates.filePath(QStringLiteral("name start.rpt")),
                          "report: Name Start\nsort: Name, Start\ncolumn: Name | Name | 20 | text\n"
                          "column: Start | Started | 19 | datetime\ncolumn: LocalCall | Cost | 8 | number 2\n"
                          "totals: LocalCall\n"));
        QVERIFY(writeFile(m_templates.filePath(QStringLiteral("short pages.rpt")),
                          "report: Short\npage: A4 landscape\nsort: TypeOfCall, Start\ngroup: TypeOfCall\n"
                          "column: Start | Started | 19 | datetime\ncolumn: Name | Name | 20 | text\n"
                          "group footer: {calls} of {group}\n"));
    }

    void sameAsTheSortedReport_data()
    {
        QTest::addColumn<QString>("templ");
        QTest::addColumn<void*>("fill");
        QTest::addColumn<QString>("formula");
        QTest::addColumn<bool>("seeks"); // read by the indexes where they are there

        const QString window = windowFormula();
        const QString onName = QStringLiteral("{OutBoundData.Start} >= Date(1996,01,01) and {OutBoundData.Name} <> 'Contact 0'");
        const QString onOther = QStringLiteral("{OutBoundData.Length} > 2");
        const QString byName = bundledTemplate(QStringLiteral("All by Name.rpt"));
        const QString byType = bundledTemplate(QStringLiteral("All by Call Type.rpt"));
        const QString nameStart = m_templates.filePath(QStringLiteral("name start.rpt"));
        const QString shortPages = m_templates.filePath(QStringLiteral("short pages.rpt"));
        const auto f = [](Fill fill) { return reinterpret_cast<void*>(fill); };
        QTest::newRow("by name, small log") << byName << f(fillSmallLog) << window << true;
        QTest::newRow("by call type, small log") << byType << f(fillSmallLog) << window << true;
        QTest::newRow("by name, tricky log") << byName << f(fillTrickyLog) << window << true;
        QTest::newRow("by call type, tricky log") << byType << f(fillTrickyLog) << window << true;
        QTest::newRow("by name, texts alike") << byName << f(fillAlikeLog) << window << true;
        QTest::newRow("by call type, texts alike") << byType << f(fillAlikeLog) << window << true;
        QTest::newRow("name and start, texts alike") << nameStart << f(fillAlikeLog) << QString() << true;
        QTest::newRow("short pages, texts alike") << shortPages << f(fillAlikeLog) << window << true;
        QTest::newRow("by name, long groups") << byName << f(fillMany) << window << true;
        QTest::newRow("by name, a formula on the name") << byName << f(fillMany) << onName << true;
        QTest::newRow("by name, first groups outside the dates") << byName << f(fillOutsideFirst) << window << true;
        QTest::newRow("by call type, first groups outside the dates") << byType << f(fillOutsideFirst) << window << true;
        QTest::newRow("by name, no calls in the dates")
            << byName << f(fillOutsideFirst) << QStringLiteral("{OutBoundData.Start} >= Date(2010,01,01)") << true;
        QTest::newRow("by name, an empty log") << byName << f([](const TestDatabase&) { return true; }) << window << true;
        // A formula on another field could pass over most calls of each group: sorted instead.
        QTest::newRow("by name, a formula on the length") << byName << f(fillMany) << onOther << false;
        QTest::newRow("by date") << bundledTemplate(QStringLiteral("All by Date.rpt")) << f(fillAlikeLog) << window << false;
        QTest::newRow("by month") << bundledTemplate(QStringLiteral("All by Month.rpt")) << f(fillMany) << window << false;
        QTest::newRow("every call") << bundledTemplate(QStringLiteral("ocxmdb.rpt")) << f(fillSmallLog) << window << false;
    }

    void sameAsTheSortedReport()
    {
        QFETCH(QString, templ);
        QFETCH(void*, fill);
        QFETCH(QString, formula);
        QFETCH(bool, seeks);
        TestDatabase indexed;
        QVERIFY(indexed.exec(QStringLiteral("UPDATE System SET \"Registered Name\" = ?"), {QString::fromLatin1(kOwner)}));
        QVERIFY(reinterpret_cast<Fill>(fill)(indexed));
        // The same file without the report indexes.
        QTemporaryDir plainDir;
        const QString plain = plainDir.filePath(QStringLiteral("Modem Calls.mdb"));
        QVERIFY(indexed.exec(QStringLiteral("VACUUM INTO ?"), {plain}));
        {
            const QString connection = QStringLiteral("drop");
            QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            c.setDatabaseName(plain);
            QVERIFY(c.open());
            for (const QString& index : kReportIndexes)
                QVERIFY(QSqlQuery(c).exec(QStringLiteral("DROP INDEX \"%1\"").arg(index)));
            c.close();
            c = QSqlDatabase();
            QSqlDatabase::removeDatabase(connection);
        }

        QString error;
        std::unique_ptr<ReportDocument> fast = openDocument(indexed.path(), templ, formula, &error);
        QVERIFY2(fast, qPrintable(error));
        std::unique_ptr<ReportDocument> unindexed = openDocument(plain, templ, formula, &error);
        QVERIFY2(unindexed, qPrintable(error));
        std::unique_ptr<ReportDocument> sorted = openDocument(indexed.path(), templ, formula, &error);
        QVERIFY2(sorted, qPrintable(error));
        // A call logged once the report is open is not in it, though it would come first.
        QVERIFY(addCall(indexed, " a", at(1999, 1, 1), at(1999, 1, 1, 0, 1), 1.0, " a", 0.1));
        ReportFailure failure;
        QVERIFY2(sorted->keepRowsInOrder(&failure), qPrintable(failure.text));

        // The rows themselves, at lengths short of a group, across groups and past the end.
        const int fields = fast->data().fieldCount();
        for (const qint64 limit : {qint64(1), qint64(5), qint64(37), qint64(10000)}) {
            ReportRows a, b, c;
            QVERIFY(fast->data().select(0, &a, &error, limit));
            QCOMPARE(fast->data().firstRowsReadByIndex(), seeks);
            QVERIFY(unindexed->data().select(0, &b, &error, limit));
            QVERIFY(!unindexed->data().firstRowsReadByIndex());
            QVERIFY(sorted->data().select(0, &c, &error, limit));
            const QString expected = rowsText(c, fields);
            QCOMPARE(rowsText(a, fields), expected);
            QCOMPARE(rowsText(b, fields), expected);
        }
        // Only a page's fields, in the order asked for.
        {
            ReportRows a, c;
            QVERIFY(fast->data().select(0, &a, &error, 40, {fields - 1, 0}));
            QVERIFY(sorted->data().select(0, &c, &error, 40, {fields - 1, 0}));
            QCOMPARE(rowsText(a, 2), rowsText(c, 2));
        }

        // The page as the preview shows it first, before any sorting, and as laid out from the
        // sorted rows.
        PageLines first, withoutIndexes, fromSorted;
        QVERIFY2(fast->page(0, &first, &error), qPrintable(error));
        QCOMPARE(fast->data().firstRowsReadByIndex(), seeks);
        QVERIFY2(unindexed->page(0, &withoutIndexes, &error), qPrintable(error));
        QVERIFY2(sorted->page(0, &fromSorted, &error), qPrintable(error));
        QVERIFY(!first.isEmpty());
        QCOMPARE(linesText(first), linesText(fromSorted));
        QCOMPARE(linesText(withoutIndexes), linesText(fromSorted));
    }
};

TALLICOR_TEST_MAIN_CORE(TestFirstPage)
#include "test_first_page.moc"
