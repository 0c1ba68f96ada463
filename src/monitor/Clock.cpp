#include "monitor/Clock.h"

#include "db/Values.h"

namespace tallicor {

Clock::~Clock() = default;

QDateTime SystemClock::now() const
{
    // Through the cached zone: the local time of the C library reads the zone files each time.
    const QTimeZone& zone = localTimeZone();
    return zone.isValid() ? QDateTime::currentDateTimeUtc().toTimeZone(zone) : QDateTime::currentDateTime();
}

} // namespace tallicor
