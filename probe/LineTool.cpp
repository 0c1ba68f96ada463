// tallicor-line: sets the line probe's simulated line and switches the probe between it and the
// serial line. It works on the PellwickMon.ini next to itself, which is the one next to the
// library in the program's folder.

#include "probe/Holders.h"
#include "probe/NetLink.h"
#include "probe/Settings.h"
#include "probe/SimulatedLine.h"
#include "probe/TextFile.h"

#include <climits>
#include <cstdio>
#include <grp.h>
#include <sys/stat.h>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

using namespace pellwick;

namespace {

const char* const kUsage = "usage: tallicor-line up [PORT]    the simulated line is up (on every port, or on PORT)\n"
                           "       tallicor-line down [PORT]  the simulated line is down\n"
                           "       tallicor-line simulate     the line probe answers from the simulated line\n"
                           "       tallicor-line serial       the line probe answers from the serial ports\n"
                           "       tallicor-line status       shows which line is used and its state\n";

std::string ownFolder()
{
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    return folderOf(std::string(path, static_cast<std::size_t>(n)));
}

int usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}

int fail(const std::string& why)
{
    std::fprintf(stderr, "tallicor-line: %s\n", why.c_str());
    return 1;
}

int setLine(const std::string& iniPath, Line line)
{
    const std::string text = readSmallFile(iniPath).value_or(std::string());
    const std::string error = writeFileAtomically(iniPath, withLine(text, line));
    if (!error.empty())
        return fail(error);
    std::printf("The line probe now answers from the %s line.\n", lineName(line));
    return 0;
}

int setState(const std::string& folder, const Settings& settings, bool up, int port)
{
    const std::string statePath = settings.stateFilePath(folder);
    LineState state = readLineState(statePath);
    if (port == 0)
        state.setAll(up);
    else
        state.setPort(port, up);
    const std::string error = writeFileAtomically(statePath, formatLineState(state));
    if (!error.empty())
        return fail(error);
    if (port == 0)
        std::printf("The simulated line is %s on every port.\n", up ? "up" : "down");
    else
        std::printf("The simulated line is %s on port %d.\n", up ? "up" : "down", port);
    if (settings.line != Line::Simulated)
        std::fputs("Note: the line probe answers from the serial ports; \"tallicor-line simulate\" makes it "
                   "answer from the simulated line.\n",
            stderr);
    return 0;
}

// How a user comes to read a device: through its group, where the group may read it and is not
// root's own (serial ports belong to the group dialout).
std::string readersHint(const std::string& device)
{
    struct stat info;
    if (::stat(device.c_str(), &info) != 0 || !(info.st_mode & S_IRGRP) || info.st_gid == 0)
        return {};
    const struct group* g = ::getgrgid(info.st_gid);
    if (!g || !g->gr_name)
        return {};
    return std::string(" (add yourself to the group ") + g->gr_name + ")";
}

// What the probe would answer from, and what it finds there. A serial device is never opened
// here (an open raises DTR); whether a dialer holds it is what the probe first looks at.
std::string portState(const Settings& settings, int port)
{
    const std::string interfaceName = settings.interfaceFor(port);
    if (!interfaceName.empty())
        return std::string(kInterfacePrefix) + interfaceName + " (" + linkStateName(linkState(interfaceName)) + ")";
    const std::string device = settings.deviceFor(port);
    SystemDevices devices;
    const std::string canonical = devices.resolve(device);
    if (canonical.empty())
        return device + " (missing)";
    // The probe opens the device read-only: a user who may not read it sees no call there, so
    // say so rather than "not in use". access() only asks; it opens nothing.
    if (::access(canonical.c_str(), R_OK) != 0)
        return device + " not readable by this user" + readersHint(canonical);
    const HolderScan scan("/proc", { "/run/lock", "/var/lock" }, ::getpid());
    return device + (scan.heldElsewhere(canonical) ? " (in use by another program)" : " (not in use)");
}

int status(const std::string& folder, const Settings& settings, const std::vector<std::string>& problems)
{
    const std::string statePath = settings.stateFilePath(folder);
    std::printf("line=%s\n", lineName(settings.line));
    std::printf("statefile=%s\n", statePath.c_str());
    const LineState state = readLineState(statePath);
    std::set<int> ports { 1, 2, 3, 4 };
    for (const auto& [port, device] : settings.devices)
        ports.insert(port);
    for (const auto& [port, name] : settings.interfaces)
        ports.insert(port);
    for (const auto& [port, up] : state.ports)
        ports.insert(port);
    for (const int port : ports) {
        if (settings.line == Line::Simulated)
            std::printf("port%d=%s\n", port, state.isUp(port) ? "up" : "down");
        else
            std::printf("port%d=%s\n", port, portState(settings, port).c_str());
    }
    for (const std::string& problem : problems)
        std::fprintf(stderr, "tallicor-line: %s: %s\n", kSettingsFile, problem.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return usage();
    const std::string& command = args[0];
    if (command == "-h" || command == "--help" || command == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }

    const std::string folder = ownFolder();
    const std::string iniPath = joinPath(folder, kSettingsFile);
    std::vector<std::string> problems;
    const Settings settings = readSettings(iniPath, &problems);

    if ((command == "up" || command == "down") && args.size() <= 2) {
        int port = 0;
        if (args.size() == 2) {
            port = parsePort(args[1]);
            if (port == 0)
                return fail("\"" + args[1] + "\" is not a port number (1 to " + std::to_string(kLastPort) + ")");
        }
        return setState(folder, settings, command == "up", port);
    }
    if (args.size() != 1)
        return usage();
    if (command == "simulate")
        return setLine(iniPath, Line::Simulated);
    if (command == "serial")
        return setLine(iniPath, Line::Serial);
    if (command == "status")
        return status(folder, settings, problems);
    return usage();
}
