#include "db/Values.h"

#include <cmath>

namespace tallicor {

namespace {

const QDate kEpoch(1899, 12, 30);

} // namespace

std::optional<double> numberOf(const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool() ? double(VbTrue) : double(VbFalse);
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return v.toDouble();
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

double toDateDouble(QDate date, QTime time)
{
    const qint64 days = kEpoch.daysTo(date);
    const int secs = time.isValid() ? QTime(0, 0).secsTo(QTime(time.hour(), time.minute(), time.second())) : 0;
    const double fraction = secs / 86400.0;
    // Before the epoch the fraction still counts forward from midnight.
    return days >= 0 ? double(days) + fraction : double(days) - fraction;
}

double toDateDouble(const QDateTime& local)
{
    const QDateTime l = local.toLocalTime();
    return toDateDouble(l.date(), l.time());
}

QDateTime fromDateDouble(double value)
{
    // Beyond the calendar's reach (about year 10,000 either way) the whole days would overflow.
    if (!std::isfinite(value) || std::fabs(value) > kDateDoubleLimit)
        return QDateTime(kEpoch, QTime(0, 0));
    const double whole = std::trunc(value);
    const qint64 secs = std::llround(std::fabs(value - whole) * 86400.0);
    return QDateTime(kEpoch.addDays(qint64(whole)), QTime(0, 0)).addSecs(secs);
}

qint64 secondsBetween(double from, double to)
{
    const QDateTime a = fromDateDouble(from);
    const QDateTime b = fromDateDouble(to);
    // Day and second arithmetic, so that no change of summer time shifts a length.
    const qint64 days = a.date().daysTo(b.date());
    return days * 86400 + a.time().secsTo(b.time());
}

QString generalDateText(double value, const QLocale& locale)
{
    const QDateTime dt = fromDateDouble(value);
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    // The long time of the general date names no time zone.
    timeFormat.remove(QLatin1Char('t'));
    timeFormat = timeFormat.trimmed();
    const QString timeText = locale.toString(dt.time(), timeFormat);
    if (dt.date() == kEpoch)
        return timeText;
    const QString dateText = locale.toString(dt.date(), QLocale::ShortFormat);
    if (dt.time() == QTime(0, 0))
        return dateText;
    return dateText + QLatin1Char(' ') + timeText;
}

QString shortTimeText(double value)
{
    const QTime t = fromDateDouble(value).time();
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
