#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QTimeZone>
#include <QLocale>
#include <QString>
#include <QVariant>
#include <optional>

// Values shared by every part of the program: the stored date-time, the 16-bit
// boolean and the texts in which times, dates and lengths are shown.
namespace tallicor {

// Yes/No fields and flags hold the 16-bit boolean: true is -1, false is 0.
inline constexpr qint16 VbTrue = -1;
inline constexpr qint16 VbFalse = 0;

// A stored value as a number: a number, or a text that reads wholly as a finite one. Null,
// empty or anything else is not a number.
std::optional<double> numberOf(const QVariant& value);

// Only -1 equals true; null, empty or any other value does not.
bool equalsTrue(const QVariant& value);
// Only a numeric 0 equals false; null or empty does not.
bool equalsFalse(const QVariant& value);
// A non-null value whose text is empty. A null field never equals the empty text.
bool equalsEmptyText(const QVariant& value);

// Date-times are stored as days since 30 December 1899; the fraction is the time of day. A
// stored date-time is the local wall-clock time, to the whole second, on every day of the year:
// on a day the clocks change, 10:00 is stored and shown as 10:00. A stored value that is not
// finite or lies further than kDateDoubleLimit days from that day reads as the day itself,
// midnight, as the reports show it, so every helper below gives a text or a length for any
// double.
inline constexpr double kDateDoubleLimit = 3.0e6;
double toDateDouble(const QDateTime& moment);
double toDateDouble(QDate date, QTime time);
// The stored wall-clock time in the local time zone. A time the clocks skipped (in the hour
// they went forward) has no moment; it is taken as the time before the change says it.
QDateTime fromDateDouble(double value);
// The date and time of day a stored date-time names, as stored.
QDate dateOf(double value);
QTime timeOf(double value);
// Seconds that truly passed from one stored date-time to another in the local time zone: a
// call from 00:30 to 03:30 on the night the clocks go forward lasted two hours. A wall-clock
// time that came twice (the hour the clocks go back) is taken in whichever of its two moments
// gives the shortest length that is not negative.
qint64 secondsBetween(double from, double to);

// The system's time zone, kept once made (every conversion through the C library's mktime
// reads the zone files again) and made anew when TZ changes.
const QTimeZone& localTimeZone();

// The user's general date form: short date, a blank, long time with seconds; the date alone
// at midnight; the time alone on 30 December 1899.
QString generalDateText(double value, const QLocale& locale = QLocale());
// Two-digit 24-hour hours and minutes of the time of day, seconds dropped ("09:05").
QString shortTimeText(double value);
// The length of a call from its start to its finish as hh:mm (hours may pass 24), seconds
// dropped; a finish not after the start gives 00:00.
QString lengthText(double start, double finish);
// Whole minutes from start to finish, seconds dropped; never negative.
qint64 lengthMinutes(double start, double finish);

// Whether a type of value is one of the numbers a stored field comes back as: integers of every
// width, doubles and floats (not the boolean, not a text).
bool isNumericType(int typeId);

// Reads a number from the start of a text the way the old engine's Val did: blanks, tabs and
// line feeds anywhere are ignored, reading stops at the first character that cannot continue
// the number, only a point separates decimals, &H and &O prefix hexadecimal and octal, and a
// text with no number at its start reads as 0.
double readNumber(const QString& text);

} // namespace tallicor

// How values become text where the text must read the same everywhere (reports and the data
// files a spreadsheet reads, in any locale): point as decimal separator, no grouping, ISO dates.
// Stored date-times are read on the calendar as the local time they were, without time zones.
namespace tallicor::text {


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
// The same written at buf, which holds at least kIsoDateTimeBytes; the bytes written.
inline constexpr int kIsoDateTimeBytes = 32;
int writeIsoDateTime(char* buf, double value);

// The shortest text that reads back as the same double ("0.1", "12").
QString shortest(double value);
// The same written at buf, which holds at least kShortestBytes; the bytes written.
inline constexpr int kShortestBytes = 64;
int writeShortest(char* buf, double value);

// A number held as one (not a text, not null): integers of every width, doubles and floats.
bool isNumeric(const QVariant& value);

} // namespace tallicor::text
