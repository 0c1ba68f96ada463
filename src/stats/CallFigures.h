#pragma once

#include <QDate>
#include <QList>
#include <QString>

// What the calls of a range of months cost: per month, per contact and per call type, as the
// statistics window and the monthly budget show them.
namespace tallicor::stats {

// Calls, minutes and cost of a set of calls. Costs are in units of 1/10,000 (Money's).
struct Figures
{
    qint64 calls = 0;
    qint64 minutes = 0;
    qint64 cost = 0;
    qint64 unreadable = 0; // calls whose stored cost holds no amount; they add nothing to cost
    qint64 bytes = -1; // sent and received on network lines (Call Traffic); -1: not counted here

    void add(const Figures& other);
};

struct MonthFigures
{
    QDate month; // its first day
    Figures figures;
};

struct NamedFigures
{
    QString name;
    Figures figures;
};

// A range of whole calendar months, both ends included.
struct MonthRange
{
    QDate first; // any day of the first month
    QDate last; // any day of the last month

    // The twelve months up to and including the month of today.
    static MonthRange lastTwelveMonths(QDate today);
    int months() const;
    QDate firstDay() const { return QDate(first.year(), first.month(), 1); }
    QDate dayAfter() const { return QDate(last.year(), last.month(), 1).addMonths(1); }
};

struct CallFigures
{
    QList<MonthFigures> months; // every month of the range in order, those without calls too
    QList<NamedFigures> contacts; // the ten that cost most, most first, then "others" where more
    QList<NamedFigures> types; // every call type, most cost first
    Figures total;
};

// The label of the contacts beyond the ten that cost most.
inline const QString kOthers = QStringLiteral("others");
// The label of calls logged without a name or call type.
inline const QString kNone = QStringLiteral("(none)");
inline constexpr int kTopContacts = 10;
inline constexpr int kMaxMonths = 120;

// Reads the call log of the database at path for the range. A call belongs to the month of
// the calendar day it started, as in the reports; names and types are told apart exactly as
// logged. Reads one forward pass over the range's rows and holds only the sums, so memory does
// not grow with the log. False with a message for the user on failure.
bool readCallFigures(const QString& path, const MonthRange& range, CallFigures* out, QString* error);

} // namespace tallicor::stats
