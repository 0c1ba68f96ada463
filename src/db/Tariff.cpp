/*
 * Checks tariffs, prices calls under them, and turns them into text and back. A tariff has to pass
 * TariffPlan::make before it can price anything: make paints every rate onto a table of minutes
 * for each kind of day, refuses gaps and overlaps, and folds the table into spans that cost,
 * rateAt and day then only read. The parsers dayKindsOf and minuteOfDay serve both make and
 * tariffFromText, so the text file and the plan accept the same spellings. Amounts stay whole
 * numbers of money units throughout, and mulDivRounded does the rounding where a price has to be
 * split.
 */
#include "db/Tariff.h"

#include <QStringList>
#include <algorithm>
#include <limits>

namespace tallicor {

namespace {

constexpr int kMinutesPerDay = 24 * 60;
constexpr qint64 kSecondsPerDay = 24 * 60 * 60;
// The Julian day of 1970-01-01, a Thursday.
constexpr qint64 kEpochJulianDay = 2440588;

// The position in both tables is the day kind, Monday 0 to Sunday 6. The weekday worked out in
// cost counts the same way, so the order must not change.
const char* const kDayShort[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char* const kDayLong[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

// Only a whole day name matches, short or long and in either case. Blanks are not removed here, so
// callers trim the word first.
std::optional<int> weekdayOf(const QString& word)
{
    for (int i = 0; i < 7; ++i) {
        if (word.compare(QLatin1String(kDayShort[i]), Qt::CaseInsensitive) == 0
            || word.compare(QLatin1String(kDayLong[i]), Qt::CaseInsensitive) == 0)
            return i;
    }
    return std::nullopt;
}

// a * b / c rounded half away from zero, without overflow for any amount and count we meet.
qint64 mulDivRounded(qint64 a, qint64 b, qint64 c)
{
    // The product is made in 128 bits because two large qint64 values can pass 64 bits before the
    // division brings the result back. Rounding works on the magnitude, as integer division cuts
    // toward zero: 5 * 1 / 2 gives (5 + 1) / 2 = 3, and -5 gives -3. c must be above 0.
    const __int128 product = __int128(a) * b;
    const __int128 magnitude = product < 0 ? -product : product;
    const __int128 q = (magnitude + c / 2) / c;
    return qint64(product < 0 ? -q : q);
}

// Both parts are padded to two digits, so 485 gives "08:05". Minute 1440 would read "24:00", which
// is why callers wrap it to 0 or write "midnight" instead.
QString hhmm(int minute)
{
    return QStringLiteral("%1:%2").arg(minute / 60, 2, 10, QLatin1Char('0')).arg(minute % 60, 2, 10, QLatin1Char('0'));
}

QString rateText(const TariffRate& rate)
{
    return QStringLiteral("%1 %2-%3").arg(rate.days, rate.from, rate.to);
}

QString onDay(int kind)
{
    return kind == kHolidayKind ? QStringLiteral("holidays") : dayKindName(kind);
}

} // namespace

// Going through add drops dates that are not valid, and two holidays on one date become a single
// entry.
Holidays::Holidays(const QList<Holiday>& holidays)
{
    for (const Holiday& h : holidays)
        add(h.date);
}

void Holidays::add(QDate date)
{
    // Invalid dates all share one Julian day value. Keeping it out of the set means that contains
    // answers false for an invalid date.
    if (date.isValid())
        m_days.insert(date.toJulianDay());
}

// The kinds come back in the order written, so "Sat,Mon" gives 5, 0. An empty text or a stray
// comma leaves an empty item, which is no day and refuses the whole text; a list that is returned
// therefore holds at least one kind.
std::optional<QList<int>> dayKindsOf(const QString& days)
{
    QList<int> kinds;
    bool seen[kDayKinds] = {};
    // Records a kind once and answers false for a repeat, which refuses texts such as
    // "Mon-Wed,Tue".
    const auto take = [&](int kind) {
        if (seen[kind])
            return false;
        seen[kind] = true;
        kinds.append(kind);
        return true;
    };
    const QStringList items = days.split(QLatin1Char(','));
    for (const QString& raw : items) {
        const QString item = raw.trimmed();
        if (item.compare(QLatin1String("All"), Qt::CaseInsensitive) == 0) {
            // This takes kinds 0 to 6 only, so "All,Holidays" is no repeat and names all eight
            // kinds.
            for (int d = 0; d < 7; ++d) {
                if (!take(d))
                    return std::nullopt;
            }
        } else if (item.compare(QLatin1String("Holidays"), Qt::CaseInsensitive) == 0
                   || item.compare(QLatin1String("Holiday"), Qt::CaseInsensitive) == 0) {
            if (!take(kHolidayKind))
                return std::nullopt;
        } else if (const qsizetype dash = item.indexOf(QLatin1Char('-')); dash > 0) {
            // A dash in first place does not reach this branch and fails as a day name. "Mon -
            // Fri" works because both ends are trimmed, while "Mon-Wed-Fri" is refused because
            // "Wed-Fri" is not a day.
            const std::optional<int> first = weekdayOf(item.left(dash).trimmed());
            const std::optional<int> last = weekdayOf(item.mid(dash + 1).trimmed());
            if (!first || !last)
                return std::nullopt;
            // A range may run over the week's end: "Fri-Mon".
            for (int d = *first;; d = (d + 1) % 7) {
                if (!take(d))
                    return std::nullopt;
                // The end is tested after the day is taken, so "Mon-Mon" gives one day and
                // "Fri-Mon" gives 4, 5, 6, 0. Testing it before would lose the last day.
                if (d == *last)
                    break;
            }
        } else if (const std::optional<int> d = weekdayOf(item)) {
            if (!take(*d))
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    return kinds;
}

QString dayKindName(int kind)
{
    if (kind >= 0 && kind < 7)
        return QLatin1String(kDayLong[kind]);
    return QStringLiteral("holidays");
}

std::optional<int> minuteOfDay(const QString& text)
{
    const QString t = text.trimmed();
    if (t.size() != 5 || t.at(2) != QLatin1Char(':'))
        return std::nullopt;
    // Plain 0 to 9 are compared by code, so digits of other scripts do not pass into the
    // arithmetic below.
    for (int i : {0, 1, 3, 4}) {
        if (t.at(i).unicode() < '0' || t.at(i).unicode() > '9')
            return std::nullopt;
    }
    const int h = (t.at(0).unicode() - '0') * 10 + (t.at(1).unicode() - '0');
    const int m = (t.at(3).unicode() - '0') * 10 + (t.at(4).unicode() - '0');
    // "24:00" is refused, so a rate that lasts until the day's end is written with a To of
    // "00:00".
    if (h > 23 || m > 59)
        return std::nullopt;
    return h * 60 + m;
}

// Rounding to whole money units means that going there and back can change a price: 100 units a
// minute in 7 second steps gives (700 + 30) / 60 = 12, and 12 converted back gives (720 + 3) / 7 =
// 103.
Money perUnitFromPerMinute(Money perMinute, int unitSeconds)
{
    return Money::fromUnits(mulDivRounded(perMinute.units(), unitSeconds, 60));
}

Money perMinuteFromPerUnit(Money perUnit, int unitSeconds)
{
    // The length is the divisor here, so 0 or less yields a zero price instead of a division by
    // zero.
    if (unitSeconds <= 0)
        return Money();
    return Money::fromUnits(mulDivRounded(perUnit.units(), 60, unitSeconds));
}

// The checks run from the cheap ones to the minute table and stop at the first fault, so error
// describes one problem at a time. It is written only on refusal, and must then point to a string.
std::optional<TariffPlan> TariffPlan::make(const Tariff& tariff, QString* error)
{
    const QString name = tariff.name.trimmed();
    // A tariff without a name gets the bare message, since there is no name to quote. Returning
    // nullopt lets each check leave with a single return.
    const auto refuse = [&](const QString& what) {
        *error = name.isEmpty() ? what : QStringLiteral("The tariff \"%1\" cannot be used: %2").arg(name, what);
        return std::nullopt;
    };
    if (name.isEmpty())
        return refuse(QStringLiteral("A tariff needs a name."));
    if (tariff.firstUnit < 0)
        return refuse(QStringLiteral("its first unit is %1 seconds; it must be 0 (none) or more.").arg(tariff.firstUnit));
    if (tariff.connectionFee.units() < 0 || tariff.minimumCharge.units() < 0 || tariff.perMB.units() < 0)
        return refuse(QStringLiteral("its connection fee, minimum charge and price per MB must not be below 0."));

    // Which rate covers each minute of each kind of day; -1: none yet.
    std::array<std::array<int, kMinutesPerDay>, kDayKinds> cover;
    for (auto& day : cover)
        day.fill(-1);
    // Set as soon as one rate names holidays. From then on the holiday kind must be covered for
    // all its minutes too, just like a weekday.
    bool holidayRates = false;
    for (int i = 0; i < tariff.rates.size(); ++i) {
        const TariffRate& rate = tariff.rates.at(i);
        const QString which = QStringLiteral("the rate %1 (%2)").arg(i + 1).arg(rateText(rate));
        const std::optional<QList<int>> kinds = dayKindsOf(rate.days);
        if (!kinds || kinds->isEmpty())
            return refuse(QStringLiteral("in %1 \"%2\" is not a choice of days. Write the days as Mon-Fri, Sat-Sun, "
                                         "Mon,Wed,Fri, Holidays or All, naming each day once.")
                              .arg(which, rate.days));
        const std::optional<int> from = minuteOfDay(rate.from);
        const std::optional<int> to = minuteOfDay(rate.to);
        // When both times are unreadable, the message quotes From.
        if (!from || !to)
            return refuse(QStringLiteral("in %1 \"%2\" is not a time of day. Write times as HH:MM, from 00:00 to 23:59.")
                              .arg(which, from ? rate.to : rate.from));
        // cost divides by the unit's length and moves forward by it, so a length of 0 must not get
        // into a plan.
        if (rate.unitSeconds <= 0)
            return refuse(QStringLiteral("in %1 a unit lasts %2 seconds; it must last at least 1.")
                              .arg(which)
                              .arg(rate.unitSeconds));
        if (rate.perUnit.units() < 0)
            return refuse(QStringLiteral("in %1 the price of a unit is below 0.").arg(which));
        for (int kind : *kinds) {
            if (kind == kHolidayKind)
                holidayRates = true;
            // A To not after From runs past midnight: From to midnight, then midnight to To.
            const int end = *to > *from ? *to : *to + kMinutesPerDay;
            // For 18:00 to 08:00 m runs from 1080 to 1919, and the remainder brings 1440 to 1919
            // back to minutes 0 to 479 of the same day kind, not of the next one. From equal to To
            // gives 1440 steps, the whole day.
            for (int m = *from; m < end; ++m) {
                int& slot = cover[kind][m % kMinutesPerDay];
                // A taken slot belongs to an earlier rate. A rate cannot meet itself, because its
                // kinds are distinct and its run is at most 1440 minutes long.
                if (slot >= 0) {
                    // Name the whole stretch both rates share.
                    const int other = slot;
                    // With 08:00-18:00 already laid down and 17:00-20:00 being added, the clash
                    // starts at minute 1020 and last moves on to 1079, so the message says 17:00
                    // to 18:00.
                    int last = m;
                    while (last + 1 < end && cover[kind][(last + 1) % kMinutesPerDay] == other)
                        ++last;
                    return refuse(QStringLiteral("%1 from %2 to %3 has two rates, %4 and %5; every minute must have "
                                                 "exactly one.")
                                      .arg(onDay(kind), hhmm(m % kMinutesPerDay), hhmm((last + 1) % kMinutesPerDay),
                                           rateText(tariff.rates.at(other)), rateText(rate)));
                }
                slot = i;
            }
        }
    }
    for (int kind = 0; kind < kDayKinds; ++kind) {
        if (kind == kHolidayKind && !holidayRates)
            continue; // holidays take the weekday's rates
        for (int m = 0; m < kMinutesPerDay; ++m) {
            if (cover[kind][m] >= 0)
                continue;
            // Only the first gap is reported. It is followed to its end or to the end of the day,
            // so the user sees the whole missing stretch and not one minute.
            int end = m;
            while (end < kMinutesPerDay && cover[kind][end] < 0)
                ++end;
            return refuse(QStringLiteral("no rate covers %1 from %2 to %3; every minute of every day must have one.")
                              .arg(onDay(kind), hhmm(m), end == kMinutesPerDay ? QStringLiteral("midnight") : hhmm(end)));
        }
    }

    TariffPlan plan;
    plan.m_tariff = tariff;
    // The plan keeps the trimmed name, so its tariff() can differ from the argument. storeTariff
    // saves this form.
    plan.m_tariff.name = name;
    plan.m_hasHolidayRates = holidayRates;
    for (int kind = 0; kind < kDayKinds; ++kind) {
        // The holiday spans stay empty in this case, and rateAt and cost must not call spanAt for
        // them.
        if (kind == kHolidayKind && !holidayRates)
            continue;
        std::vector<Span>& spans = plan.m_spans[kind];
        // A span is closed where the rate differs from the minute before, or at the day's end.
        // With rate 0 at 08:00-18:00 and rate 1 at 18:00-08:00, the spans are {480, 1}, {1080, 0}
        // and {1440, 1}. The day's end is tested first so that minute 1440, which the table lacks,
        // is not read.
        for (int m = 1; m <= kMinutesPerDay; ++m) {
            if (m == kMinutesPerDay || cover[kind][m] != cover[kind][m - 1])
                spans.push_back(Span{m, cover[kind][m - 1]});
        }
    }
    return plan;
}

// Finds the first span that ends after minute; the end itself belongs to the next span, so minute
// 480 falls in the span after the one ending at 480. The result is used without a test, which
// holds for minutes 0 to 1439 of a day kind that has spans.
const TariffPlan::Span& TariffPlan::spanAt(int dayKind, int minute) const
{
    const std::vector<Span>& spans = m_spans[dayKind];
    return *std::upper_bound(spans.begin(), spans.end(), minute,
                             [](int m, const Span& span) { return m < span.endMinute; });
}

int TariffPlan::rateAt(int dayKind, int minute) const
{
    if (dayKind == kHolidayKind && !m_hasHolidayRates)
        return -1;
    return spanAt(dayKind, minute).rate;
}

QList<TariffPlan::Stretch> TariffPlan::day(int dayKind) const
{
    QList<Stretch> stretches;
    if (dayKind < 0 || dayKind >= kDayKinds)
        return stretches;
    // Each stretch starts where the one before it ended, as spans store only their ends. A day
    // kind without spans gives an empty list.
    int from = 0;
    for (const Span& span : m_spans[dayKind]) {
        stretches.append(Stretch{from, span.endMinute, span.rate});
        from = span.endMinute;
    }
    return stretches;
}

// Walks from the start to the end in UTC seconds, and each pass charges a run of units at one
// rate. Take 60 second units at 0.05 until 18:00 and 0.02 after it, and a call of 300 seconds from
// 17:58:30. The first pass charges 2 units, 0.10, and reaches 18:00:30; the second charges the
// remaining 180 seconds as 3 units, 0.06. That makes 5 units and 0.16.
CallCost TariffPlan::cost(const QDateTime& start, qint64 seconds, quint64 bytes, const Holidays& holidays,
                          const QTimeZone& zone) const
{
    CallCost result;
    result.connection = m_tariff.connectionFee;

    qint64 t = start.toSecsSinceEpoch();
    // A negative length counts as 0. The loop tests its condition at the end, so such a call still
    // pays one unit.
    const qint64 end = t + std::max<qint64>(seconds, 0);
    // The zone's offset holds from one transition to the next; a call meets one or two.
    int offset = 0;
    // The lowest value makes the first pass look up the offset.
    qint64 offsetUntil = std::numeric_limits<qint64>::min();
    bool first = true;
    qint64 units = 0;
    do {
        if (t >= offsetUntil || offsetUntil == std::numeric_limits<qint64>::min()) {
            const QDateTime at = QDateTime::fromSecsSinceEpoch(t, QTimeZone::utc());
            offset = zone.offsetFromUtc(at);
            const QTimeZone::OffsetData next = zone.nextTransition(at);
            // A zone with no further transition keeps its offset for the rest of the call, so the
            // lookup is not repeated.
            offsetUntil = next.atUtc.isValid() ? next.atUtc.toSecsSinceEpoch() : std::numeric_limits<qint64>::max();
        }
        const qint64 local = t + offset;
        // This divides rounding down, because plain division would put times before 1970 on the
        // wrong day. For local -1 it gives day -1 and second 86399, the last second of 1969-12-31.
        const qint64 day = local >= 0 ? local / kSecondsPerDay : -((-local + kSecondsPerDay - 1) / kSecondsPerDay);
        const int secondOfDay = int(local - day * kSecondsPerDay);
        const qint64 julian = day + kEpochJulianDay;
        // Day 0 gives 3, Thursday. The second remainder is for days before 1970: day -4 gives -1
        // at first, then 6, Sunday.
        const int weekday = int(((day + 3) % 7 + 7) % 7); // 1970-01-01 was a Thursday
        // The flag is tested before the date so that a holiday falls back to its weekday when the
        // tariff has no holiday spans to look in.
        const int kind = m_hasHolidayRates && holidays.containsJulianDay(julian) ? kHolidayKind : weekday;
        const Span& span = spanAt(kind, secondOfDay / 60);
        const TariffRate& rate = m_tariff.rates.at(span.rate);
        // The rate holds until its span ends in wall-clock time, or the offset changes first.
        const qint64 rateUntil = std::min(t + (qint64(span.endMinute) * 60 - secondOfDay), offsetUntil);

        // The first unit is charged whole at the rate it starts in, even if the call ends or the
        // rate changes within it. At 0.06 for 60 seconds, a First Unit of 20 costs 0.02. It counts
        // as one unit.
        if (first && m_tariff.firstUnit > 0) {
            result.units += Money::fromUnits(mulDivRounded(rate.perUnit.units(), m_tariff.firstUnit, rate.unitSeconds));
            ++units;
            t += m_tariff.firstUnit;
        } else {
            // Every unit that starts before the rate changes (or the call ends) is charged at it.
            const qint64 limit = std::min(rateUntil, end);
            // Rounding up counts a started unit as a whole one: 90 seconds in units of 60 give (90
            // + 59) / 60 = 2. The last unit may run past the rate's end, and the next rate then
            // starts only after it. At least 1 keeps a call of no length paying and the loop
            // moving.
            const qint64 n = std::max<qint64>(1, (limit - t + rate.unitSeconds - 1) / rate.unitSeconds);
            result.units += rate.perUnit.times(n);
            units += n;
            t += n * rate.unitSeconds;
        }
        first = false;
    } while (t < end);

    result.unitCount = units;
    // The byte count is capped before the cast, as a larger one would turn negative. The price is
    // rounded once for the whole amount: 2,500,000 bytes at 0.10 cost 0.25.
    result.data = Money::fromUnits(mulDivRounded(m_tariff.perMB.units(), qint64(std::min<quint64>(
                                                                            bytes, quint64(std::numeric_limits<qint64>::max()))),
                                                 1000000));
    result.total = result.connection + result.units + result.data;
    // The parts keep their own values, so they can add up to less than total when the minimum
    // applies. A total equal to the minimum does not set the flag.
    if (result.total < m_tariff.minimumCharge) {
        result.total = m_tariff.minimumCharge;
        result.minimumApplied = true;
    }
    return result;
}

// ---- The text file ----

namespace {

const QString kHeader = QStringLiteral("Tallicor tariff");

QString keyLine(const char* key, const QString& value)
{
    return QLatin1String(key) + QStringLiteral(": ") + value + QLatin1Char('\n');
}

} // namespace

// Nothing is checked here: a tariff that make would refuse is written all the same, and refused
// when the text is read back.
QString tariffToText(const Tariff& tariff, const QList<Holiday>& holidays)
{
    QString out = kHeader + QLatin1Char('\n');
    out += keyLine("Name", tariff.name);
    out += keyLine("Connection Fee", tariff.connectionFee.toPlainText());
    out += keyLine("First Unit", QString::number(tariff.firstUnit));
    out += keyLine("Minimum Charge", tariff.minimumCharge.toPlainText());
    out += keyLine("Per MB", tariff.perMB.toPlainText());
    // Blanks are taken out of the days because a rate line is split at blanks when read: "Mon,
    // Wed" would otherwise count as two fields.
    for (const TariffRate& r : tariff.rates)
        out += keyLine("Rate", QStringLiteral("%1 %2 %3 %4 %5")
                                   .arg(QString(r.days).remove(QLatin1Char(' ')), r.from, r.to)
                                   .arg(r.unitSeconds)
                                   .arg(r.perUnit.toPlainText()));
    // Trimming removes the blank that would follow the date of a holiday without a name.
    for (const Holiday& h : holidays)
        out += keyLine("Holiday", (h.date.toString(Qt::ISODate) + QLatin1Char(' ') + h.name).trimmed());
    return out;
}

// Everything is collected in local values and handed over after the last check, so a refused text
// leaves the caller's tariff and holidays as they were.
bool tariffFromText(const QString& text, Tariff* tariff, QList<Holiday>* holidays, QString* error)
{
    Tariff read;
    QList<Holiday> days;
    const QStringList lines = text.split(QLatin1Char('\n'));
    bool header = false;
    QSet<QString> seen;
    const auto fail = [&](int lineNo, const QString& what) {
        *error = QStringLiteral("This is not a tariff Tallicor can read: line %1 %2").arg(lineNo).arg(what);
        return false;
    };
    // Amounts are read with the C locale, so a file reads the same whatever the user's own number
    // format is.
    const auto amount = [](const QString& v) { return Money::parse(v, QLocale::c()); };
    const auto count = [](const QString& v) -> std::optional<int> {
        bool ok = false;
        const int n = v.toInt(&ok);
        return ok ? std::optional<int>(n) : std::nullopt;
    };
    for (int i = 0; i < lines.size(); ++i) {
        const int lineNo = i + 1;
        QString line = lines.at(i);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // Blank lines and comments may stand before the header, but the first other line has to
        // match it exactly.
        if (!header) {
            if (line != kHeader)
                return fail(lineNo, QStringLiteral("should say \"%1\".").arg(kHeader));
            header = true;
            continue;
        }
        // Only the first colon separates, so a name may contain colons and the times in a rate
        // stay whole.
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0)
            return fail(lineNo, QStringLiteral("\"%1\" has no \"Key: value\".").arg(line));
        const QString key = line.left(colon).trimmed();
        const QString value = line.mid(colon + 1).trimmed();
        // Keys are compared with their exact case. A rate or a holiday may repeat, while a second
        // value for another key is refused instead of silently replacing the first.
        const bool repeatable = key == QLatin1String("Rate") || key == QLatin1String("Holiday");
        if (!repeatable && seen.contains(key))
            return fail(lineNo, QStringLiteral("gives \"%1\" a second time.").arg(key));
        seen.insert(key);
        if (key == QLatin1String("Name")) {
            if (value.isEmpty())
                return fail(lineNo, QStringLiteral("gives no name."));
            read.name = value;
        } else if (key == QLatin1String("Connection Fee") || key == QLatin1String("Minimum Charge")
                   || key == QLatin1String("Per MB")) {
            // The three amounts share one check, and the choice below picks the member to set. A
            // value below 0 is left for make to refuse.
            const std::optional<Money> m = amount(value);
            if (!m)
                return fail(lineNo, QStringLiteral("\"%1\" is not an amount of money.").arg(value));
            (key == QLatin1String("Connection Fee") ? read.connectionFee
             : key == QLatin1String("Minimum Charge") ? read.minimumCharge
                                                      : read.perMB)
                = *m;
        } else if (key == QLatin1String("First Unit")) {
            const std::optional<int> n = count(value);
            if (!n || *n < 0)
                return fail(lineNo, QStringLiteral("\"%1\" is not a number of seconds.").arg(value));
            read.firstUnit = *n;
        } else if (key == QLatin1String("Rate")) {
            const QStringList f = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            TariffRate r;
            std::optional<int> unit;
            std::optional<Money> price;
            // With any other number of fields, unit and price stay empty and the test below
            // refuses the line.
            if (f.size() == 5) {
                r.days = f.at(0);
                r.from = f.at(1);
                r.to = f.at(2);
                unit = count(f.at(3));
                price = amount(f.at(4));
            }
            // The days and times are parsed only to be checked, since the rate keeps their text.
            // make checks them again, but only here is the line number known. A unit of 0 seconds
            // passes this test and is refused by make.
            if (f.size() != 5 || !unit || !price || !dayKindsOf(r.days) || !minuteOfDay(r.from) || !minuteOfDay(r.to))
                return fail(lineNo, QStringLiteral("\"%1\" is not a rate: write its days, from, to, unit seconds and "
                                                   "price per unit, as in \"Mon-Fri 08:00 18:00 60 0.05\".")
                                        .arg(value));
            r.unitSeconds = *unit;
            r.perUnit = *price;
            read.rates.append(r);
        } else if (key == QLatin1String("Holiday")) {
            // The date is the first ten characters, and a blank or the end must follow:
            // "2026-12-25Christmas" is refused.
            const QDate date = QDate::fromString(value.left(10), Qt::ISODate);
            if (value.size() < 10 || !date.isValid() || (value.size() > 10 && value.at(10) != QLatin1Char(' ')))
                return fail(lineNo, QStringLiteral("\"%1\" is not a holiday: write its date as YYYY-MM-DD, then its name.")
                                        .arg(value));
            days.append(Holiday{date, value.mid(10).trimmed()});
        } else {
            return fail(lineNo, QStringLiteral("has \"%1\", which a tariff does not have.").arg(key));
        }
    }
    // Reached without a header only when every line was blank or a comment, as any other line
    // would have failed above.
    if (!header)
        return fail(1, QStringLiteral("should say \"%1\"; the file is empty.").arg(kHeader));
    if (read.name.isEmpty()) {
        *error = QStringLiteral("This is not a tariff Tallicor can read: it has no \"Name:\" line.");
        return false;
    }
    QString refusal;
    // The plan itself is dropped; only the verdict counts, so a tariff that was read can also be
    // costed.
    if (!TariffPlan::make(read, &refusal)) {
        *error = refusal;
        return false;
    }
    *tariff = read;
    *holidays = days;
    return true;
}

} // namespace tallicor
