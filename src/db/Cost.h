#pragma once

#include "db/Tariff.h"

#include <QDateTime>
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

// A call as a tariff costs it.
struct CallUsage
{
    QDateTime start;
    qint64 seconds = 0;
    quint64 bytes = 0; // what it moved, sent and received; 0 where that is not known
};

// The tariff a contact is costed by, with its holidays; no plan: the contact's own charge.
struct TariffUse
{
    std::optional<TariffPlan> plan;
    Holidays holidays;
};

// The cost logged for a call: by the contact's tariff where it has one (TariffPlan::cost, in
// the system's time zone, as a number), else by its own charge for the call's whole minutes.
QVariant costOf(const Charge& charge, const TariffUse& tariff, const CallUsage& call, qint64 minutes,
                const QTimeZone& zone = QTimeZone::systemTimeZone());

} // namespace tallicor
