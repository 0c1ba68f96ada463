#include "db/Values.h"

#include <QVarLengthArray>

#include <charconv>
#include <cmath>

namespace tallicor {

namespace {

const QDate kEpoch(1899, 12, 30);

} // namespace

bool isNumericType(int typeId)
{
    switch (typeId) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

std::optional<double> numberOf(const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    if (isNumericType(v.typeId()))
        return v.toDouble();
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool() ? double(VbTrue) : double(VbFalse);
    case QMetaType::QString: {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        if (ok && std::isfinite(d))
            return d;
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

bool equalsTrue(const QVariant& value)
{
    return numberOf(value) == double(VbTrue);
}

bool equalsFalse(const QVariant& value)
{
    return numberOf(value) == double(VbFalse);
}

bool equalsEmptyText(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return false;
    return value.toString().isEmpty();
}

namespace {

// Counts the zones made, so that what was worked out in an earlier one is not used.
int zoneGeneration = 0;

} // namespace

const QTimeZone& localTimeZone()
{
    // Looking at TZ costs no system call; the zone is read from its file only when it changed.
    static QByteArray zoneName = qgetenv("TZ");
    static QTimeZone zone = QTimeZone::systemTimeZone();
    const QByteArray name = qgetenv("TZ");
    if (name != zoneName) {
        zoneName = name;
        zone = QTimeZone::systemTimeZone();
        ++zoneGeneration;
    }
    return zone;
}

double toDateDouble(QDate date, QTime time)
{
    const qint64 days = kEpoch.daysTo(date);
    const int secs = time.isValid() ? QTime(0, 0).secsTo(QTime(time.hour(), time.minute(), time.second())) : 0;
    const double fraction = secs / 86400.0;
    // Before the epoch the fraction still counts forward from midnight.
    return days >= 0 ? double(days) + fraction : double(days) - fraction;
}

double toDateDouble(const QDateTime& moment)
{
    // A local time already holds its wall clock; anything else is seen in the cached zone,
    // which needs no call into the C library's time functions.
    if (moment.timeSpec() == Qt::LocalTime)
        return toDateDouble(moment.date(), moment.time());
    const QTimeZone& zone = localTimeZone();
    const QDateTime local = zone.isValid() ? moment.toTimeZone(zone) : moment.toLocalTime();
    return toDateDouble(local.date(), local.time());
}

namespace {

struct WallClock
{
    QDate date;
    int seconds = 0; // of the day
};

WallClock wallClockOf(double value)
{
    // Beyond the calendar's reach (about year 10,000 either way) the whole days would overflow.
    if (!std::isfinite(value) || std::fabs(value) > kDateDoubleLimit)
        return { kEpoch, 0 };
    const double whole = std::trunc(value);
    qint64 secs = std::llround(std::fabs(value - whole) * 86400.0);
    QDate date = kEpoch.addDays(qint64(whole));
    // A fraction within half a second of the next midnight is that midnight.
    if (secs >= 86400) {
        secs -= 86400;
        date = date.addDays(value < 0 ? -1 : 1);
    }
    return { date, int(secs) };
}

// The moments, in seconds since 1970 UTC, at which the local wall clock read the given time:
// one, or two in the hour the clocks go back; in the hour they go forward, the one the time
// before the change gives. None when the zone cannot say.
QVarLengthArray<qint64, 2> momentsOf(const WallClock& wall)
{
    QVarLengthArray<qint64, 2> moments;
    const QTimeZone& zone = localTimeZone();
    if (!zone.isValid() || !wall.date.isValid())
        return moments;
    // The wall clock read as if it were UTC; each offset in force near it is tried.
    const qint64 midnight = QDateTime(wall.date, QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
    const qint64 asUtc = midnight + wall.seconds;
    // The offsets around a day, kept for the few days a running call and its texts ask about:
    // the tick asks about the same two times of day every second.
    struct Day
    {
        QDate date;
        int generation = -1;
        int before = 0;
        int after = 0;
    };
    static Day days[4];
    static int next = 0;
    Day* day = nullptr;
    for (Day& d : days) {
        if (d.date == wall.date && d.generation == zoneGeneration)
            day = &d;
    }
    if (!day) {
        day = &days[next];
        next = (next + 1) % 4;
        *day = {wall.date, zoneGeneration,
                zone.offsetFromUtc(QDateTime::fromSecsSinceEpoch(midnight - 86400, Qt::UTC)),
                zone.offsetFromUtc(QDateTime::fromSecsSinceEpoch(midnight + 2 * 86400, Qt::UTC))};
    }
    // No change of the clocks from the day before to the day after: one offset all day.
    if (day->before == day->after) {
        moments.append(asUtc - day->before);
        return moments;
    }
    const int before = day->before;
    const int after = day->after;
    for (const int offset : { before, after }) {
        const qint64 moment = asUtc - offset;
        if (zone.offsetFromUtc(QDateTime::fromSecsSinceEpoch(moment, Qt::UTC)) == offset
            && !moments.contains(moment))
            moments.append(moment);
    }
    if (moments.isEmpty())
        moments.append(asUtc - before);
    return moments;
}

} // namespace

QDate dateOf(double value)
{
    return wallClockOf(value).date;
}

QTime timeOf(double value)
{
    return QTime::fromMSecsSinceStartOfDay(wallClockOf(value).seconds * 1000);
}

QDateTime fromDateDouble(double value)
{
    const WallClock wall = wallClockOf(value);
    const QTimeZone& zone = localTimeZone();
    const QTime time = QTime::fromMSecsSinceStartOfDay(wall.seconds * 1000);
    if (!zone.isValid())
        return QDateTime(wall.date, time);
    const QDateTime local(wall.date, time, zone);
    if (local.isValid())
        return local;
    const QVarLengthArray<qint64, 2> moments = momentsOf(wall);
    return moments.isEmpty() ? local : QDateTime::fromSecsSinceEpoch(moments.front(), zone);
}

qint64 secondsBetween(double from, double to)
{
    const WallClock a = wallClockOf(from);
    const WallClock b = wallClockOf(to);
    const QVarLengthArray<qint64, 2> starts = momentsOf(a);
    const QVarLengthArray<qint64, 2> finishes = momentsOf(b);
    if (starts.isEmpty() || finishes.isEmpty()) {
        // No zone to ask (or a date beyond the calendar): the wall clocks' distance.
        return a.date.daysTo(b.date) * 86400 + (b.seconds - a.seconds);
    }
    std::optional<qint64> best;
    for (const qint64 start : starts) {
        for (const qint64 finish : finishes) {
            const qint64 length = finish - start;
            // The shortest length that is not negative; failing one, the least negative.
            const bool better = !best || (length >= 0 && (*best < 0 || length < *best))
                || (length < 0 && *best < 0 && length > *best);
            if (better)
                best = length;
        }
    }
    return *best;
}

QString generalDateText(double value, const QLocale& locale)
{
    const QDate date = dateOf(value);
    const QTime time = timeOf(value);
    // The long time of the general date names no time zone. Kept for the locale last asked
    // about: the tick shows two general dates every second.
    static QLocale formatLocale(QLocale::C);
    static QString timeFormat = QStringLiteral("HH:mm:ss");
    if (!(locale == formatLocale)) {
        formatLocale = locale;
        timeFormat = locale.timeFormat(QLocale::LongFormat).remove(QLatin1Char('t')).trimmed();
    }
    const QString timeText = locale.toString(time, timeFormat);
    if (date == kEpoch)
        return timeText;
    const QString dateText = locale.toString(date, QLocale::ShortFormat);
    if (time == QTime(0, 0))
        return dateText;
    return dateText + QLatin1Char(' ') + timeText;
}

QString shortTimeText(double value)
{
    const QTime t = timeOf(value);
    return QStringLiteral("%1:%2").arg(t.hour(), 2, 10, QLatin1Char('0')).arg(t.minute(), 2, 10, QLatin1Char('0'));
}

qint64 lengthMinutes(double start, double finish)
{
    const qint64 secs = secondsBetween(start, finish);
    return secs > 0 ? secs / 60 : 0;
}

QString lengthText(double start, double finish)
{
    const qint64 minutes = lengthMinutes(start, finish);
    return QStringLiteral("%1:%2")
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

double readNumber(const QString& text)
{
    QString s;
    s.reserve(text.size());
    for (QChar c : text) {
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t') && c != QLatin1Char('\n'))
            s.append(c);
    }
    const int n = int(s.size());
    if (n >= 2 && s[0] == QLatin1Char('&')) {
        const QChar kind = s[1].toUpper();
        int base = 0;
        int i = 1;
        if (kind == QLatin1Char('H')) {
            base = 16;
            i = 2;
        } else if (kind == QLatin1Char('O')) {
            base = 8;
            i = 2;
        } else if (s[1].isDigit()) {
            base = 8; // "&17" is octal as well
        }
        if (base == 0)
            return 0;
        quint64 v = 0;
        bool any = false;
        for (; i < n; ++i) {
            const int digit = QString(s[i]).toInt(nullptr, 16);
            const bool valid = s[i].isDigit() || (base == 16 && s[i].toUpper() >= QLatin1Char('A') && s[i].toUpper() <= QLatin1Char('F'));
            if (!valid || digit >= base)
                break;
            v = v * base + quint64(digit);
            any = true;
            if (v > 0xFFFFFFFFull)
                break;
        }
        if (!any)
            return 0;
        // Like the old engine: a value that fits 16 bits reads as a 16-bit signed number,
        // one that fits 32 bits as a 32-bit signed number.
        if (v <= 0xFFFF)
            return double(qint16(quint16(v)));
        if (v <= 0xFFFFFFFFull)
            return double(qint32(quint32(v)));
        return double(v);
    }

    int i = 0;
    QString number;
    if (i < n && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-')))
        number.append(s[i++]);
    bool digits = false;
    while (i < n && s[i].isDigit() && s[i].unicode() < 128) {
        number.append(s[i++]);
        digits = true;
    }
    if (i < n && s[i] == QLatin1Char('.')) {
        number.append(s[i++]);
        while (i < n && s[i].isDigit() && s[i].unicode() < 128) {
            number.append(s[i++]);
            digits = true;
        }
    }
    if (!digits)
        return 0;
    if (i < n && (s[i].toUpper() == QLatin1Char('E') || s[i].toUpper() == QLatin1Char('D'))) {
        int j = i + 1;
        QString exponent = QStringLiteral("e");
        if (j < n && (s[j] == QLatin1Char('+') || s[j] == QLatin1Char('-')))
            exponent.append(s[j++]);
        bool expDigits = false;
        while (j < n && s[j].isDigit() && s[j].unicode() < 128) {
            exponent.append(s[j++]);
            expDigits = true;
        }
        if (expDigits)
            number.append(exponent);
    }
    bool ok = false;
    const double d = number.toDouble(&ok);
    return ok && std::isfinite(d) ? d : 0;
}

} // namespace tallicor

namespace tallicor::text {


namespace {

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(qint64 z, int* y, int* m, int* d)
{
    z += 719468;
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

Civil civil(double value)
{
    Civil c;
    if (!std::isfinite(value) || std::fabs(value) > kDateDoubleLimit)
        return c;
    // Before the epoch the fraction still counts forward from midnight, as the program stores it.
    double whole = std::trunc(value);
    qint64 secs = std::llround(std::fabs(value - whole) * 86400.0);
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
    return day - (civil(day).day - 1);
}

QString monthName(double value)
{
    static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                          "July",    "August",   "September", "October", "November", "December"};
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
    char buf[kIsoDateTimeBytes];
    out.append(buf, writeIsoDateTime(buf, value));
}

int writeIsoDateTime(char* buf, double value)
{
    const Civil c = civil(value);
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
    return int(p - buf);
}

QString shortest(double value)
{
    char buf[kShortestBytes];
    return QString::fromLatin1(buf, writeShortest(buf, value));
}

int writeShortest(char* buf, double value)
{
    if (!std::isfinite(value)) {
        buf[0] = '0';
        return 1;
    }
    const auto r = std::to_chars(buf, buf + kShortestBytes, value);
    return int(r.ptr - buf);
}

bool isNumeric(const QVariant& v)
{
    return isNumericType(v.typeId()) && !v.isNull();
}

} // namespace tallicor::text
