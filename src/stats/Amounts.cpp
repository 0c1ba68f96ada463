/*
 * Leaves reading, rounding and printing of amounts to Money and hands callers plain integer units
 * they can add up, with an empty optional where Money finds no amount.
 */
#include "stats/Amounts.h"

#include "db/Money.h"

namespace tallicor::stats {

std::optional<qint64> storedUnits(const QVariant& stored, const QLocale& locale)
{
    const std::optional<Money> m = Money::fromStored(stored, locale);
    return m ? std::optional<qint64>(m->units()) : std::nullopt;
}

std::optional<qint64> typedUnits(const QString& text, const QLocale& locale)
{
    const std::optional<Money> m = Money::parse(text, locale);
    return m ? std::optional<qint64>(m->units()) : std::nullopt;
}

QString amountText(qint64 units)
{
    return Money::fromUnits(units).toString(2);
}

} // namespace tallicor::stats
