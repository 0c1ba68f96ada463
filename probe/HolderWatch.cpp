/*
 * Caches, per device path, the answer of a costly scan for other holders and drops it when inotify
 * reports an event that could change it. A question first drains the pending events, which clear
 * the known flag of the devices concerned, then sets a watch if the device has none, and scans if
 * no known answer is left. A poll made beforehand over several descriptors can mark this one
 * quiet, so that the drain is skipped while that poll is under way.
 */
#include "probe/HolderWatch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <poll.h>
#include <unistd.h>
#include <utility>

namespace pellwick {

namespace {

    // inotify reports this process's own opens and closes too, so a probe that opens the device
    // costs one more scan at the next question.
    constexpr std::uint32_t kDeviceEvents = IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_ATTRIB | IN_DELETE_SELF;
    constexpr std::uint32_t kLockEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE;

} // namespace

HolderWatch::HolderWatch(HolderScan scan, std::vector<std::string> lockFolders)
    : m_scan(std::move(scan))
    , m_inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    if (m_inotify < 0)
        return;
    // A lock folder that does not exist yet is not watched; devices are then still watched.
    for (const std::string& folder : lockFolders) {
        const int watch = ::inotify_add_watch(m_inotify, folder.c_str(), kLockEvents | IN_ONLYDIR);
        if (watch >= 0)
            m_lockWatches.push_back(watch);
    }
}

HolderWatch::~HolderWatch()
{
    if (m_inotify >= 0)
        ::close(m_inotify);
}

void HolderWatch::forgetAll()
{
    for (auto& [path, device] : m_devices)
        device.known = false;
}

void HolderWatch::readEvents()
{
    const bool quiet = m_quietPoll != 0 && m_quietPoll == currentPoll();
    // The mark serves one question: a second one during the same poll reads the descriptor again.
    m_quietPoll = 0;
    if (quiet)
        return;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_inotify, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Advanced before the branches below, since their continue would otherwise meet the
            // same event again without end.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                forgetAll();
                continue;
            }
            if (std::find(m_lockWatches.begin(), m_lockWatches.end(), event->wd) != m_lockWatches.end()) {
                // Only a UUCP lock says anything about a device; other programs' locks there
                // (made and removed as often as they like) cost no scan.
                if (event->len > 0 && std::strncmp(event->name, "LCK..", 5) == 0)
                    forgetAll();
                continue;
            }
            // No stop at the first match: two paths to one inode get the same watch number, and
            // both answers must go.
            for (auto& [path, device] : m_devices) {
                if (device.watch != event->wd)
                    continue;
                device.known = false;
                // The node is gone (a USB modem unplugged): a new one at its path is watched anew.
                if (event->mask & IN_IGNORED)
                    device.watch = -1;
            }
        }
    }
}

bool HolderWatch::scan(const std::string& device)
{
    ++m_scans;
    return m_scan.heldElsewhere(device);
}

bool HolderWatch::knownUnheld(const std::string& canonicalDevice) const
{
    // Without inotify nothing would undo an old answer, so none counts as known.
    if (m_inotify < 0)
        return false;
    const auto found = m_devices.find(canonicalDevice);
    return found != m_devices.end() && found->second.watch >= 0 && found->second.known && !found->second.held;
}

bool HolderWatch::heldElsewhere(const std::string& canonicalDevice)
{
    if (m_inotify < 0)
        return scan(canonicalDevice);
    readEvents();
    Device& device = m_devices[canonicalDevice];
    if (device.watch < 0) {
        device.known = false;
        device.watch = ::inotify_add_watch(m_inotify, canonicalDevice.c_str(), kDeviceEvents);
        if (device.watch < 0) {
            // Saved before the erase, which may change errno and also ends the life of the
            // reference. With the entry gone, the next question tries to set the watch again.
            const int error = errno;
            m_devices.erase(canonicalDevice);
            if (error == EACCES || error == EPERM)
                return false;
            return scan(canonicalDevice);
        }
    }
    if (!device.known) {
        // Known from here on: an event that comes during the scan is read at the next question.
        device.known = true;
        device.held = scan(canonicalDevice);
    }
    return device.held;
}

PolledWatches::PolledWatches(std::initializer_list<FileWatch*> files, HolderWatch* holders)
{
    static std::uint64_t polls = 0;
    const std::uint64_t poll = ++polls;
    currentPoll() = poll;
    constexpr nfds_t kMost = 8;
    pollfd fds[kMost];
    FileWatch* owners[kMost] {};
    nfds_t n = 0;
    bool every = true;
    for (FileWatch* file : files) {
        // The last of the 8 slots is kept for the holders, so at most seven files are polled; one
        // left out reads for itself and keeps m_allQuiet false.
        if (file && file->descriptor() >= 0 && n < kMost - 1) {
            owners[n] = file;
            fds[n++] = {file->descriptor(), POLLIN, 0};
        } else {
            every = false;
        }
    }
    if (holders && holders->descriptor() >= 0)
        fds[n++] = {holders->descriptor(), POLLIN, 0};
    else
        every = false;
    if (n == 0)
        return;
    int ready = 0;
    do
        ready = ::poll(fds, n, 0);
    while (ready < 0 && errno == EINTR);
    if (ready < 0)
        return; // each reads for itself
    m_allQuiet = every && ready == 0;
    for (nfds_t i = 0; i < n; ++i) {
        if (fds[i].revents != 0)
            continue;
        // A slot without an owner is the holders' one.
        if (owners[i])
            owners[i]->setQuiet(poll);
        else
            holders->setQuiet(poll);
    }
}

PolledWatches::~PolledWatches()
{
    // Poll numbers start at 1 and 0 means none, so a quiet mark not yet used stops counting here.
    currentPoll() = 0;
}

} // namespace pellwick
