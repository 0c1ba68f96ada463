#pragma once

#include "db/Values.h"

#include <QVariant>
#include <optional>

namespace tallicor {

// A network line's byte counters, or what a call moved between two readings of them.
struct LineTraffic
{
    qint64 sent = 0;
    qint64 received = 0;

    // What moved from an earlier reading to this one. Counters that went back belong to a link
    // made afresh meanwhile (a redial): all they count is the call's.
    LineTraffic since(const LineTraffic& earlier) const
    {
        if (sent < earlier.sent || received < earlier.received)
            return *this;
        return {sent - earlier.sent, received - earlier.received};
    }
    bool operator==(const LineTraffic&) const = default;
};

// The call monitor's state, owned by the call session for the whole run.
struct CallState
{
    double CallStart = 0;  // when the current or last call was first seen connected
    double CallFinish = 0; // last connected tick while a call lasts; the tick that found it down after
    qint16 InCall = VbFalse; // a call is in progress and not yet logged
    QVariant Status;         // what the last probe answered; empty before the first probe
    QVariant LastLength;     // the last logged call's length text; empty until one is logged
    // The line's byte counters at the call's first tick and at its last connected one; none on a
    // line that is no network interface.
    std::optional<LineTraffic> TrafficStart;
    std::optional<LineTraffic> TrafficSeen;

    // Asked several times a second: InCall is a whole number already, and Status is one as the
    // tick and the test buttons set it, so neither is converted as a stored value would be.
    bool inCall() const { return InCall == VbTrue; }
    bool connected() const
    {
        if (Status.typeId() == QMetaType::Int)
            return *static_cast<const int*>(Status.constData()) == VbTrue;
        return equalsTrue(Status);
    }
};

} // namespace tallicor
