#include "probe/FileWatch.h"

#include "probe/TextFile.h"

#include <cerrno>
#include <cstring>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace pellwick {

namespace {

// What happens to a name in the folder, and to the folder itself.
constexpr std::uint32_t kNameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF
    | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t kEvents = kNameEvents | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB;

// File systems whose every change is made by this machine's kernel, which then reports it.
bool localFileSystem(long type)
{
    switch (type) {
    case EXT4_SUPER_MAGIC: // also ext2 and ext3
    case TMPFS_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case 0x2011BAB0: // exfat
    case MSDOS_SUPER_MAGIC:
    case RAMFS_MAGIC: // devtmpfs without tmpfs
        return true;
    default:
        return false;
    }
}

} // namespace

std::uint64_t& currentPoll()
{
    static std::uint64_t poll = 0;
    return poll;
}

FileWatch::FileWatch(const std::string& path, Changes changes)
    : m_path(path)
    , m_changes(changes)
{
    const std::string folder = folderOf(path);
    m_name = path.substr(path.size() > folder.size() ? folder.size() + 1 : 0);
    if (m_name.empty() || m_name.find('/') != std::string::npos)
        return;
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        return;
    m_folder = ::inotify_add_watch(m_fd, folder.c_str(), changes == Changes::Name ? kNameEvents : kEvents);
    if (m_folder < 0 || !trusted())
        stop();
}

FileWatch::~FileWatch()
{
    stop();
}

void FileWatch::stop()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_folder = -1;
}

bool FileWatch::trusted() const
{
    struct statfs fs {};
    if (::statfs(folderOf(m_path).c_str(), &fs) != 0 || !localFileSystem(long(fs.f_type)))
        return false;
    struct stat link {};
    // A missing file is fine: its coming is an event in the folder. A second name elsewhere
    // could change it with no event here.
    return ::lstat(m_path.c_str(), &link) != 0
        || (!S_ISLNK(link.st_mode) && (link.st_nlink <= 1 || m_changes == Changes::Name));
}

bool FileWatch::mayHaveChanged()
{
    if (m_fd < 0)
        return true;
    bool changed = !m_asked;
    m_asked = true;
    const bool quiet = m_quietPoll != 0 && m_quietPoll == currentPoll();
    m_quietPoll = 0;
    if (quiet && !changed)
        return false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            stop();
            return true;
        }
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // Events were lost: anything may have changed.
            if (event->mask & IN_Q_OVERFLOW) {
                changed = true;
                continue;
            }
            // The folder moved or went: from here on the file is looked at every time.
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
                stop();
                return true;
            }
            if (event->len > 0 && m_name == event->name)
                changed = true;
        }
    }
    // A link put in the file's place could point anywhere: no longer watched.
    if (changed && !trusted()) {
        stop();
        return true;
    }
    return changed;
}

} // namespace pellwick
