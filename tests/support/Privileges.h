#pragma once

#include <grp.h>
#include <unistd.h>
#include <vector>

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

// For the life of the object the process acts as "nobody" (effective user and group, no
// supplementary groups), so that a root run checks what permissions refuse; back to itself
// after. Only for root: for anyone else it changes nothing, and permissions bind anyway.
class ActingAsNobody
{
public:
    ActingAsNobody()
    {
        if (geteuid() != 0)
            return;
        m_groups.resize(std::size_t(getgroups(0, nullptr)));
        m_groups.resize(std::size_t(getgroups(int(m_groups.size()), m_groups.data())));
        m_active = setgroups(0, nullptr) == 0 && setegid(kNobody) == 0 && seteuid(kNobody) == 0;
    }
    ~ActingAsNobody()
    {
        if (m_active && seteuid(0) == 0 && setegid(0) == 0)
            setgroups(m_groups.size(), m_groups.data());
    }
    ActingAsNobody(const ActingAsNobody&) = delete;
    ActingAsNobody& operator=(const ActingAsNobody&) = delete;

    // False when root could not become "nobody": the check would prove nothing.
    bool ok() const { return geteuid() != 0; }

private:
    std::vector<gid_t> m_groups;
    bool m_active = false;
};

} // namespace testsupport
