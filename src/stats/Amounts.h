#pragma once

#include <QLocale>
#include <QString>
#include <QVariant>
#include <optional>

// The statistics count money in whole units of 1/10,000 (Money's), read and shown by the reports'
// own rule, so that their sums agree with the reports to the cent.
namespace tallicor::stats {

inline constexpr qint64 kUnitsPerAmount = 10000; // Money::kScale

// A stored cost in units; none for a value that holds no amount.
std::optional<qint64> storedUnits(const QVariant& stored, const QLocale& locale = QLocale());
// An amount the user typed, in their locale's form or with a point.
std::optional<qint64> typedUnits(const QString& text, const QLocale& locale = QLocale());
// "12.35": two decimals, half away from zero, point separated, as the reports print it.
QString amountText(qint64 units);

} // namespace tallicor::stats
