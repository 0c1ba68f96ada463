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

} // namespace tallicor
