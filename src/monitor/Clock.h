#pragma once

#include <QDateTime>
#include <optional>

namespace tallicor {

// Readings, in seconds from some fixed moment, of the two clocks of the system that never jump:
// awake stops while the system sleeps (CLOCK_MONOTONIC), sinceBoot goes on through a suspend
// (CLOCK_BOOTTIME). Setting the clock by hand, a time server's step or a daylight-saving change
// moves neither; a suspend shows as sinceBoot gaining on awake.
struct SteadyTime
{
    double awake = 0;
    double sinceBoot = 0;
};

// Where the call monitor reads the time: the system's local time, to the second, and the clocks
// that do not jump. Tests put a clock of their own here, so that no test waits for real seconds
// to pass.
class Clock
{
public:
    virtual ~Clock();
    virtual QDateTime now() const = 0;
    // None by default: a clock of a test that gives only the wall clock has calls timed by it.
    virtual std::optional<SteadyTime> steady() const;
};

class SystemClock : public Clock
{
public:
    QDateTime now() const override;
    std::optional<SteadyTime> steady() const override;
};

} // namespace tallicor
