#include "probe/SettingsCache.h"

#include <sys/stat.h>

namespace pellwick {

const Settings& SettingsCache::get(const std::string& path)
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return get(path, now);
}

const Settings& SettingsCache::get(const std::string& path, const timespec& now)
{
    struct stat info {};
    // A missing file is a stamp of its own (all zero): the defaults hold until one appears.
    Stamp stamp {};
    bool recent = false;
    if (::stat(path.c_str(), &info) == 0) {
        stamp = { (long long)info.st_size, (long long)info.st_mtim.tv_sec, (long long)info.st_mtim.tv_nsec,
            (long long)info.st_ctim.tv_sec, (long long)info.st_ctim.tv_nsec, (long long)info.st_ino,
            (long long)info.st_dev };
        // A change time ahead of the clock (the clock was set back) counts as recent too.
        recent = info.st_ctim.tv_sec >= now.tv_sec - kRecentSeconds;
    }
    if (m_valid && !recent && path == m_path && stamp == m_stamp)
        return m_settings;
    m_settings = readSettings(path);
    ++m_reads;
    m_path = path;
    m_stamp = stamp;
    m_valid = true;
    return m_settings;
}

} // namespace pellwick
