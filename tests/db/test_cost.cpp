/*
 * Runs costOf on a stored charge, its per-call or per-minute mark and a number of whole minutes,
 * and checks the result against the cost each row expects.
 */
#include "db/Cost.h"
#include "support/TestMain.h"

using namespace tallicor;

class TestCost : public QObject
{
    Q_OBJECT
private slots:
    // The cost logged for a call, from the contact's stored charge and the call's whole minutes.
    void cost_data()
    {
        QTest::addColumn<QVariant>("amount");
        QTest::addColumn<QVariant>("timed");
        QTest::addColumn<qint64>("minutes");
        QTest::addColumn<QVariant>("cost");
        const QVariant perCall(0), perMinute(-1), null;
        QTest::newRow("per call, whatever the length") << QVariant(2.0) << perCall << qint64(95) << QVariant(2.0);
        // The decimal comma and the currency sign are read as part of an amount, and the five
        // minutes do not count.
        QTest::newRow("per call, a typed text") << QVariant("0,40 \u20ac") << perCall << qint64(5) << QVariant(0.4);
        // 40p is 0.40, and 0.40 times 5 minutes is 2.0.
        QTest::newRow("per minute, pence") << QVariant("40p") << perMinute << qint64(5) << QVariant(2.0);
        // 0.0125 times 21 is 0.2625, with no rounding to whole cents.
        QTest::newRow("per minute, exact to the ten-thousandth") << QVariant("0.0125") << perMinute << qint64(21)
                                                                 << QVariant(0.2625);
        QTest::newRow("per minute, no whole minute") << QVariant(0.25) << perMinute << qint64(0) << QVariant(0.0);
        // Only a numeric false is a charge per call.
        QTest::newRow("null Timed? is per minute") << QVariant(0.5) << null << qint64(4) << QVariant(2.0);
        QTest::newRow("no amount, per call: the null is kept") << null << perCall << qint64(5) << null;
        QTest::newRow("no amount, per minute: nothing") << null << perMinute << qint64(5) << QVariant(0.0);
        // A text that cannot be read as an amount comes back unchanged, not multiplied.
        QTest::newRow("no amount of money: logged as stored") << QVariant("ask Ann") << perMinute << qint64(5)
                                                              << QVariant("ask Ann");
    }
    void cost()
    {
        QFETCH(QVariant, amount);
        QFETCH(QVariant, timed);
        QFETCH(qint64, minutes);
        QFETCH(QVariant, cost);
        const QVariant got = costOf({amount, timed}, minutes);
        // A missing amount gives null per call but 0.0 per minute, so being null is checked apart
        // from the value.
        QCOMPARE(got.isNull(), cost.isNull());
        QCOMPARE(got, cost);
    }
};

TALLICOR_TEST_MAIN_CORE(TestCost)
#include "test_cost.moc"
