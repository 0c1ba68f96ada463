#pragma once

#include <QDateTime>

namespace tallicor {

// Where the call monitor reads the time: the system's local time, to the second. Tests put a
// clock of their own here, so that no test waits for real seconds to pass.
class Clock
{
public:
    virtual ~Clock();
    virtual QDateTime now() const = 0;
};

class SystemClock : public Clock
{
public:
    QDateTime now() const override;
};

} // namespace tallicor
