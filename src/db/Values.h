#pragma once

#include <QDateTime>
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

// Date-times are stored as days since 30 December 1899; the fraction is the time of day.
// Both conversions work on local time to the whole second. A stored value that is not finite
// or lies further than kDateDoubleLimit days from that day reads as the day itself, midnight,
// as the reports show it, so every helper below gives a text or a length for any double.
inline constexpr double kDateDoubleLimit = 3.0e6;
double toDateDouble(const QDateTime& local);
double toDateDouble(QDate date, QTime time);
QDateTime fromDateDouble(double value);
// Seconds from one stored date-time to another, rounded to the whole second.
qint64 secondsBetween(double from, double to);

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

// Reads a number from the start of a text the way the old engine's Val did: blanks, tabs and
// line feeds anywhere are ignored, reading stops at the first character that cannot continue
// the number, only a point separates decimals, &H and &O prefix hexadecimal and octal, and a
// text with no number at its start reads as 0.
double readNumber(const QString& text);

} // namespace tallicor
