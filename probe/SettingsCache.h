#pragma once

#include "probe/Settings.h"

#include <array>
#include <ctime>
#include <memory>
#include <string>

namespace pellwick {

// The settings file as last read, read again only when it may have changed: when its size,
// modification or change time, inode or device differ from the last read, or when it changed
// so recently that a second write within the file system's timestamp granularity could have
// left those the same. Where the file's folder can be watched, an unchanged file costs no look
// at the path at all, only a read of the watch that finds nothing; else one stat a probe. A
// change is seen at the next probe either way.
class FileWatch;

class SettingsCache
{
public:
    SettingsCache();
    ~SettingsCache();

    // How long after its last change a file is read at every call in any case.
    static constexpr int kRecentSeconds = 2;

    // The settings at path; now is the wall-clock time of the call (CLOCK_REALTIME, as file
    // times are kept).
    const Settings& get(const std::string& path, const timespec& now);
    const Settings& get(const std::string& path);
    // How many times the file has been read (for the tests).
    long reads() const { return m_reads; }
    // The watch on the file since the first get; null before.
    FileWatch* watch() const { return m_watch.get(); }

private:
    using Stamp = std::array<long long, 7>;
    std::string m_path;
    Stamp m_stamp {};
    bool m_valid = false;
    Settings m_settings;
    long m_reads = 0;
    std::unique_ptr<FileWatch> m_watch;
};

} // namespace pellwick
