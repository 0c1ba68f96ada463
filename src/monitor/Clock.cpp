#include "monitor/Clock.h"

#include "db/Values.h"

#include <ctime>

namespace tallicor {

namespace {

double seconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

} // namespace

Clock::~Clock() = default;

SteadyTime Clock::steady() const
{
    const double wall = double(now().toMSecsSinceEpoch()) / 1000.0;
    return {wall, wall};
}

QDateTime SystemClock::now() const
{
    // Through the cached zone: the local time of the C library reads the zone files each time.
    const QTimeZone& zone = localTimeZone();
    return zone.isValid() ? QDateTime::currentDateTimeUtc().toTimeZone(zone) : QDateTime::currentDateTime();
}

SteadyTime SystemClock::steady() const
{
    return {seconds(CLOCK_MONOTONIC), seconds(CLOCK_BOOTTIME)};
}

} // namespace tallicor
