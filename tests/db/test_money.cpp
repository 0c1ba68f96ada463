/*
 * Checks the reading, rounding, printing and adding of money amounts. Amounts are whole
 * ten-thousandths, called units, so 0.30 is 3000 and decimal fractions add without binary error.
 * Typed text goes through Money::parse, database values through Money::fromStored, and the cases
 * hold the two to the same answers for text that is not blank. MoneyTotal then adds stored values
 * either exactly, with add, or rounded as printed, with addShown, and counts those it cannot read.
 */
#include "db/Money.h"
#include "support/TestMain.h"

#include <limits>

using namespace tallicor;

namespace {

// Marks a row in the units columns whose input must give no amount at all. No accepted row expects
// this value, so it cannot be confused with a real result.
const qint64 kRefused = std::numeric_limits<qint64>::min();

// An empty name selects the C locale, which lets a list of locale names include it as QString().
QLocale locale(const QString& name)
{
    return name.isEmpty() ? QLocale::c() : QLocale(name);
}

} // namespace

class TestMoney : public QObject
{
    Q_OBJECT
private slots:
    // What a person types, what is kept, what a report shows, and what it adds to a total.
    void typed_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("localeName");
        QTest::addColumn<qint64>("units"); // kRefused: refused
        QTest::addColumn<QString>("shown");

        QTest::newRow("plain") << "0.30" << "en_GB" << qint64(3000) << "0.30";
        QTest::newRow("pound sign") << "£0.30" << "en_GB" << qint64(3000) << "0.30";
        QTest::newRow("dollar, blanks") << "  $ 1.25 " << "en_US" << qint64(12500) << "1.25";
        QTest::newRow("code after") << "1.25 USD" << "en_US" << qint64(12500) << "1.25";
        QTest::newRow("code before") << "EUR2" << "de_DE" << qint64(20000) << "2.00";
        QTest::newRow("euro after, decimal comma") << "0,40 €" << "de_DE" << qint64(4000) << "0.40";
        // The comma groups thousands in en_GB, but two digits after it cannot be a group of three,
        // so it is read as a decimal comma: 15000 units.
        QTest::newRow("decimal comma anywhere") << "1,50" << "en_GB" << qint64(15000) << "1.50";
        QTest::newRow("pence") << "40p" << "en_GB" << qint64(4000) << "0.40";
        QTest::newRow("cents") << "5¢" << "en_US" << qint64(500) << "0.05";
        QTest::newRow("US$") << "US$3" << "en_US" << qint64(30000) << "3.00";
        QTest::newRow("locale's own sign") << "12 kr" << "sv_SE" << qint64(120000) << "12.00";
        QTest::newRow("thousands, en") << "1,234.50" << "en_US" << qint64(12345000) << "1234.50";
        QTest::newRow("thousands, de") << "1.234,50" << "de_DE" << qint64(12345000) << "1234.50";
        // The locale settles an ambiguous text. Here the comma groups, giving 1500.00, while the
        // same text in the next row is 1.50 because the comma is the German decimal sign.
        QTest::newRow("thousands only, en") << "1,500" << "en_US" << qint64(15000000) << "1500.00";
        QTest::newRow("three decimals, de") << "1,500" << "de_DE" << qint64(15000) << "1.50";
        QTest::newRow("point is decimal in de") << "1.50" << "de_DE" << qint64(15000) << "1.50";
        // A point that occurs twice cannot be a decimal point, so both group thousands here. The
        // row above has a single point with two digits after it, and that one is decimal.
        QTest::newRow("point groups in de") << "1.500.000" << "de_DE" << qint64(15000000000LL) << "1500000.00";
        QTest::newRow("blank groups in fr") << "1 234,5" << "fr_FR" << qint64(12345000) << "1234.50";
        QTest::newRow("swiss apostrophe") << "1'234.50" << "de_CH" << qint64(12345000) << "1234.50";
        QTest::newRow("leading point") << ".5" << "en_GB" << qint64(5000) << "0.50";
        QTest::newRow("minus before sign") << "-£1.20" << "en_GB" << qint64(-12000) << "-1.20";
        QTest::newRow("minus after sign") << "£-1.20" << "en_GB" << qint64(-12000) << "-1.20";
        QTest::newRow("half cent up") << "0.105" << "en_GB" << qint64(1050) << "0.11";
        QTest::newRow("half cent up 2") << "0.125" << "en_GB" << qint64(1250) << "0.13";
        // As a double 2.675 lies just below the half cent and would print as 2.67. Held as 26750
        // units it is exactly 267.5 cents and rounds up to 2.68.
        QTest::newRow("half cent up 3") << "2.675" << "en_GB" << qint64(26750) << "2.68";
        QTest::newRow("negative half away") << "-0.125" << "en_GB" << qint64(-1250) << "-0.13";
        // Minus 10 units is a tenth of a cent and rounds to zero. The sign must go with it, so
        // that no "-0.00" is shown.
        QTest::newRow("tiny negative is zero") << "-0.001" << "en_GB" << qint64(-10) << "0.00";
        // Half a unit rounds up to 1 when the text is read. That single unit then vanishes when
        // shown with two decimals.
        QTest::newRow("fifth decimal rounds") << "0.00005" << "en_GB" << qint64(1) << "0.00";
        QTest::newRow("big") << "12345678.90" << "en_GB" << qint64(123456789000LL) << "12345678.90";

        QTest::newRow("empty") << "" << "en_GB" << kRefused << "";
        QTest::newRow("words") << "free" << "en_GB" << kRefused << "";
        QTest::newRow("number then words") << "0.10 per minute" << "en_GB" << kRefused << "";
        QTest::newRow("sign alone") << "£" << "en_GB" << kRefused << "";
        QTest::newRow("two signs") << "£1$" << "en_GB" << kRefused << "";
        QTest::newRow("two decimal points") << "1.2.3" << "en_GB" << kRefused << "";
        // The groups after the first must have exactly three digits, and "34" has two.
        QTest::newRow("bad grouping") << "12,34,567" << "en_US" << kRefused << "";
        QTest::newRow("mixed grouping") << "1,234.567,8" << "en_US" << kRefused << "";
        QTest::newRow("doubled separator") << "1,,5" << "en_GB" << kRefused << "";
        // A decimal comma slipped in where the locale groups by threes: "1234,567" is neither
        // 1,234,567 (grouped wrongly) nor 1234.567.
        QTest::newRow("a slipped decimal comma") << "1234,567" << "en_GB" << kRefused << "";
        QTest::newRow("a slipped decimal comma (US)") << "1234,567" << "en_US" << kRefused << "";
        QTest::newRow("trailing separator") << "5." << "en_GB" << kRefused << "";
        QTest::newRow("formula") << "=1+1" << "en_GB" << kRefused << "";
        QTest::newRow("hexadecimal") << "&H10" << "en_GB" << kRefused << "";
        QTest::newRow("exponent") << "1e3" << "en_GB" << kRefused << "";
        // Times 10000 this is about 1.2e19, beyond the qint64 limit of about 9.2e18, so it is
        // refused and not wrapped.
        QTest::newRow("too large") << "1234567890123456" << "en_GB" << kRefused << "";
        QTest::newRow("a word is no currency code") << "0.10 min" << "en_GB" << kRefused << "";
        QTest::newRow("codes are capitals") << "usd 5" << "en_US" << kRefused << "";
        QTest::newRow("four capitals are no code") << "USDX 5" << "en_US" << kRefused << "";
    }
    void typed()
    {
        QFETCH(QString, typed);
        QFETCH(QString, localeName);
        QFETCH(qint64, units);
        QFETCH(QString, shown);
        const QLocale loc = locale(localeName);
        const std::optional<Money> m = Money::parse(typed, loc);
        // Blank text is the one difference between the two readers: parse refuses it, while
        // fromStored takes it as no cost, which is zero. That is why the second check skips it.
        if (units == kRefused) {
            QVERIFY2(!m, qPrintable(typed));
            // A text the editor refuses, found in an old file, is not read as an amount either.
            if (!typed.trimmed().isEmpty())
                QVERIFY(!Money::fromStored(typed, loc));
            // There is no amount to look at, and the checks below dereference m.
            return;
        }
        QVERIFY2(m, qPrintable(typed));
        QCOMPARE(m->units(), units);
        // The shown form has a decimal point and no grouping in whatever locale the text was
        // typed: "0,40 €" from de_DE gives "0.40".
        QCOMPARE(m->toString(), shown);
        // Kept as plain text and read back, in any locale, it is the same amount.
        QCOMPARE(Money::fromStored(m->toPlainText(), QLocale(QStringLiteral("de_DE"))), m);
        // en_US and de_DE give the point and the comma opposite roles, so agreement in both shows
        // that the plain text does not depend on the reader's locale.
        QCOMPARE(Money::fromStored(m->toPlainText(), QLocale(QStringLiteral("en_US"))), m);
        // An old text cost is read by the same rule.
        QCOMPARE(Money::fromStored(typed, loc), m);
    }

    // The costs that today total 41.50 where a person reads 3.85, and half cents that add up.
    void totals()
    {
        const QLocale gb(QStringLiteral("en_GB"));
        MoneyTotal total;
        for (const char* stored : {"£0.30", "$1.25", "0,40", "1,50", "40p"})
            total.add(QVariant(QString::fromUtf8(stored)));
        // 3000 + 12500 + 4000 + 15000 + 4000 is 38500 units.
        QCOMPARE(total.sum.toString(), QStringLiteral("3.85"));
        QCOMPARE(total.unreadable, 0);

        // Stored doubles: 0.1 + 0.2 and the like add exactly once in ten-thousandths.
        MoneyTotal doubles;
        // Each double is rounded to units before it is added. Ten times 1000 plus 2000 is 12000,
        // with no binary remainder building up over the rows.
        for (int i = 0; i < 10; ++i)
            doubles.add(QVariant(0.1));
        doubles.add(QVariant(0.2));
        QCOMPARE(doubles.sum, Money::fromUnits(12000));

        // Three rows of 0.105 show 0.11 each and total 0.315, shown 0.32.
        MoneyTotal halves;
        for (int i = 0; i < 3; ++i)
            halves.add(QVariant(0.105));
        // The sum is rounded once, at the end: 3 times 1050 is 3150 units, or 31.5 cents, shown as
        // 32. Adding the rounded rows would give 0.33 instead.
        QCOMPARE(halves.sum.toString(), QStringLiteral("0.32"));

        // Unreadable ones are counted, not added; null and blank are no cost.
        MoneyTotal mixed;
        mixed.add(QVariant(QStringLiteral("ask Ann")));
        mixed.add(QVariant(2));
        mixed.add(QVariant());
        mixed.add(QVariant(QStringLiteral("  ")));
        mixed.add(QVariant(QStringLiteral("0.10 per minute")));
        QCOMPARE(mixed.sum, Money::fromUnits(20000));
        QCOMPARE(mixed.unreadable, 2);
        MoneyTotal grand;
        // Adding one total to another carries the count of unreadable values along with the sum:
        // 2.00 + 3.85 is 5.85, and 2 + 0 is 2.
        grand.add(mixed);
        grand.add(total);
        QCOMPARE(grand.sum.toString(), QStringLiteral("5.85"));
        QCOMPARE(grand.unreadable, 2);
    }

    // A total of amounts as shown adds each as it is printed: the column a person adds up and
    // the total under it agree.
    void totalsOfAmountsAsShown_data()
    {
        QTest::addColumn<QVariantList>("stored");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("total");
        // Each row prints as 0.33, and three of those make 0.99. The exact sum, 0.9999, would
        // print as 1.00 and disagree with the column above it.
        QTest::newRow("thirds") << QVariantList{0.3333, 0.3333, 0.3333} << 2 << "0.99";
        QTest::newRow("half cents up") << QVariantList{0.105, 0.105, 0.105} << 2 << "0.33";
        QTest::newRow("half cents away from zero") << QVariantList{-0.105, -0.105} << 2 << "-0.22";
        // The rows print as 3, 3 and 0, so the total is 6, although the exact sum of 5.4 would
        // print as 5.
        QTest::newRow("whole numbers") << QVariantList{2.5, 2.5, 0.4} << 0 << "6";
        // Four decimals are the full precision of a unit, so nothing is rounded and this equals
        // the exact sum.
        QTest::newRow("four decimals as they are") << QVariantList{0.0125, 0.0125} << 4 << "0.0250";
        QTest::newRow("a text amount") << QVariantList{QStringLiteral("£0.125"), 0.125} << 2 << "0.26";
    }
    void totalsOfAmountsAsShown()
    {
        QFETCH(QVariantList, stored);
        QFETCH(int, decimals);
        QFETCH(QString, total);
        MoneyTotal shown;
        for (const QVariant& v : stored)
            shown.addShown(v, decimals);
        // The total is printed with the same number of decimals its rows were rounded to. With
        // fewer it would be rounded a second time and could part from the column.
        QCOMPARE(shown.toString(decimals), total);
        QCOMPARE(shown.unreadable, 0);
    }

    // Totals add exactly beyond 64 bits, never wrapping to a negative or smaller number; sum
    // alone stops at the largest amount.
    void totalsNeverWrap()
    {
        MoneyTotal big;
        for (int i = 0; i < 10; ++i)
            big.add(QVariant(qlonglong(99999999999999)));
        QCOMPARE(big.toString(2), QStringLiteral("999999999999990.00"));
        // Ten times 999999999999990000 units is about 1.0e19, more than qint64 holds. The printed
        // total is still exact, while sum stays at the largest value.
        QCOMPARE(big.sum, Money::fromUnits(std::numeric_limits<qint64>::max()));
        MoneyTotal shown;
        for (int i = 0; i < 10; ++i)
            shown.addShown(QVariant(qlonglong(99999999999999)), 2);
        QCOMPARE(shown.toString(2), QStringLiteral("999999999999990.00"));
        MoneyTotal grand;
        grand.add(big);
        grand.add(big);
        // Twice the full total, not twice the capped sum: adding totals together must pass on the
        // part that lies beyond 64 bits.
        QCOMPARE(grand.toString(2), QStringLiteral("1999999999999980.00"));
        MoneyTotal low;
        for (int i = 0; i < 10; ++i)
            low.add(QVariant(qlonglong(-99999999999999)));
        QCOMPARE(low.toString(2), QStringLiteral("-999999999999990.00"));
        // The number is the same as kRefused, but here it is the lower stop of a real total.
        QCOMPARE(low.sum, Money::fromUnits(std::numeric_limits<qint64>::min()));
    }

    void arithmeticAndText()
    {
        const Money rate = *Money::parse(QStringLiteral("0.0125"), QLocale::c());
        // 125 units times 21 is 2625, or 26.25 cents. times() keeps all four decimals and the
        // rounding waits for toString, as the next checks show with other precisions.
        QCOMPARE(rate.times(21).toString(), QStringLiteral("0.26")); // 0.2625
        QCOMPARE(rate.times(21).toString(4), QStringLiteral("0.2625"));
        QCOMPARE(rate.times(21).toString(0), QStringLiteral("0"));
        // Decimals beyond the fourth are filled with zeros, since a unit holds nothing finer.
        QCOMPARE(rate.times(21).toString(6), QStringLiteral("0.262500"));
        QCOMPARE(rate.toPlainText(), QStringLiteral("0.0125"));
        QCOMPARE(Money::fromUnits(3000).toPlainText(), QStringLiteral("0.30"));
        QCOMPARE(Money::fromUnits(120000).toPlainText(), QStringLiteral("12.00"));
        // Plain text goes from two decimals straight to four. Three digits after the point, as in
        // "0.123", could look like a group of thousands to a reader whose locale groups with
        // points.
        QCOMPARE(Money::fromUnits(1230).toPlainText(), QStringLiteral("0.1230"));
        // Exactly minus one half goes away from zero, to -1 and not to 0.
        QCOMPARE(Money::fromUnits(-5000).toString(0), QStringLiteral("-1"));
        QCOMPARE(Money().toString(), QStringLiteral("0.00"));
        QVERIFY(Money::fromUnits(1) > Money());
        QCOMPARE(Money::fromUnits(7) + Money::fromUnits(8), Money::fromUnits(15));
        QCOMPARE(Money::fromUnits(1).toDouble(), 0.0001);
    }

    // A cost stored as plain digits is read as parse() reads it, whatever the locale, even where
    // the report reads it without looking the locale up.
    void plainStoredText()
    {
        // Edges of a plain reading: leading zeros, a fifth decimal, a point at either end, two
        // points, and sizes on both sides of the limit. 99999999999999.9999 fits as
        // 999999999999999999 units, while 999999999999999 would need about 1.0e19.
        const QStringList texts = {
            QStringLiteral("0.10"),    QStringLiteral("12"),      QStringLiteral("007.50"),
            QStringLiteral("1.0125"),  QStringLiteral("2.67549"), QStringLiteral("2.67550"),
            QStringLiteral("1.500"),   QStringLiteral("0"),       QStringLiteral("1."),
            QStringLiteral(".5"),      QStringLiteral("1.2.3"),   QStringLiteral("99999999999999.9999"),
            QStringLiteral("999999999999999"), QStringLiteral("0000000000000000012.5")};
        // The default locale belongs to the whole process, so its name is kept here and set again
        // after the loops.
        const QString before = QLocale().name();
        const QStringList locales = {QStringLiteral("en_US"), QStringLiteral("de_DE"), QStringLiteral("fr_FR"), QString()};
        for (const QString& name : locales) {
            const QLocale loc = locale(name);
            // The second check below passes no locale, so the default has to be the one parse is
            // given for the two results to be comparable.
            QLocale::setDefault(loc);
            for (const QString& text : texts) {
                const std::optional<Money> parsed = Money::parse(text, loc);
                // Optionals are compared, not amounts, so a text that parse refuses must be
                // refused here too.
                QVERIFY2(Money::fromStored(QVariant(text), loc) == parsed, qPrintable(name + QLatin1Char(' ') + text));
                QVERIFY2(Money::fromStored(QVariant(text)) == parsed, qPrintable(name + QLatin1Char(' ') + text));
            }
        }
        QLocale::setDefault(QLocale(before));
    }

    void shownRounded()
    {
        QCOMPARE(Money::fromUnits(-49).toString(), QStringLiteral("0.00"));
        // Minus 50 units is exactly half a cent and goes away from zero, while -49 above falls
        // short and loses its sign.
        QCOMPARE(Money::fromUnits(-50).toString(), QStringLiteral("-0.01"));
        QCOMPARE(Money::fromUnits(12345678900000).toString(), QStringLiteral("1234567890.00"));
        // This is 99999999999999.9999, so rounding to cents carries through every digit and makes
        // the number one digit longer.
        QCOMPARE(Money::fromUnits(999999999999999999).toString(), QStringLiteral("100000000000000.00"));
        // The carry also works on a negative amount: -104.9999 becomes -105.0, and the zero after
        // the point is kept.
        QCOMPARE(Money::fromUnits(-1049999).toString(1), QStringLiteral("-105.0"));
        QCOMPARE(Money::fromUnits(5).toString(3), QStringLiteral("0.001"));
        QCOMPARE(Money::fromUnits(4).toString(3), QStringLiteral("0.000"));
        QCOMPARE(Money::fromUnits(-7).toString(4), QStringLiteral("-0.0007"));
    }

    void stored_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<qint64>("units");
        QTest::newRow("null") << QVariant() << qint64(0);
        QTest::newRow("empty text") << QVariant(QString()) << qint64(0);
        QTest::newRow("integer") << QVariant(qlonglong(3)) << qint64(30000);
        QTest::newRow("double") << QVariant(1.25) << qint64(12500);
        // The product may miss 1.05 by a last binary digit. Rounding to the nearest unit, not
        // cutting off, gives 10500.
        QTest::newRow("double product") << QVariant(0.35 * 3) << qint64(10500);
        // This is minus half a unit, and it rounds to -1, the same away-from-zero rule that the
        // shown amounts follow.
        QTest::newRow("half ten-thousandth away from zero") << QVariant(-0.00005) << qint64(-1);
        QTest::newRow("old text") << QVariant(QStringLiteral("£0.30")) << qint64(3000);
        QTest::newRow("bytes") << QVariant(QByteArray("0.5")) << qint64(5000);
        QTest::newRow("infinite") << QVariant(std::numeric_limits<double>::infinity()) << kRefused;
        // A value this large has no qint64 equivalent, and converting such a double to an integer
        // is undefined in C++, so it must be refused before any conversion.
        QTest::newRow("huge") << QVariant(1e300) << kRefused;
        QTest::newRow("text") << QVariant(QStringLiteral("n/a")) << kRefused;
    }
    void stored()
    {
        QFETCH(QVariant, stored);
        QFETCH(qint64, units);
        const std::optional<Money> m = Money::fromStored(stored, QLocale(QStringLiteral("en_GB")));
        // As in typed(), a refused row ends here, because the checks below need an amount.
        if (units == kRefused) {
            QVERIFY(!m);
            return;
        }
        QVERIFY(m);
        QCOMPARE(m->units(), units);
    }
};

TALLICOR_TEST_MAIN_CORE(TestMoney)
#include "test_money.moc"
