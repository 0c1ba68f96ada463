/*
 * Turns a call into the number logged as its cost: a tariff plan decides where there is one,
 * otherwise the charge's own amount and the whole minutes do.
 */
#include "db/Cost.h"

#include "db/Money.h"
#include "db/Values.h"

namespace tallicor {

QVariant costOf(const Charge& charge, qint64 minutes)
{
    if (charge.amount.isNull())
        return equalsFalse(charge.timed) ? charge.amount : QVariant(0.0); // no cost entered
    const std::optional<Money> amount = Money::fromStored(charge.amount);
    if (!amount)
        return charge.amount;
    if (equalsFalse(charge.timed))
        return amount->toDouble(); // a charge per call, whatever the length
    return amount->times(minutes).toDouble(); // a charge per minute
}

QVariant costOf(const Charge& charge, const TariffUse& tariff, const CallUsage& call, qint64 minutes,
                const QTimeZone& zone)
{
    if (!tariff.plan)
        return costOf(charge, minutes);
    // The plan works from seconds and bytes, so minutes count only in the fallback above.
    return tariff.plan->cost(call.start, call.seconds, call.bytes, tariff.holidays, zone).total.toDouble();
}

} // namespace tallicor
