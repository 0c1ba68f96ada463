#pragma once

#include <grp.h>
#include <unistd.h>

namespace testsupport {

// The user "nobody" and its group, for checks that root would pass because permissions do not
// bind it.
constexpr uid_t kNobody = 65534;

// Makes the calling process "nobody": its supplementary groups go first, since a root login
// (su -, sudo) keeps group 0 among them and would still be let in through group permissions.
// Only async-signal-safe calls, so it may run in a child between fork and exec. False when a
// step was refused.
inline bool becomeNobody()
{
    return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0;
}

} // namespace testsupport
