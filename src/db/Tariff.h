#pragma once

#include "db/Money.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QTimeZone>
#include <array>
#include <optional>
#include <vector>

// A metered line's tariff: prices that change with the time of day, the day of the week and
// public holidays, charge units, a connection fee, a minimum charge and a price per megabyte.
namespace tallicor {

// One period of a tariff: on the given days, from From up to To, each charge unit lasts Unit
// Seconds and costs Per Unit. A To not after From runs past midnight on each of those days (it
// covers From to midnight and midnight to To); "00:00" to "00:00" is the whole day.
struct TariffRate
{
    QString days; // "Mon-Fri", "Sat-Sun", "Mon,Wed,Fri", "Holidays", "All"
    QString from; // "HH:MM"
    QString to;   // "HH:MM"
    int unitSeconds = 60;
    Money perUnit;

    bool operator==(const TariffRate&) const = default;
};

struct Tariff
{
    QString name;
    Money connectionFee;
    int firstUnit = 0; // seconds; 0: the first unit is like every other
    Money minimumCharge;
    Money perMB; // per 1,000,000 bytes
    QList<TariffRate> rates;

    bool operator==(const Tariff&) const = default;
};

struct Holiday
{
    QDate date;
    QString name;

    bool operator==(const Holiday&) const = default;
};

// The days whose rates are a holiday's rather than the weekday's.
class Holidays
{
public:
    Holidays() = default;
    explicit Holidays(const QList<Holiday>& holidays);
    void add(QDate date);
    bool contains(QDate date) const { return m_days.contains(date.toJulianDay()); }
    bool containsJulianDay(qint64 day) const { return m_days.contains(day); }
    bool isEmpty() const { return m_days.isEmpty(); }

private:
    QSet<qint64> m_days;
};

// The kinds of day a tariff tells apart: Monday (0) to Sunday (6), and holidays (7).
inline constexpr int kHolidayKind = 7;
inline constexpr int kDayKinds = 8;

// The day kinds a rate's Days names, in order; nullopt when the text is none of the forms
// (days Mon to Sun, ranges "Mon-Fri", lists "Mon,Wed,Fri", "Holidays", "All") or names a day
// twice. "All" is every day of the week; a holiday takes the weekday's rates unless the tariff
// has rates for holidays.
std::optional<QList<int>> dayKindsOf(const QString& days);
// "Monday" ... "Sunday", "holidays".
QString dayKindName(int kind);

// Minutes after midnight of an "HH:MM" text (00:00 to 23:59); nullopt for anything else.
std::optional<int> minuteOfDay(const QString& hhmm);

// The price of one unit of unitSeconds for a price per minute (1.00 a minute in 30 s units is
// 0.50 a unit), and back; rounded half away from zero to the money's precision.
Money perUnitFromPerMinute(Money perMinute, int unitSeconds);
Money perMinuteFromPerUnit(Money perUnit, int unitSeconds);

// What a call cost under a tariff, and how that came about.
struct CallCost
{
    Money total;        // what the call is charged
    Money connection;   // the connection fee
    Money units;        // the charge units
    qint64 unitCount = 0;
    Money data;         // the megabytes
    bool minimumApplied = false; // the minimum charge was more than the rest
};

// A tariff checked and laid out for costing: every minute of every day kind has exactly one
// rate.
class TariffPlan
{
public:
    // nullopt, with what is wrong in the program's words, for a tariff that cannot be costed:
    // an unreadable rate, a negative amount, or a minute of some day without a rate or with two.
    static std::optional<TariffPlan> make(const Tariff& tariff, QString* error);

    const Tariff& tariff() const { return m_tariff; }
    bool hasHolidayRates() const { return m_hasHolidayRates; }

    // The cost of a connection that started at start (in any zone or offset; its instant counts) and
    // lasted seconds, moving bytes in all: the connection fee; then charge units, each charged
    // whole once started, at the rate in force in zone's wall-clock time at the moment it starts
    // (a holiday's rates where the tariff has them), the first one First Unit long and priced
    // pro rata where First Unit is not 0; the megabytes times Per MB; at least the minimum
    // charge. A connection pays its first unit however short it is.
    CallCost cost(const QDateTime& start, qint64 seconds, quint64 bytes, const Holidays& holidays,
                  const QTimeZone& zone = QTimeZone::systemTimeZone()) const;

    // The index in tariff().rates of the rate in force on a day kind at a minute of the day;
    // -1 for holidays where the tariff has no rates of their own.
    int rateAt(int dayKind, int minute) const;

    // A day kind's minutes as stretches of one rate each, in order, from 0 to 1440; none for
    // holidays where the tariff has no rates of their own.
    struct Stretch
    {
        int from;
        int to;
        int rate;
    };
    QList<Stretch> day(int dayKind) const;

private:
    struct Span
    {
        int endMinute; // the span ends here (1440 at most)
        int rate;
    };
    // Where a rate's period lies on a day kind is looked up by the span that holds the minute.
    const Span& spanAt(int dayKind, int minute) const;

    Tariff m_tariff;
    bool m_hasHolidayRates = false;
    std::array<std::vector<Span>, kDayKinds> m_spans;
};

// A tariff, with the holidays it is to be used with, as a small text file that people can
// read, share and keep:
//
//     Tallicor tariff
//     Name: Peak and off-peak
//     Connection Fee: 0.10
//     First Unit: 0
//     Minimum Charge: 0.00
//     Per MB: 0.00
//     Rate: Mon-Fri 08:00 18:00 60 0.05
//     Rate: Mon-Fri 18:00 08:00 60 0.02
//     Rate: Sat-Sun 00:00 00:00 60 0.01
//     Holiday: 2026-12-25 Christmas Day
//
// A rate is its days, from, to, unit seconds and price per unit. Blank lines and lines
// starting with # are left out.
QString tariffToText(const Tariff& tariff, const QList<Holiday>& holidays);
// Reads what tariffToText writes. False, with the line and what is wrong with it, for a text
// that is not such a file or a tariff that TariffPlan refuses; nothing is read in part.
bool tariffFromText(const QString& text, Tariff* tariff, QList<Holiday>* holidays, QString* error);

} // namespace tallicor
