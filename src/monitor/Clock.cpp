#include "monitor/Clock.h"

namespace tallicor {

Clock::~Clock() = default;

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTime();
}

} // namespace tallicor
