/*
 * Turns typed and stored values into amounts counted in whole ten-thousandths, so that adding them
 * is exact, and turns amounts back into text. parse takes off the sign and the currency mark, and
 * readBody then decides which separators group digits and which one is the decimal. fromStored
 * tries plainUnits first, a short cut that must give the same result as parse. storedAmount writes
 * what was typed in a form that reads alike in every locale. MoneyTotal adds in 128 bits and
 * counts the values it cannot read.
 */
#include "db/Money.h"

#include <limits>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tallicor {

namespace {

// Beyond this many whole units the ten-thousandths no longer fit 64 bits with room to add.
constexpr int kMaxWholeDigits = 14;
// The limit for stored numbers, matching 14 whole digits and 4 decimals in text. Nine amounts of
// this size still add up within 64 bits.
constexpr qint64 kMaxUnits = 999999999999999999LL; // 18 digits

// Besides the plain space these are the no-break, narrow no-break and thin spaces, which occur
// between groups of digits.
bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QChar(0x00A0) || c == QChar(0x202F) || c == QChar(0x2009);
}

// QChar::isDigit would also accept the digits of other scripts, on which subtracting '0' gives no
// digit value.
bool isAsciiDigit(QChar c)
{
    return c.unicode() >= '0' && c.unicode() <= '9';
}

// Currency codes (GBP, USD) and the letters before a sign (US$, HK$) are capitals, so that a
// word such as "min" or "per" is never taken for one.
bool isCodeLetter(QChar c)
{
    return c.unicode() >= 'A' && c.unicode() <= 'Z';
}

bool isCurrencySign(QChar c)
{
    return c.category() == QChar::Symbol_Currency && c != QChar(0x00A2); // the cent sign is a subunit
}

// Hundredths marks an amount given in pence or cents, which parse reads at a smaller scale.
enum class Mark { None, Currency, Hundredths };

// Takes a currency sign or code off the front of s. "US$" and "HK$" count as one sign.
Mark takeLeadingMark(QString& s, const QLocale& locale)
{
    const QString own = locale.currencySymbol(QLocale::CurrencySymbol);
    int n = 0;
    while (n < s.size() && isCodeLetter(s.at(n)))
        ++n;
    int signs = 0;
    while (n + signs < s.size() && isCurrencySign(s.at(n + signs)))
        ++signs;
    // Letters count when a sign follows them or when there are exactly three: "US$5" has two
    // letters and one sign, so three characters go and "5" is left. Otherwise the locale's own
    // symbol is tried.
    int take = 0;
    if (signs > 0 && n <= 3)
        take = n + signs;
    else if (n == 3)
        take = 3; // an ISO code: GBP, USD, EUR
    else if (!own.isEmpty() && s.startsWith(own))
        take = int(own.size());
    if (take == 0)
        return Mark::None;
    s = s.mid(take).trimmed();
    return Mark::Currency;
}

// Works from the end of the text as takeLeadingMark does from the front, and also knows the
// subunit marks. Where no mark is found, s stays as it was.
Mark takeTrailingMark(QString& s, const QLocale& locale)
{
    if (s.isEmpty())
        return Mark::None;
    const QString own = locale.currencySymbol(QLocale::CurrencySymbol);
    const QChar last = s.back();
    int take = 0;
    Mark mark = Mark::Currency;
    // Tested before the currency signs and codes, so "40p" is taken as hundredths.
    if (last == QChar(0x00A2) || last == QLatin1Char('p')) {
        take = 1;
        mark = Mark::Hundredths;
    } else if (isCurrencySign(last)) {
        take = 1;
        while (take < s.size() && isCurrencySign(s.at(s.size() - 1 - take)))
            ++take;
    } else {
        int n = 0;
        while (n < s.size() && isCodeLetter(s.at(s.size() - 1 - n)))
            ++n;
        if (n == 3)
            take = 3;
        else if (!own.isEmpty() && s.endsWith(own))
            take = int(own.size());
    }
    if (take == 0)
        return Mark::None;
    s.chop(take);
    s = s.trimmed();
    return mark;
}

bool takeMinus(QString& s)
{
    // Accepts the hyphen and the true minus sign, U+2212.
    if (!s.isEmpty() && (s.front() == QLatin1Char('-') || s.front() == QChar(0x2212))) {
        s = s.mid(1).trimmed();
        return true;
    }
    return false;
}

bool isSeparator(QChar c, QChar decimal, QChar group)
{
    // Any usual separator is let through whatever the locale; readBody settles what each one
    // means.
    return c == QLatin1Char('.') || c == QLatin1Char(',') || c == QLatin1Char('\'') || c == QChar(0x2019)
        || isBlank(c) || c == decimal || c == group;
}

// Qt gives a locale's separators as strings; one that is not a single character cannot be compared
// with a QChar, so the fallback stands in.
QChar single(const QString& s, QChar fallback)
{
    return s.size() == 1 ? s.at(0) : fallback;
}

// Reads the digits of an amount into units of 10^-scale, rounded half away from zero.
std::optional<qint64> readBody(const QString& body, const QLocale& locale, int scale)
{
    const QChar decimal = single(locale.decimalPoint(), QLatin1Char('.'));
    QChar group = single(locale.groupSeparator(), QLatin1Char(','));
    // Blanks in the body are turned into plain spaces below, so the locale's blank has to be one
    // too for the two to match.
    if (isBlank(group))
        group = QLatin1Char(' ');
    // "1,234.50" is split into the runs 1, 234 and 50 and the separators comma and point. Unless
    // the text starts with a separator, there is one run more than there are separators.
    QStringList runs;
    QList<QChar> seps;
    bool leadingSeparator = false;
    QString run;
    for (QChar raw : body) {
        const QChar c = isBlank(raw) ? QChar(QLatin1Char(' ')) : raw;
        if (isAsciiDigit(c)) {
            run.append(c);
        } else if (isSeparator(c, decimal, group)) {
            if (run.isEmpty()) {
                if (!runs.isEmpty() || leadingSeparator)
                    return std::nullopt; // two separators in a row
                leadingSeparator = true;
            } else {
                runs.append(run);
            }
            run.clear();
            seps.append(c);
        } else {
            return std::nullopt;
        }
    }
    if (run.isEmpty())
        return std::nullopt; // empty, or ends with a separator
    runs.append(run);

    // Point and comma can both be the decimal separator in any locale; a blank or an apostrophe
    // can only group.
    auto decimalCandidate = [&](QChar c) { return c == QLatin1Char('.') || c == QLatin1Char(',') || c == decimal; };
    QString whole;
    QString fraction;
    if (leadingSeparator) {
        // ".5" is accepted, but ".5,0" is not: a text that starts with its decimal separator has
        // room for no other.
        if (seps.size() != 1 || !decimalCandidate(seps.front()))
            return std::nullopt;
        fraction = runs.front();
    } else if (seps.isEmpty()) {
        whole = runs.front();
    } else {
        const QChar last = seps.back();
        const QList<QChar> earlier = seps.mid(0, seps.size() - 1);
        // A last separator seen earlier groups, as in "1.234.567"; one that follows a different
        // separator is the decimal, as in "1,234.5". A lone one groups when three digits follow
        // and it is the locale's group separator: "1,234" is 1234 where the comma groups, but
        // 1.234 where it is the decimal. "1,23" is 1.23 in both.
        bool lastIsDecimal = false;
        if (!decimalCandidate(last))
            lastIsDecimal = false;
        else if (earlier.contains(last))
            lastIsDecimal = false;
        else if (!earlier.isEmpty())
            lastIsDecimal = true;
        else
            lastIsDecimal = !(runs.back().size() == 3 && last == group);
        const int groupCount = lastIsDecimal ? int(seps.size()) - 1 : int(seps.size());
        for (int i = 0; i < groupCount; ++i) {
            if (seps.at(i) != seps.front())
                return std::nullopt; // one thousands separator throughout
        }
        // With grouping the first run has one to three digits, so "1234,567" read as groups is
        // refused. Without grouping, as in "1234.5", its length is free here.
        if (groupCount > 0 && runs.front().size() > 3)
            return std::nullopt;
        for (int i = 1; i <= groupCount; ++i) {
            if (runs.at(i).size() != 3)
                return std::nullopt;
        }
        for (int i = 0; i <= groupCount; ++i)
            whole += runs.at(i);
        if (lastIsDecimal)
            fraction = runs.back();
    }
    // Leading zeros are dropped so that they do not count towards the digit limit.
    while (whole.size() > 1 && whole.front() == QLatin1Char('0'))
        whole.remove(0, 1);
    // The limit is 14 digits at scale 4 and 16 at scale 2. Either way units has at most 18 digits,
    // so the loops below cannot overflow.
    if (whole.size() > kMaxWholeDigits + (4 - scale))
        return std::nullopt;
    qint64 units = 0;
    for (QChar c : whole)
        units = units * 10 + (c.unicode() - '0');
    // A missing decimal counts as 0: "0.25" at scale 4 becomes 2500, and "40p" at scale 2 becomes
    // 4000, the same as 0.40.
    for (int i = 0; i < scale; ++i)
        units = units * 10 + (i < fraction.size() ? fraction.at(i).unicode() - '0' : 0);
    // The first dropped digit decides: "0.12345" becomes 1235. The sign is applied later by parse,
    // so a half moves away from zero on both sides.
    if (fraction.size() > scale && fraction.at(scale).unicode() >= '5')
        ++units;
    return units;
}

char16_t unitOf(QChar c)
{
    return c.unicode();
}

// Lets plainUnits read byte strings as well as Qt text; the cast gives each byte its value from 0
// to 255 whether or not char is signed.
char16_t unitOf(char c)
{
    return char16_t(static_cast<unsigned char>(c));
}

// The stored text of a cost in its plainest form, ASCII digits with at most one point and not
// exactly three decimals ("0.10", "12", "1.0125"): parse() reads it so in every locale, as a
// point followed by other than three digits is always the decimal separator. Anything else
// (signs, blanks, groups, marks) is nullopt, left to parse().
template <typename Text> std::optional<qint64> plainUnits(Text s)
{
    const auto at = [&](qsizetype i) { return unitOf(s[i]); };
    const qsizetype size = qsizetype(s.size());
    qsizetype point = -1;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = at(i);
        if (c == u'.' && point < 0)
            point = i;
        else if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    const qsizetype wholeSize = point < 0 ? size : point;
    const qsizetype fractionSize = point < 0 ? 0 : size - point - 1;
    // "12.", ".5" and "1.234" are left to parse, the last because a point before three digits may
    // be grouping.
    if (wholeSize == 0 || (point >= 0 && (fractionSize == 0 || fractionSize == 3)))
        return std::nullopt;
    qsizetype first = 0;
    while (first + 1 < wholeSize && at(first) == u'0')
        ++first;
    // This limit and the rounding below repeat those of readBody; if one side changed alone, the
    // same text could give two amounts.
    if (wholeSize - first > kMaxWholeDigits)
        return std::nullopt;
    qint64 units = 0;
    for (qsizetype i = first; i < wholeSize; ++i)
        units = units * 10 + (at(i) - u'0');
    for (qsizetype i = 0; i < 4; ++i)
        units = units * 10 + (i < fractionSize ? at(point + 1 + i) - u'0' : 0);
    if (fractionSize > 4 && at(point + 5) >= u'5')
        ++units;
    return units;
}

} // namespace

Money Money::fromUnits(qint64 tenThousandths)
{
    return Money(tenThousandths);
}

qint64 Money::units() const
{
    return m_units;
}

std::optional<Money> Money::parse(const QString& typed, const QLocale& locale)
{
    QString s = typed.trimmed();
    bool negative = takeMinus(s);
    Mark mark = takeLeadingMark(s, locale);
    // The sign may stand before or after the mark, so "-£5" and "£-5" are both read. In "-£-5" the
    // second sign stays in the text and readBody refuses it.
    if (!negative)
        negative = takeMinus(s);
    // One mark is allowed: "£5 GBP" keeps its code, which readBody refuses.
    if (mark == Mark::None)
        mark = takeTrailingMark(s, locale);
    // Reached for blank input and for a sign or mark without digits, such as "£"; neither counts
    // as zero.
    if (s.isEmpty())
        return std::nullopt;
    // Hundredths ("40p") are read two places further to the right.
    const std::optional<qint64> units = readBody(s, locale, mark == Mark::Hundredths ? 2 : 4);
    if (!units)
        return std::nullopt;
    return Money(negative ? -*units : *units);
}

std::optional<Money> Money::fromStored(const QVariant& stored, const QLocale& locale)
{
    // A stored null is an amount of zero, as is blank text below; nullopt is kept for values that
    // cannot be read.
    if (!stored.isValid() || stored.isNull())
        return Money();
    switch (stored.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return fromStoredWhole(stored.toLongLong());
    // An unsigned 64-bit value may not fit qint64, so it takes the route through double, with its
    // range check.
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return fromStoredReal(stored.toDouble());
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        const QString text = stored.toString();
        if (const std::optional<qint64> units = plainUnits(QStringView(text)))
            return Money(*units);
        if (text.trimmed().isEmpty())
            return Money();
        return parse(text, locale);
    }
    default:
        return std::nullopt;
    }
}

std::optional<Money> Money::fromStoredWhole(qint64 v)
{
    // The limit is divided rather than v multiplied, so the test itself cannot overflow.
    if (v > kMaxUnits / kScale || v < -kMaxUnits / kScale)
        return std::nullopt;
    return Money(v * kScale);
}

std::optional<Money> Money::fromStoredReal(double stored)
{
    const double d = stored * double(kScale);
    // A NaN compares false with everything, so the size test alone would let it through.
    if (!std::isfinite(d) || std::fabs(d) > double(kMaxUnits))
        return std::nullopt;
    return Money(std::llround(d)); // half away from zero
}

std::optional<Money> Money::fromPlainText(std::string_view stored)
{
    // A nullopt from here means the text is not in the plain form; parse may still be able to read
    // it.
    if (const std::optional<qint64> units = plainUnits(stored))
        return Money(*units);
    return std::nullopt;
}

std::optional<Money> Money::fromStored(const QVariant& stored)
{
    const int type = stored.typeId();
    if (type == QMetaType::QString) {
        // A plain "0.10" reads alike in every locale, so the user's is not looked up for it.
        if (const std::optional<qint64> units = plainUnits(QStringView(*static_cast<const QString*>(stored.constData()))))
            return Money(*units);
    }
    if (type == QMetaType::QString || type == QMetaType::QByteArray)
        return fromStored(stored, QLocale());
    // Numbers are read without regard to locale; this one just fills the parameter and is built
    // once.
    static const QLocale numbersOnly = QLocale::c();
    return fromStored(stored, numbersOnly);
}

Money& Money::operator+=(Money other)
{
    m_units += other.m_units;
    return *this;
}

Money Money::operator+(Money other) const
{
    return Money(m_units + other.m_units);
}

Money Money::times(qint64 n) const
{
    return Money(m_units * n);
}

QString Money::toString(int decimals) const
{
    // Places beyond the fourth hold no information and are filled with zeros: 2500 units at six
    // decimals give "0.250000".
    if (decimals > 4)
        return toString(4) + QString(decimals - 4, QLatin1Char('0'));
    char buf[kTextBytes];
    return QString::fromLatin1(buf, writeText(buf, decimals));
}

int Money::writeText(char* buf, int decimals) const
{
    decimals = std::clamp(decimals, 0, 4);
    // The divisor removes the places that are not shown: 100 for two decimals, 1 for four.
    quint64 divisor = 1;
    for (int i = decimals; i < 4; ++i)
        divisor *= 10;
    // Negated as unsigned, because the lowest qint64 has no positive counterpart.
    const quint64 magnitude = m_units < 0 ? quint64(0) - quint64(m_units) : quint64(m_units);
    // Adding half the divisor rounds a half up: at two decimals 12350 units become 124, shown as
    // 1.24, and 12345 become 123.
    const quint64 rounded = (magnitude + divisor / 2) / divisor;
    quint64 pow = 1;
    for (int i = 0; i < decimals; ++i)
        pow *= 10;
    // Reports write an amount on every row: the text is made in place, without formatting.
    char tmp[kTextBytes];
    char* end = tmp + sizeof tmp;
    char* p = end;
    // Digits are written from the end of the buffer backwards. The loop runs once per decimal, not
    // until the value is 0, so a fraction of 5 at two decimals comes out as "05".
    quint64 fraction = rounded % pow;
    for (int i = 0; i < decimals; ++i) {
        *--p = char('0' + fraction % 10);
        fraction /= 10;
    }
    if (decimals > 0)
        *--p = '.';
    quint64 whole = rounded / pow;
    // The body runs at least once, so an amount below one unit still gets its "0" before the
    // point.
    do {
        *--p = char('0' + whole % 10);
        whole /= 10;
    } while (whole > 0);
    // An amount that rounds to zero loses its sign: -40 units at two decimals give "0.00".
    if (m_units < 0 && rounded != 0)
        *--p = '-';
    const int n = int(end - p);
    // No terminating zero is written; the caller must use the returned length.
    std::memcpy(buf, p, size_t(n));
    return n;
}

// 2500 units give "0.25", while 1050 give "0.1050".
QString Money::toPlainText() const
{
    // Never three decimals: "0.105" would read as a hundred and five where a point groups thousands.
    return toString(m_units % 100 == 0 ? 2 : 4);
}

double Money::toDouble() const
{
    return double(m_units) / double(kScale);
}

bool storedAmount(const QVariant& typed, QVariant* stored, const QLocale& locale)
{
    if (!typed.isValid() || typed.isNull()) {
        *stored = QVariant();
        return true;
    }
    // A value that is not text is passed on as it is, without a check that it is an amount.
    if (typed.typeId() != QMetaType::QString) {
        *stored = typed;
        return true;
    }
    const QString text = typed.toString();
    if (text.trimmed().isEmpty()) {
        *stored = QVariant();
        return true;
    }
    const std::optional<Money> m = Money::parse(text, locale);
    // On refusal *stored is left untouched. A negative amount is not refused here.
    if (!m)
        return false;
    *stored = m->toPlainText();
    return true;
}

QString notAnAmountMessage(const QString& typed)
{
    return QStringLiteral("\"%1\" is not an amount of money, so it was not stored. Type the cost as a number, such "
                          "as 0.25 or 0,25, with a currency sign or code before or after it if you like (£0.25, "
                          "0.25 EUR), or in pence or cents (25p).")
        .arg(typed);
}

QString negativeAmountMessage(const QString& typed)
{
    return QStringLiteral("\"%1\" is below zero, and a cost cannot be, so it was not stored. Type the cost as 0 or "
                          "more, such as 0.25.")
        .arg(typed);
}

// A null or blank value gives 0 units, not nullopt, as fromStored takes it for zero.
std::optional<qint64> storedUnits(const QVariant& stored, const QLocale& locale)
{
    const std::optional<Money> m = Money::fromStored(stored, locale);
    return m ? std::optional<qint64>(m->units()) : std::nullopt;
}

// Unlike storedUnits, blank text gives nullopt here, because parse refuses it.
std::optional<qint64> typedUnits(const QString& text, const QLocale& locale)
{
    const std::optional<Money> m = Money::parse(text, locale);
    return m ? std::optional<qint64>(m->units()) : std::nullopt;
}

QString amountText(qint64 units)
{
    return Money::fromUnits(units).toString(2);
}

Money Money::rounded(int decimals) const
{
    if (decimals >= 4)
        return *this;
    qint64 step = 1;
    for (int i = std::max(decimals, 0); i < 4; ++i)
        step *= 10;
    // Division cuts towards zero and the rest takes the amount's sign: -12350 with a step of 100
    // gives -123 and -50. Twice the rest reaches the step, so n becomes -124 and the result is
    // -12400.
    const qint64 whole = m_units / step, rest = m_units % step;
    // Half away from zero; never beyond the largest amount, which has no rounding up.
    qint64 n = whole;
    if (2 * (rest < 0 ? -rest : rest) >= step)
        n += m_units < 0 ? -1 : 1;
    qint64 out = 0;
    if (__builtin_mul_overflow(n, step, &out))
        return *this;
    return Money(out);
}

void MoneyTotal::addUnits(__int128 units)
{
    // exact holds the true total and sum a copy held within 64 bits. sum is made afresh from exact
    // each time, so it is right again once the total comes back into range.
    exact += units;
    constexpr __int128 most = std::numeric_limits<qint64>::max(), least = std::numeric_limits<qint64>::min();
    sum = Money::fromUnits(qint64(exact > most ? most : exact < least ? least : exact));
}

void MoneyTotal::add(const QVariant& stored)
{
    // A null or blank value adds zero and does not count as unreadable.
    if (const std::optional<Money> m = Money::fromStored(stored))
        addUnits(m->units());
    else
        ++unreadable;
}

void MoneyTotal::addShown(const QVariant& stored, int decimals)
{
    if (const std::optional<Money> m = Money::fromStored(stored))
        addUnits(m->rounded(decimals).units());
    else
        ++unreadable;
}

void MoneyTotal::add(const MoneyTotal& other)
{
    // Takes the other total's exact value, since its sum may have been cut to the 64-bit range.
    addUnits(other.exact);
    unreadable += other.unreadable;
}

// Rounds and writes as Money::writeText does, but in 128 bits and from exact, so a total too large
// for sum is still printed in full.
QString MoneyTotal::toString(int decimals) const
{
    if (decimals > 4)
        return toString(4) + QString(decimals - 4, QLatin1Char('0'));
    decimals = std::max(decimals, 0);
    unsigned __int128 divisor = 1;
    for (int i = decimals; i < 4; ++i)
        divisor *= 10;
    // Adding 1 before negating keeps the lowest 128-bit value in range; the 1 is put back once the
    // number is unsigned.
    const unsigned __int128 magnitude = exact < 0 ? (unsigned __int128)(-(exact + 1)) + 1 : (unsigned __int128)exact;
    const unsigned __int128 rounded = (magnitude + divisor / 2) / divisor;
    unsigned __int128 pow = 1;
    for (int i = 0; i < decimals; ++i)
        pow *= 10;
    // A 128-bit value has at most 39 digits, so 64 characters leave room for the point and the
    // sign.
    char buf[64];
    char* end = buf + sizeof buf;
    char* p = end;
    unsigned __int128 fraction = rounded % pow;
    for (int i = 0; i < decimals; ++i) {
        *--p = char('0' + int(fraction % 10));
        fraction /= 10;
    }
    if (decimals > 0)
        *--p = '.';
    unsigned __int128 whole = rounded / pow;
    do {
        *--p = char('0' + int(whole % 10));
        whole /= 10;
    } while (whole > 0);
    if (exact < 0 && rounded != 0)
        *--p = '-';
    return QString::fromLatin1(p, qsizetype(end - p));
}

} // namespace tallicor
