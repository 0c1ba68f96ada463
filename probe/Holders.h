#pragma once

#include "probe/FileWatch.h"

#include "probe/Carrier.h"

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace pellwick {

// Finds out whether a process other than ours has a device open, without opening it.
//
// Two signs count:
//  - a UUCP lock file "LCK..<name>" in one of the lock folders (what pppd with its "lock"
//    option, minicom and most dialers write) naming a live process. Where the locking
//    process's files can be listed, the lock counts only if the device is among them (else it
//    is stale, its number taken by another process). Dialers often run as root (pppd is
//    set-user-id), and then their open files cannot be listed by an ordinary user, so the lock
//    is the only sign; it counts then only when root or this user owns the lock file, since
//    any user can make one in the shared lock folder;
//  - any listable process (/proc/<pid>/fd) with a descriptor on the device.
// Descriptors are compared by the path the kernel gives for them (readlink), which never waits
// on a file system, unlike a stat through the link.
class HolderScan
{
public:
    HolderScan(std::string procRoot, std::vector<std::string> lockFolders, pid_t self);

    bool heldElsewhere(const std::string& canonicalDevice) const;

private:
    enum class Holds { Yes, No, Unknown };
    Holds processHolds(int procFd, const char* pid, const std::string& device) const;
    bool lockedElsewhere(int procFd, const std::string& device) const;

    std::string m_procRoot;
    std::vector<std::string> m_lockFolders;
    pid_t m_self;
};

// The pid written in a UUCP lock file: ASCII digits (HDB style) or a native 4-byte integer (old
// style); 0 when there is none.
pid_t lockFilePid(const std::string& content);

class HolderWatch;

// The machine's own devices. Who holds a device is watched (HolderWatch), not scanned for at
// every probe.
class SystemDevices : public DeviceAccess
{
public:
    SystemDevices();
    ~SystemDevices() override;
    std::string resolve(const std::string& device) override;
    bool heldElsewhere(const std::string& canonical) override;
    int open(const std::string& path, int flags) override;
    int ioctl(int fd, unsigned long request, int* argument) override;
    int close(int fd) override;

    // The full scans run so far.
    long scans() const;
    // The watches a probe reads: the last device's name in its folder (null before the first
    // device), and its holders.
    FileWatch* nameWatch() const { return m_resolved.watch.get(); }
    HolderWatch* holderWatch() const { return m_watch.get(); }
    // Whether the device, last resolved and asked about, was missing or held by nobody else,
    // and nothing read since has undone that. Only while its watches have nothing unread (a
    // poll found them quiet) does that say the device is still so.
    bool stillUnheld(const std::string& device) const;

private:
    std::unique_ptr<HolderWatch> m_watch;
    // The last device resolved, while its path is its own canonical one: asked about every
    // second, it is resolved again only once its name in its folder changed.
    struct Resolved
    {
        std::string device;
        std::string canonical; // empty: not there, or no character device
        std::unique_ptr<FileWatch> watch;
        bool plainFolder = false; // the device's folder is named by its canonical path
        bool valid = false;
    };
    Resolved m_resolved;
    std::string resolveNow(const std::string& device);
};

} // namespace pellwick
