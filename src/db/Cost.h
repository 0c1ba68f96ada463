#pragma once

#include <QVariant>

// What a call costs: the rule by which a contact's stored charge becomes the cost logged with
// each call to it, beside Money, so that the log, the reports and a later tariff share it.
namespace tallicor {

// A contact's charge as its row stores it: the amount (LocalCall) and whether it is charged by
// the minute (Timed?, the 16-bit boolean; only a numeric false means per call).
struct Charge
{
    QVariant amount;
    QVariant timed;
};

// The cost logged for a call of so many whole minutes under a charge: the amount once for a
// charge per call, the amount times the minutes otherwise. No amount entered costs nothing (a
// per-call charge keeps its null). An amount that cannot be read as money is logged as it is
// stored, so that the reports show it and say they left it out, rather than a wrong number.
QVariant costOf(const Charge& charge, qint64 minutes);

} // namespace tallicor
