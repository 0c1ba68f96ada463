#pragma once

#include "db/Values.h"

#include <QVariant>

namespace tallicor {

// The call monitor's state, owned by the call session for the whole run.
struct CallState
{
    double CallStart = 0;  // when the current or last call was first seen connected
    double CallFinish = 0; // last connected tick while a call lasts; the tick that found it down after
    qint16 InCall = VbFalse; // a call is in progress and not yet logged
    QVariant Status;         // what the last probe answered; empty before the first probe
    QVariant LastLength;     // the last logged call's length text; empty until one is logged
};

} // namespace tallicor
