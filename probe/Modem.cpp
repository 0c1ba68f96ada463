// The line probe's one export: Modem(port) answers -1 when the modem on that port holds a
// connection and 0 otherwise. The settings file is looked at every call (one stat, once a second)
// and read again only when it changed, so a change to it or to the simulated line takes effect at
// the next probe.

#include "probe/Answer.h"
#include "probe/HolderWatch.h"
#include "probe/Holders.h"
#include "probe/SettingsCache.h"
#include "probe/TextFile.h"

#include <cstdint>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <string>

extern "C" __attribute__((visibility("default"))) std::int16_t Modem(std::int16_t port);

namespace {

// The folder this library was loaded from, where its settings live.
std::string ownFolder()
{
    Dl_info info {};
    if (::dladdr(reinterpret_cast<void*>(&Modem), &info) == 0 || !info.dli_fname || !*info.dli_fname)
        return {};
    std::string path(info.dli_fname);
    if (path.front() != '/') {
        char* real = ::realpath(path.c_str(), nullptr);
        if (!real)
            return {};
        path = real;
        std::free(real);
    }
    return pellwick::folderOf(path);
}

// The port, settings and device of the last answer, when it was a serial line not connected.
struct IdleSerial
{
    bool valid = false;
    std::int16_t port = 0;
    long reads = 0;
    std::string device;
};

} // namespace

extern "C" std::int16_t Modem(std::int16_t port)
{
    try {
        static const std::string folder = ownFolder();
        if (folder.empty())
            return pellwick::kNotConnected;
        static pellwick::SystemDevices devices;
        static pellwick::CarrierProbe carrier(devices);
        // The program probes from one thread; the lock only keeps a second caller harmless.
        static std::mutex busy;
        const std::lock_guard<std::mutex> lock(busy);
        static const std::string settingsPath = pellwick::joinPath(folder, pellwick::kSettingsFile);
        static pellwick::SettingsCache settings;
        // Most seconds none of the watches has anything to tell: one poll says so for all three.
        const pellwick::PolledWatches polled({settings.watch(), devices.nameWatch()}, devices.holderWatch());
        // A serial line last found idle stays so while none of them has: its settings, its
        // device's name and who holds the device are as they were, and so is the answer.
        static IdleSerial idle;
        if (idle.valid && idle.port == port && idle.reads == settings.reads() && polled.allQuiet() && carrier.holdsNone()
            && devices.stillUnheld(idle.device))
            return pellwick::kNotConnected;
        const pellwick::Settings& now = settings.get(settingsPath);
        const std::int16_t answer = pellwick::answer(now, folder, port, carrier);
        idle.valid = answer == pellwick::kNotConnected && now.line == pellwick::Line::Serial
            && now.interfaceFor(port).empty();
        idle.port = port;
        idle.reads = settings.reads();
        idle.device = idle.valid ? now.deviceFor(port) : std::string();
        return answer;
    } catch (...) {
        // Nothing may escape into the caller; a failing probe is a line that is not connected.
        return pellwick::kNotConnected;
    }
}
