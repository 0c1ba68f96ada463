#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <optional>

// How report values become text: locale-free, so that a report reads the same everywhere and a
// spreadsheet reads the data files in any locale (point as decimal separator, no grouping,
// ISO dates).
namespace tallicor::reports::text {

struct Civil
{
    int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;
};

// A stored date-time (days since 30 December 1899, the fraction the time of day) on the
// calendar, to the whole second, without time zones: the value is the local time it was.
Civil civil(double value);
// The calendar day of a stored date-time, in the same count of days.
double dayOf(double value);
// The first day of the calendar month of a stored date-time (the month of its calendar day), in
// the same count of days.
double monthOf(double value);
// "January 1996", for a stored date-time's month.
QString monthName(double value);

QString isoDate(double value); // 1996-03-14
QString isoTime(double value); // 09:05
QString isoDateTime(double value, bool seconds); // 1996-03-14 09:05[:00]
// Appends "1996-03-14 09:05:00" to out (the data files' form), without allocating.
void appendIsoDateTime(QByteArray& out, double value);

// The shortest text that reads back as the same double ("0.1", "12").
QString shortest(double value);

bool isNumeric(const QVariant& value);

} // namespace tallicor::reports::text
