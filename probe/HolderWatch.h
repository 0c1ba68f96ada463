#pragma once

#include "probe/Holders.h"

#include <map>
#include <string>
#include <vector>

namespace pellwick {

// Answers HolderScan's question at no cost while nothing changes.
//
// A scan of every process's descriptors costs milliseconds on a busy machine, too much for
// every second of an idle line. The kernel tells, through inotify, every open and every last
// close of a device node (whoever the process and whatever its user) and every UUCP lock file
// (LCK..name) made or removed in the lock folders, so the answer of one scan holds until such an
// event comes.
// The first question about a device scans, so a dialer that opened it before we started
// watching is found too. A descriptor passed on to a child without an open, or kept by a child
// after its parent's close, makes no event and needs none: the device stays held until the last
// holder closes it, and that close is an event.
//
// Where no watch can be set (inotify unavailable, or its limit reached), every question scans,
// as the probe did before. A device this process may not read makes no watch and cannot be
// opened by the probe either, so it is answered as not held without a scan.
class HolderWatch
{
public:
    HolderWatch(HolderScan scan, std::vector<std::string> lockFolders);
    ~HolderWatch();
    HolderWatch(const HolderWatch&) = delete;
    HolderWatch& operator=(const HolderWatch&) = delete;

    bool heldElsewhere(const std::string& canonicalDevice);

    // How many full scans were run, for tests and benchmarks.
    long scans() const { return m_scans; }

private:
    struct Device
    {
        int watch = -1;
        bool known = false; // the last answer still holds
        bool held = false;
    };

    void readEvents();
    void forgetAll();
    bool scan(const std::string& device);

    HolderScan m_scan;
    int m_inotify = -1;
    std::vector<int> m_lockWatches;
    std::map<std::string, Device> m_devices;
    long m_scans = 0;
};

} // namespace pellwick
