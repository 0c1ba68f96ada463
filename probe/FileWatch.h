#pragma once

#include <cstdint>
#include <string>

namespace pellwick {

// The poll of the watches under way (PolledWatches), 0 when there is none: a watch's word that
// its descriptor is quiet holds only while the poll that found it so is under way.
std::uint64_t& currentPoll();

// Tells whether one file may have changed since the last question, without a system call on
// the path: the kernel reports every change made to the file, or to its name in its folder, on
// an inotify descriptor that is only read. Where that cannot be trusted (no inotify, a folder on
// a network or user-space file system, whose changes from elsewhere send no event, a symbolic
// link, whose target may change unseen, or the folder itself moved or gone), every question
// answers that it may have changed, and the caller looks at the file as it would without a watch.
class FileWatch
{
public:
    // What counts as a change: anything done to the file (its contents, times and mode as well),
    // or only its name coming, going or moving, which is all a device node's path can change by
    // (its contents are the device's traffic, and watching them would cost every writer).
    enum class Changes { Contents, Name };

    FileWatch() = default;
    explicit FileWatch(const std::string& path, Changes changes = Changes::Contents);
    ~FileWatch();
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    // True when the file may have changed since the last call (always at the first). Ask before
    // reading the file: a change made during the read is then told at the next call.
    bool mayHaveChanged();
    // Whether the watch answers at all (false: every call says the file may have changed).
    bool isWatching() const { return m_fd >= 0; }
    // The inotify descriptor the next question reads, or -1.
    int descriptor() const { return m_fd; }
    // A poll has just found the descriptor with nothing to read: the next question during the
    // same poll (see PolledWatches) answers from that, without a read of its own.
    void setQuiet(std::uint64_t poll) { m_quietPoll = poll; }
    const std::string& path() const { return m_path; }

private:
    void stop();
    // Whether the file's folder and the file itself can be trusted to report their changes.
    bool trusted() const;

    std::string m_path;
    std::string m_name;
    int m_fd = -1;
    int m_folder = -1; // the folder's watch
    bool m_asked = false;
    std::uint64_t m_quietPoll = 0;
    Changes m_changes = Changes::Contents;
};

} // namespace pellwick
