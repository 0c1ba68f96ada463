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

std::optional<SteadyTime> Clock::steady() const
{
    return std::nullopt;
}

QDateTime SystemClock::now() const
{
    // Through the cached zone: the local time of the C library reads the zone files each time.
    const QTimeZone& zone = localTimeZone();
    return zone.isValid() ? QDateTime::currentDateTimeUtc().toTimeZone(zone) : QDateTime::currentDateTime();
}

std::optional<SteadyTime> SystemClock::steady() const
{
    return SteadyTime{seconds(CLOCK_MONOTONIC), seconds(CLOCK_BOOTTIME)};
}

} // namespace tallicor
