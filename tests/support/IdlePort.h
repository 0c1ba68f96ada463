#pragma once

#include <pty.h>
#include <string>
#include <unistd.h>

// A pseudo-terminal's device path standing in for a serial port that nobody holds: the owner
// keeps only the other side open, so the path exists and no descriptor is open on it.
class IdlePort
{
public:
    IdlePort()
    {
        int slave = -1;
        char name[256];
        if (::openpty(&m_master, &slave, name, nullptr, nullptr) == 0) {
            ::close(slave);
            m_path = name;
        }
    }
    ~IdlePort()
    {
        if (m_master >= 0)
            ::close(m_master);
    }
    IdlePort(const IdlePort&) = delete;
    IdlePort& operator=(const IdlePort&) = delete;

    // Empty when no pseudo-terminal could be made.
    const std::string& path() const { return m_path; }

private:
    int m_master = -1;
    std::string m_path;
};
