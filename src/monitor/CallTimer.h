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
// forward ends at 03:30), and a manual step of the clock leaves the row as it was. When the
// system slept (its clock since boot gained on the awake one) or the line was not looked at for
// longer than kLongestGap (the process stopped), the call ended when it was last seen
// connected, as it does after a crash.
class CallTimer
{
public:
    // The longest wait between two looks at the line that still watches it unbroken. The tick is
    // every second, but a loaded machine or a slow disk's sync can hold one up for seconds, and
    // a call must not be cut in two by that; a stop longer than this ends the call when it was
    // last seen. A suspend is told by the clocks themselves, however short.
    static constexpr double kLongestGap = 30.0;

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
        const std::optional<SteadyTime> now = m_clock.steady();
        std::optional<Times> ended;
        if (m_running && broken(now)) {
            ended = current();
            m_running = false;
        }
        if (!m_running) {
            m_running = true;
            m_startWall = m_clock.now();
            m_start = now.value_or(SteadyTime{});
        }
        look(now);
        return ended;
    }

    // The line is seen down now, or the program ends: the call's times, ending now, or when it
    // was last seen if the watch was broken since. None when no call was going on.
    std::optional<Times> end()
    {
        if (!m_running)
            return std::nullopt;
        const std::optional<SteadyTime> now = m_clock.steady();
        if (!broken(now))
            look(now);
        m_running = false;
        return current();
    }

    // The call's times as of the last look.
    Times current() const
    {
        if (!m_steady) {
            // Only a wall clock to go by.
            const double start = toDateDouble(m_startWall), seen = toDateDouble(m_seenWall);
            return {start, std::max(start, seen), std::max<qint64>(0, secondsBetween(start, seen))};
        }
        // The finish is read as the wall clock would have read it, to the second as ever.
        const qint64 ms = std::max<qint64>(0, qint64(std::floor((m_seen.awake - m_start.awake) * 1000.0)));
        return {toDateDouble(m_startWall), toDateDouble(m_startWall.addMSecs(ms)), ms / 1000};
    }

    // A call an earlier run left in progress, going on: its start as stored, its length as the
    // wall clock tells it up to now.
    void resume(double start)
    {
        m_running = true;
        m_startWall = fromDateDouble(start);
        const std::optional<SteadyTime> now = m_clock.steady();
        const double sofar = double(std::max<qint64>(0, secondsBetween(start, toDateDouble(m_clock.now()))));
        if (now)
            m_start = {now->awake - sofar, now->sinceBoot - sofar};
        look(now);
    }

private:
    void look(const std::optional<SteadyTime>& now)
    {
        m_steady = now.has_value();
        if (now)
            m_seen = *now;
        m_seenWall = m_clock.now();
    }
    bool broken(const std::optional<SteadyTime>& now) const
    {
        if (!now || !m_steady)
            return false;
        const double gap = now->awake - m_seen.awake;
        const double slept = (now->sinceBoot - now->awake) - (m_seen.sinceBoot - m_seen.awake);
        return gap > kLongestGap || gap < 0 || slept > 1.0;
    }

    const Clock& m_clock;
    bool m_running = false;
    bool m_steady = false; // the clock gives the clocks that never jump
    QDateTime m_startWall, m_seenWall;
    SteadyTime m_start, m_seen;
};

} // namespace tallicor
