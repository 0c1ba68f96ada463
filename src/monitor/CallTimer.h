#pragma once

#include "db/Values.h"
#include "monitor/Clock.h"

#include <QDateTime>
#include <cmath>
#include <optional>

namespace tallicor {

// Times a call on the clocks that never jump, so that its row is never shorter than nothing and
// never longer than the call, whatever is done to the wall clock meanwhile.
//
// The start is the wall-clock time the call was first seen, as the user's clock showed it then.
// The length is measured on the clock that stops while the system sleeps, and the finish is the
// start's moment plus that length, in local time: a daylight-saving change during the call
// shows as a finish in the new offset (a call of two hours from 00:30 on the night the clocks go
// forward ends at 03:30), and a manual step of the clock leaves the row as it was. When the line
// was not looked at for longer than kLongestGap (the process stopped, or the system asleep: its
// clock since boot gained on the awake one), the call ended when it was last seen connected, as
// it does after a crash.
class CallTimer
{
public:
    // The longest wait between two looks at the line that still watches it unbroken: the tick is
    // every second, and a busy machine may be late by a few.
    static constexpr double kLongestGap = 5.0;

    struct Times
    {
        double start = 0;   // as stored
        double finish = 0;  // as stored
        qint64 seconds = 0; // measured

        bool operator==(const Times&) const = default;
    };

    explicit CallTimer(const Clock& clock)
        : m_clock(clock)
    {
    }

    bool running() const { return m_running; }

    // The line is seen connected now. Starts a call, or moves it on; when the watch was broken
    // since the last look, the call that was going on ended when it was last seen: its times
    // come back, and a new call starts now.
    std::optional<Times> seenUp()
    {
        const SteadyTime now = m_clock.steady();
        std::optional<Times> ended;
        if (m_running && broken(now)) {
            ended = current();
            m_running = false;
        }
        if (!m_running) {
            m_running = true;
            m_startWall = m_clock.now();
            m_start = now;
        }
        m_seen = now;
        return ended;
    }

    // The line is seen down now, or the program ends: the call's times, ending now, or when it
    // was last seen if the watch was broken since. None when no call was going on.
    std::optional<Times> end()
    {
        if (!m_running)
            return std::nullopt;
        const SteadyTime now = m_clock.steady();
        if (!broken(now))
            m_seen = now;
        m_running = false;
        return current();
    }

    // The call's times as of the last look.
    Times current() const
    {
        const qint64 seconds = std::max<qint64>(0, qint64(std::floor(m_seen.awake - m_start.awake)));
        return {toDateDouble(m_startWall), toDateDouble(m_startWall.addSecs(seconds)), seconds};
    }

    // A call an earlier run left in progress, going on: its start as stored, its length as the
    // wall clock tells it up to now.
    void resume(double start)
    {
        m_running = true;
        m_startWall = fromDateDouble(start);
        const SteadyTime now = m_clock.steady();
        const double sofar = double(std::max<qint64>(0, secondsBetween(start, toDateDouble(m_clock.now()))));
        m_start = {now.awake - sofar, now.sinceBoot - sofar};
        m_seen = now;
    }

private:
    bool broken(const SteadyTime& now) const
    {
        const double gap = now.awake - m_seen.awake;
        const double slept = (now.sinceBoot - now.awake) - (m_seen.sinceBoot - m_seen.awake);
        return gap > kLongestGap || gap < 0 || slept > 1.0;
    }

    const Clock& m_clock;
    bool m_running = false;
    QDateTime m_startWall;
    SteadyTime m_start, m_seen;
};

} // namespace tallicor
