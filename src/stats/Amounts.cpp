#include "stats/Amounts.h"

#include "reports/ValueText.h"

#include <cmath>

namespace tallicor::stats {

std::optional<qint64> storedUnits(const QVariant& stored)
{
    const auto n = reports::text::numberOf(stored);
    if (!n || !std::isfinite(*n))
        return std::nullopt;
    return std::llround(*n * double(kUnitsPerAmount));
}

std::optional<qint64> typedUnits(const QString& text, const QLocale& locale)
{
    const QString t = text.trimmed();
    bool ok = false;
    double v = locale.toDouble(t, &ok);
    if (!ok)
        v = QLocale::c().toDouble(t, &ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return std::llround(v * double(kUnitsPerAmount));
}

QString amountText(qint64 units)
{
    const qint64 a = units < 0 ? -units : units;
    const qint64 cents = (a + 50) / 100;
    const QString s = QStringLiteral("%1.%2").arg(cents / 100).arg(cents % 100, 2, 10, QLatin1Char('0'));
    return units < 0 && cents != 0 ? QLatin1Char('-') + s : s;
}

} // namespace tallicor::stats
