/*
 * Tells whether another process has a serial device open, and turns a configured device path into
 * its canonical one. A scan looks at lock files first and walks the process table when these
 * settle nothing; both ways end in the same comparison of a process's descriptor links with the
 * device path, so callers must pass the canonical path. The device class remembers the last path
 * it resolved along with a watch on its name, and hands questions about holders to a watch built
 * around the scan.
 */
#include "probe/Holders.h"

#include "probe/HolderWatch.h"
#include "probe/TextFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellwick {

namespace {

bool isNumber(const char* name)
{
    // Without this test an empty name would skip the loop and count as a number.
    if (*name == '\0')
        return false;
    for (; *name; ++name)
        if (*name < '0' || *name > '9')
            return false;
    return true;
}

std::string baseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

pid_t lockFilePid(const std::string& content)
{
    bool text = true;
    for (char c : content)
        if (!((c >= '0' && c <= '9') || c == ' ' || c == '\t' || c == '\n' || c == '\r'))
            text = false;
    // Four digits such as "1234" are also four bytes long, so the text reading is tried first and
    // the binary one is left for content with any other byte. Empty content passes as text and
    // gives 0.
    if (!text) {
        if (content.size() != sizeof(std::int32_t))
            return 0;
        std::int32_t binary = 0;
        std::memcpy(&binary, content.data(), sizeof binary);
        return binary > 0 ? binary : 0;
    }
    long long value = 0;
    bool seen = false;
    for (char c : content) {
        if (c >= '0' && c <= '9') {
            // Checked against INT_MAX after each digit, so the long long cannot overflow however
            // many digits follow. "  1234\n" gives 1234, and "12 34" stops at the blank with 12.
            value = value * 10 + (c - '0');
            seen = true;
            if (value > INT_MAX)
                return 0;
        } else if (seen) {
            break;
        }
    }
    return static_cast<pid_t>(value);
}

HolderScan::HolderScan(std::string procRoot, std::vector<std::string> lockFolders, pid_t self)
    : m_procRoot(std::move(procRoot))
    , m_lockFolders(std::move(lockFolders))
    , m_self(self)
{
}

HolderScan::Holds HolderScan::processHolds(int procFd, const char* pid, const std::string& device) const
{
    const std::string fdFolder = std::string(pid) + "/fd";
    const int folderFd = ::openat(procFd, fdFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Unknown is kept apart from No: the process may have ended or its files may be closed to this
    // user, and the caller then weighs who owns the lock.
    if (folderFd < 0)
        return Holds::Unknown;
    // On success the stream owns folderFd, and closedir closes it; it is closed by hand only when
    // fdopendir fails.
    DIR* folder = ::fdopendir(folderFd);
    if (!folder) {
        ::close(folderFd);
        return Holds::Unknown;
    }
    Holds holds = Holds::No;
    char target[PATH_MAX];
    while (const dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.')
            continue;
        const ssize_t n = ::readlinkat(folderFd, entry->d_name, target, sizeof target);
        // readlinkat writes no terminating zero, so the lengths are compared before the bytes.
        if (n == static_cast<ssize_t>(device.size()) && std::memcmp(target, device.data(), device.size()) == 0) {
            holds = Holds::Yes;
            break;
        }
    }
    ::closedir(folder);
    return holds;
}

bool HolderScan::lockedElsewhere(int procFd, const std::string& device) const
{
    // For "/dev/ttyS0" the lock is "LCK..ttyS0".
    const std::string lockName = "LCK.." + baseName(device);
    for (const std::string& folder : m_lockFolders) {
        const auto content = readSmallFile(joinPath(folder, lockName), 64);
        if (!content)
            continue;
        const pid_t pid = lockFilePid(*content);
        // Our own lock says nothing about others, and 0 means no usable pid; either way the next
        // folder is still looked at.
        if (pid <= 0 || pid == m_self)
            continue;
        const std::string name = std::to_string(pid);
        struct stat info;
        if (::fstatat(procFd, name.c_str(), &info, 0) != 0)
            continue; // the locking process is gone
        const Holds holds = processHolds(procFd, name.c_str(), device);
        if (holds == Holds::Yes)
            return true;
        // The lock folder is open to every user: a lock whose process cannot be looked into
        // counts only when root (a set-user-id dialer) or this user made it.
        struct stat lock;
        if (holds == Holds::Unknown && ::stat(joinPath(folder, lockName).c_str(), &lock) == 0
            && (lock.st_uid == 0 || lock.st_uid == ::getuid()))
            return true;
    }
    return false;
}

bool HolderScan::heldElsewhere(const std::string& device) const
{
    const int procFd = ::open(m_procRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0)
        return false;
    bool held = lockedElsewhere(procFd, device);
    if (!held) {
        // closedir will close the descriptor the stream was made from, while procFd is still
        // needed to open each process's folder, so the stream gets a duplicate.
        const int scanFd = ::dup(procFd);
        DIR* processes = scanFd < 0 ? nullptr : ::fdopendir(scanFd);
        if (!processes && scanFd >= 0)
            ::close(scanFd);
        const std::string self = std::to_string(m_self);
        while (processes && !held) {
            const dirent* entry = ::readdir(processes);
            if (!entry)
                break;
            // Unknown counts as not held here, since no lock file points to that process.
            if (isNumber(entry->d_name) && self != entry->d_name)
                held = processHolds(procFd, entry->d_name, device) == Holds::Yes;
        }
        if (processes)
            ::closedir(processes);
    }
    ::close(procFd);
    return held;
}

std::string SystemDevices::resolve(const std::string& device)
{
    Resolved& r = m_resolved;
    if (r.watch && r.device == device && r.watch->isWatching()) {
        // Asked before resolving: a change made meanwhile is told at the next question.
        if (!r.watch->mayHaveChanged() && r.valid)
            return r.canonical;
    } else {
        r.device = device;
        // The watch is set up before the path is resolved, so a change in between is not lost.
        r.watch = std::make_unique<FileWatch>(device, FileWatch::Changes::Name);
        r.watch->mayHaveChanged();
        const std::string folder = folderOf(device);
        char* real = ::realpath(folder.c_str(), nullptr);
        r.plainFolder = real && folder == real;
        std::free(real);
    }
    // A device "/dev/modem" linked to "/dev/ttyS0" resolves to another name, so it stays not valid
    // and is resolved again at every call.
    r.canonical = resolveNow(device);
    // A path through a link, or to another name, can change with no event in the folder watched.
    r.valid = r.plainFolder && (r.canonical.empty() || r.canonical == device);
    return r.canonical;
}

std::string SystemDevices::resolveNow(const std::string& device)
{
    char* real = ::realpath(device.c_str(), nullptr);
    if (!real)
        return {};
    std::string canonical(real);
    std::free(real);
    struct stat info;
    if (::stat(canonical.c_str(), &info) != 0 || !S_ISCHR(info.st_mode))
        return {};
    return canonical;
}

namespace {

const std::vector<std::string>& lockFolders()
{
    static const std::vector<std::string> folders { "/run/lock", "/var/lock" };
    return folders;
}

} // namespace

SystemDevices::SystemDevices()
    : m_watch(std::make_unique<HolderWatch>(HolderScan("/proc", lockFolders(), ::getpid()), lockFolders()))
{
}

// Defined here, where HolderWatch is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
SystemDevices::~SystemDevices() = default;

bool SystemDevices::heldElsewhere(const std::string& canonical)
{
    return m_watch->heldElsewhere(canonical);
}

bool SystemDevices::stillUnheld(const std::string& device) const
{
    const Resolved& r = m_resolved;
    if (!r.watch || r.device != device || !r.watch->isWatching() || !r.valid)
        return false;
    // A missing device has no holder, so the holder watch is asked only about one that resolved.
    return r.canonical.empty() || m_watch->knownUnheld(r.canonical);
}

long SystemDevices::scans() const
{
    return m_watch->scans();
}

int SystemDevices::open(const std::string& path, int flags)
{
    return ::open(path.c_str(), flags);
}

int SystemDevices::ioctl(int fd, unsigned long request, int* argument)
{
    return ::ioctl(fd, request, argument);
}

int SystemDevices::close(int fd)
{
    return ::close(fd);
}

} // namespace pellwick
