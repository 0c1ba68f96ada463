#pragma once

#include <QLocale>
#include <QString>
#include <QVariant>
#include <compare>
#include <optional>
#include <string_view>

// An amount of money, held exactly as a count of ten-thousandths, as money columns do: costs
// add up without the drift of binary fractions, and show rounded the way a person rounds.
namespace tallicor {

class Money
{
public:
    static constexpr qint64 kScale = 10000; // fixed point: 1/10,000

    Money() = default; // zero
    static Money fromUnits(qint64 tenThousandths);
    qint64 units() const;

    // What a person types as an amount: an optional currency sign or code before or after
    // ("£0.30", "1.25 USD", "€ 2", "0,40 €"), or a pence or cent sign after ("40p", "40¢",
    // hundredths); a leading minus; blanks around; a point, a comma or the locale's decimal separator;
    // thousands separated by the locale's separator, a comma, a point, a blank or an
    // apostrophe, in groups of three. Where one separator could be either, it is the
    // decimal separator unless exactly three digits follow it and it is the locale's
    // thousands separator. More than four decimals are rounded half away from zero.
    // Anything else, the empty text included, is refused (nullopt).
    static std::optional<Money> parse(const QString& typed, const QLocale& locale = QLocale());

    // A stored cost: a number (rounded to 1/10,000), or a text stored by older versions, read
    // by parse() with the given locale. A null or blank stored value is no cost: zero.
    // nullopt: not readable as an amount.
    static std::optional<Money> fromStored(const QVariant& stored, const QLocale& locale);
    // The same in the user's locale, which is looked up only for a stored text: reports read
    // every row's costs, and most are numbers.
    static std::optional<Money> fromStored(const QVariant& stored);
    // The same for a cost stored as a whole number or as a real one, read straight from a row.
    static std::optional<Money> fromStoredWhole(qint64 stored);
    static std::optional<Money> fromStoredReal(double stored);
    // A cost stored as a text in its plainest form, digits and at most one point ("0.10"), as
    // fromStored reads it in every locale; nullopt for any other text, which only fromStored reads.
    static std::optional<Money> fromPlainText(std::string_view stored);

    Money& operator+=(Money other);
    Money operator+(Money other) const;
    Money times(qint64 n) const;

    bool operator==(const Money&) const = default;
    auto operator<=>(const Money&) const = default;

    // Rounded half away from zero to the given decimals (more than four are zeros); '.' decimal
    // separator; no grouping; never "-0.00".
    QString toString(int decimals = 2) const;
    // toString's text written at buf, which holds at least kTextBytes, for decimals of at most
    // four; the bytes written.
    static constexpr int kTextBytes = 32;
    int writeText(char* buf, int decimals) const;
    // Every decimal it holds in two or four places: "0.30", "0.0125", "0.1050", "12.00". The
    // form stored and shown in the contacts editor, read back alike in every locale.
    QString toPlainText() const;
    // The amount as a double, for a column or reader that wants a number.
    double toDouble() const;
    // The amount as shown with the given decimals: rounded half away from zero, as toString
    // rounds it.
    Money rounded(int decimals) const;

private:
    explicit Money(qint64 units) : m_units(units) {}
    qint64 m_units = 0;
};

// What a money field stores for what was typed into it: no amount (null) for an empty or blank
// text, the amount's plain text (Money::toPlainText) for a text that reads as one, a number as
// it is. False for a text that is no amount.
bool storedAmount(const QVariant& typed, QVariant* stored, const QLocale& locale = QLocale());
// What the user is told when a money field refuses a text.
QString notAnAmountMessage(const QString& typed);
// What the user is told when a money field (a cost) refuses an amount below zero.
QString negativeAmountMessage(const QString& typed);

// Amounts as a count of Money's units (1/10,000), as the statistics add them up. A stored cost in
// units, none for a value that holds no amount; an amount the user typed, in their locale's form
// or with a point; and "12.35", two decimals, half away from zero, point separated, as the
// reports print it.
std::optional<qint64> storedUnits(const QVariant& stored, const QLocale& locale = QLocale());
std::optional<qint64> typedUnits(const QString& text, const QLocale& locale = QLocale());
QString amountText(qint64 units);

// A running total that also counts the stored costs it could not read. It adds exactly
// however large it grows (in 128 bits; sum alone stops at the largest amount a Money holds
// rather than wrap). A total of amounts as shown adds each rounded to the decimals shown, so
// that it is the sum of the column a person reads.
struct MoneyTotal
{
    Money sum;
    int unreadable = 0;
    __int128 exact = 0; // in Money's units
    void add(const QVariant& stored);
    void addShown(const QVariant& stored, int decimals);
    void add(const MoneyTotal& other);
    // The exact total as Money::toString shows an amount.
    QString toString(int decimals) const;

private:
    void addUnits(__int128 units);
};

} // namespace tallicor
