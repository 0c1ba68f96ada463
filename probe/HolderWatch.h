#pragma once

#include "probe/Holders.h"

#include <initializer_list>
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
    // Whether the last answer about the device was "not held" and nothing read since has
    // undone it; events still unread are not looked at (see PolledWatches::allQuiet).
    bool knownUnheld(const std::string& canonicalDevice) const;

    // How many full scans were run, for tests and benchmarks.
    long scans() const { return m_scans; }
    // The inotify descriptor the next question reads, or -1; and, as for FileWatch, word that a
    // poll has just found it with nothing to read.
    int descriptor() const { return m_inotify; }
    void setQuiet(std::uint64_t poll) { m_quietPoll = poll; }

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
    std::uint64_t m_quietPoll = 0;
};

// One poll of the descriptors of the given watches (any of them null or not watching) in place
// of a read of each, for as long as this lives (one probe): those with nothing to read are told
// so, and their next question meanwhile makes no system call. A change that comes after the poll
// is told at the next probe, as one that comes after a read would be; a watch not asked during
// the probe reads at its next question whenever that comes.
class PolledWatches
{
public:
    PolledWatches(std::initializer_list<FileWatch*> files, HolderWatch* holders);
    ~PolledWatches();
    // Every watch given was there, watching, and had nothing to tell.
    bool allQuiet() const { return m_allQuiet; }
    PolledWatches(const PolledWatches&) = delete;
    PolledWatches& operator=(const PolledWatches&) = delete;

private:
    bool m_allQuiet = false;
};

} // namespace pellwick
