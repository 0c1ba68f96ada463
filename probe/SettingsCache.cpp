#include "probe/SettingsCache.h"

#include "probe/FileWatch.h"

#include <sys/stat.h>

namespace pellwick {

SettingsCache::SettingsCache() = default;
SettingsCache::~SettingsCache() = default;

const Settings& SettingsCache::get(const std::string& path)
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return get(path, now);
}

const Settings& SettingsCache::get(const std::string& path, const timespec& now)
{
    // Watched from before the first read, so that a change made while it is read is told.
    if (!m_watch || m_watch->path() != path) {
        m_watch = std::make_unique<FileWatch>(path);
        m_watch->mayHaveChanged();
    } else if (m_valid && path == m_path && m_watch->isWatching() && !m_watch->mayHaveChanged()) {
        return m_settings;
    }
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
