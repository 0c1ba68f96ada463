/*
 * Splits stored date-times into calendar fields and writes these, and plain numbers, as fixed-form
 * text. The date and month functions build on civil, which leaves the calendar arithmetic to
 * civilFromDays. The ISO writers fill a stack buffer from left to right, with two and four
 * returning where the next character goes. No state is kept between calls.
 */
#include "reports/ValueText.h"

#include "db/Values.h"

#include <charconv>
#include <cmath>

namespace tallicor::reports::text {

namespace {

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(qint64 z, int* y, int* m, int* d)
{
    // Moves day 0 to 1 March of year 0, so that a leap day ends a counted year. 1899-12-30 enters
    // as -25569 and becomes 693899: era 4, year 299 of it, day 304, month 9 counted from March.
    z += 719468;
    // Division truncates toward zero, so a negative count is shifted first to round down, which
    // keeps doe within 0 to 146096.
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    *d = int(doy - (153 * mp + 2) / 5 + 1);
    *m = int(mp < 10 ? mp + 3 : mp - 9);
    *y = int(yoe + era * 400 + (*m <= 2 ? 1 : 0));
}

// 1899-12-30 counted from 1970-01-01.
constexpr qint64 kEpochFrom1970 = -25569;

char* two(char* p, int v)
{
    *p++ = char('0' + (v / 10) % 10);
    *p++ = char('0' + v % 10);
    return p;
}

char* four(char* p, int v)
{
    if (v < 0) {
        *p++ = '-';
        v = -v;
    }
    if (v > 9999) {
        const auto r = std::to_chars(p, p + 8, v);
        return r.ptr;
    }
    *p++ = char('0' + v / 1000);
    *p++ = char('0' + (v / 100) % 10);
    return two(p, v % 100);
}

} // namespace

// A value that is not finite or lies beyond the limit yields the default fields, the same as value
// 0. -1.25 gives 06:00 on 29 December 1899.
Civil civil(double value)
{
    Civil c;
    if (!std::isfinite(value) || std::fabs(value) > kDateDoubleLimit)
        return c;
    // Before the epoch the fraction still counts forward from midnight, as the program stores it.
    double whole = std::trunc(value);
    qint64 secs = std::llround(std::fabs(value - whole) * 86400.0);
    // Rounding can fill the day: 0.999999 gives 86400 seconds, which must become 00:00:00 of the
    // next day, not hour 24.
    if (secs >= 86400) {
        secs -= 86400;
        whole += 1;
    }
    civilFromDays(qint64(whole) + kEpochFrom1970, &c.year, &c.month, &c.day);
    c.hour = int(secs / 3600);
    c.minute = int((secs / 60) % 60);
    c.second = int(secs % 60);
    return c;
}

double dayOf(double value)
{
    return std::trunc(value);
}

double monthOf(double value)
{
    const double day = dayOf(value);
    // 35138 is 14 March 1996, so 13 is taken off, giving 35125.
    return day - (civil(day).day - 1);
}

QString monthName(double value)
{
    static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                          "July",    "August",   "September", "October", "November", "December"};
    // The time is dropped first, or the last half second of a month would round into the next
    // month's name.
    const Civil c = civil(dayOf(value));
    return QStringLiteral("%1 %2").arg(QLatin1String(kMonths[c.month - 1])).arg(c.year);
}

QString isoDate(double value)
{
    const Civil c = civil(value);
    char buf[16];
    char* p = four(buf, c.year);
    *p++ = '-';
    p = two(p, c.month);
    *p++ = '-';
    p = two(p, c.day);
    return QString::fromLatin1(buf, int(p - buf));
}

QString isoTime(double value)
{
    const Civil c = civil(value);
    char buf[8];
    char* p = two(buf, c.hour);
    *p++ = ':';
    p = two(p, c.minute);
    return QString::fromLatin1(buf, int(p - buf));
}

QString isoDateTime(double value, bool seconds)
{
    QByteArray b;
    appendIsoDateTime(b, value);
    if (!seconds)
        b.chop(3);
    return QString::fromLatin1(b);
}

void appendIsoDateTime(QByteArray& out, double value)
{
    const Civil c = civil(value);
    char buf[32];
    char* p = four(buf, c.year);
    *p++ = '-';
    p = two(p, c.month);
    *p++ = '-';
    p = two(p, c.day);
    *p++ = ' ';
    p = two(p, c.hour);
    *p++ = ':';
    p = two(p, c.minute);
    *p++ = ':';
    p = two(p, c.second);
    out.append(buf, int(p - buf));
}

QString shortest(double value)
{
    if (!std::isfinite(value))
        return QStringLiteral("0");
    char buf[64];
    // Takes the exponent form where that is shorter: 100000 becomes 1e+05.
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return QString::fromLatin1(buf, int(r.ptr - buf));
}

// A typed null counts as no number, and so do booleans and digits held as text.
bool isNumeric(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return !v.isNull();
    default:
        return false;
    }
}

} // namespace tallicor::reports::text
