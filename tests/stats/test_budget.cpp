// The monthly budget: the warnings at 80% and 100% given once each in a month, right after the
// call that crossed them is logged (calls logged by the call record writer with a fake clock),
// and the month so far with its forecast.
#include "db/DataSource.h"
#include "db/Money.h"
#include "db/Schema.h"
#include "db/Values.h"
#include "monitor/CallWriter.h"
#include "monitor/MonitorFakes.h"
#include "stats/Budget.h"
#include "support/TestDatabase.h"
#include "support/TestMain.h"

#include <memory>

using namespace tallicor;
using namespace tallicor::stats;

namespace {

qint64 units(const char* amount)
{
    return *typedUnits(QString::fromLatin1(amount), QLocale::c());
}

// The main window's writer and sources over a fresh database, its logged calls watched.
struct Rig
{
    TestDatabase db;
    CallState state;
    test::FakeClock clock;
    DataSource callMaster, calldata;
    std::unique_ptr<CallWriter> writer;
    std::unique_ptr<BudgetWatch> watch;
    QStringList told;

    bool open()
    {
        // A call to Ann costs 20.00, whatever its length.
        if (!db.addContact(QStringLiteral("Ann"), QStringLiteral("20.00"), 0))
            return false;
        if (!test::openWriterSources(callMaster, calldata))
            return false;
        writer = std::make_unique<CallWriter>(state, &callMaster, &calldata, clock);
        restart();
        return true;
    }

    // As after the program started again: nothing of the warnings is held in memory.
    void restart()
    {
        watch = std::make_unique<BudgetWatch>(db.path());
        watch->setNotify([this](const QString&, const QString& m) { told.append(m); });
        writer->setLogged([this](const FinishedCall& c) { watch->callLogged(c.start); });
    }

    // A five-minute call to Ann starting at start; returns what was told after it was logged.
    QStringList call(const QDateTime& start)
    {
        told.clear();
        state.CallStart = toDateDouble(start);
        state.InCall = VbTrue;
        clock.set(start.addSecs(300));
        writer->writeCall([] { return CallChoice { QStringLiteral("Ann"), QStringLiteral("Fax") }; });
        return told;
    }
};

QDateTime on(int month, int day, int h = 10, int m = 0)
{
    return QDateTime(QDate(2026, month, day), QTime(h, m));
}

} // namespace

class TestBudget : public QObject
{
    Q_OBJECT
private slots:
    void warnsOnceAt80AndOnceAt100InEachMonth()
    {
        Rig r;
        QVERIFY(r.open());
        QString error;
        QVERIFY2(storeBudget(r.db.path(), units("100"), &error), qPrintable(error));

        QCOMPARE(r.call(on(3, 2)), QStringList()); // 20.00
        QCOMPARE(r.call(on(3, 3)), QStringList()); // 40.00
        QCOMPARE(r.call(on(3, 4)), QStringList()); // 60.00
        const QStringList at80 = r.call(on(3, 5)); // 80.00
        QCOMPARE(at80.size(), 1);
        QVERIFY2(at80.first().contains(QStringLiteral("March 2026")) && at80.first().contains(QStringLiteral("80.00"))
                && at80.first().contains(QStringLiteral("80%")),
            qPrintable(at80.first()));
        QCOMPARE(r.call(on(3, 6, 9)),
            QStringList { "The calls of March 2026 have cost 100.00: the monthly budget of 100.00 is used up." });
        QCOMPARE(r.call(on(3, 7)), QStringList()); // 120.00: told already

        // Started again in the same month: what was told is kept in the database.
        r.restart();
        QCOMPARE(r.call(on(3, 8)), QStringList());

        // A new month starts again from nothing.
        QCOMPARE(r.call(on(4, 1, 0, 0)), QStringList());
        QCOMPARE(r.call(on(4, 2)), QStringList());
        QCOMPARE(r.call(on(4, 3)), QStringList());
        QCOMPARE(r.call(on(4, 4)).size(), 1);

        // A call of March logged late (it started in March) tells nothing of a month gone by.
        QCOMPARE(r.call(on(3, 31, 23, 58)), QStringList());
    }

    // The first warning says the share the month has reached, not the level it passed.
    void theFirstWarningSaysTheTrueShare()
    {
        Rig r;
        QVERIFY(r.open());
        QString error;
        QVERIFY(storeBudget(r.db.path(), units("94"), &error));
        QCOMPARE(r.call(on(3, 2)), QStringList()); // 20.00: 21%
        QCOMPARE(r.call(on(3, 3)), QStringList()); // 40.00: 42%
        QCOMPARE(r.call(on(3, 4)), QStringList()); // 60.00: 63%
        QCOMPARE(r.call(on(3, 5)), // 80.00 of 94.00: 85.1%
            QStringList { "The calls of March 2026 have cost 80.00: 85% of the monthly budget of 94.00 is used." });
    }

    // A call over midnight at a month's end counts in the month it started, and passing both
    // levels at once is told once, as the higher one.
    void callOverMonthEndAndBothLevelsAtOnce()
    {
        Rig r;
        QVERIFY(r.open());
        QString error;
        QVERIFY(storeBudget(r.db.path(), units("30"), &error));
        QCOMPARE(r.call(on(1, 31, 10)), QStringList()); // 20.00 of 30.00: 66%
        const QStringList told = r.call(on(1, 31, 23, 58)); // ends on 1 February
        QCOMPARE(told.size(), 1);
        QVERIFY2(
            told.first().contains(QStringLiteral("January 2026")) && told.first().contains(QStringLiteral("used up")),
            qPrintable(told.first()));
    }

    // A new budget is a fresh start for its warnings; no budget, or no Budget table, tells nothing.
    void newBudgetNoBudgetAndOlderDatabases()
    {
        Rig r;
        QVERIFY(r.open());
        QString error;
        QVERIFY(storeBudget(r.db.path(), units("20"), &error));
        QCOMPARE(r.call(on(5, 1)).size(), 1);
        QVERIFY(storeBudget(r.db.path(), units("50"), &error));
        QCOMPARE(r.call(on(5, 2)).size(), 1); // 40.00 of 50.00
        QVERIFY(storeBudget(r.db.path(), std::nullopt, &error));
        QCOMPARE(r.call(on(5, 3)), QStringList());
        BudgetSettings s;
        QVERIFY(readBudget(r.db.path(), &s, &error));
        QVERIFY(s.available);
        QVERIFY(!s.amount);

        QVERIFY(r.db.exec(QStringLiteral("DROP TABLE Budget")));
        QVERIFY(readBudget(r.db.path(), &s, &error));
        QVERIFY(!s.available);
        QCOMPARE(r.call(on(5, 4)), QStringList());
        QVERIFY(!storeBudget(r.db.path(), units("10"), &error));
        QVERIFY2(error.contains(QStringLiteral("tallicor-mkdb --upgrade")), qPrintable(error));
    }

    void standingAndForecast_data()
    {
        QTest::addColumn<QDate>("today");
        QTest::addColumn<QString>("cost");
        QTest::addColumn<QString>("budget"); // empty: none
        QTest::addColumn<QString>("text");
        QTest::newRow("tenth of February")
            << QDate(2026, 2, 10) << "10.00"
            << "50"
            << "February 2026 so far: 10.00 of the budget of 50.00 (20%); forecast for the month: 28.00";
        QTest::newRow("third of a 31-day month, rounded")
            << QDate(2026, 3, 3) << "1.00"
            << ""
            << "March 2026 so far: 1.00; forecast for the month: 10.33; no monthly budget is set";
        QTest::newRow("last day: the forecast is the cost")
            << QDate(2026, 12, 31) << "31.05"
            << "30"
            << "December 2026 so far: 31.05 of the budget of 30.00 (103%); forecast for the month: 31.05";
        QTest::newRow("leap February, first day")
            << QDate(2028, 2, 1) << "0.50"
            << ""
            << "February 2028 so far: 0.50; forecast for the month: 14.50; no monthly budget is set";
    }

    void standingAndForecast()
    {
        QFETCH(QDate, today);
        QFETCH(QString, cost);
        QFETCH(QString, budget);
        QFETCH(QString, text);
        const std::optional<qint64> b = budget.isEmpty() ? std::nullopt : typedUnits(budget, QLocale::c());
        QCOMPARE(standingText(monthStanding(today, *typedUnits(cost, QLocale::c()), b)), text);
    }
};

TALLICOR_TEST_MAIN_CORE(TestBudget)
#include "test_budget.moc"
