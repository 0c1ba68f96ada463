#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pellwick {

// The library's settings file, kept next to the library, and the simulated line's default state
// file in the same folder.
inline constexpr const char* kSettingsFile = "PellwickMon.ini";
inline constexpr const char* kStateFile = "PellwickMon.line";

// Port numbers a caller can pass are 16-bit; only positive ones name a port.
inline constexpr int kLastPort = 32767;
// How much of the settings file is read, and the longest line taken from it (a device path is
// at most PATH_MAX long).
inline constexpr std::size_t kSettingsMaxBytes = 64 * 1024;
inline constexpr std::size_t kSettingsMaxLine = 4096;
// What a port's line is watched through: "portN=net:IFACE" names a network interface.
inline constexpr std::string_view kInterfacePrefix = "net:";

enum class Line { Serial, Simulated };

struct Settings
{
    Line line = Line::Serial;
    // portN= overrides, by port number: a serial device, or a network interface (net:IFACE).
    // A port is in at most one of the two.
    std::map<int, std::string> devices;
    std::map<int, std::string> interfaces;
    // statefile= as written; empty means the default name.
    std::string stateFile;

    // The serial device watched for a port: its override, else /dev/ttyS(port-1); empty for a
    // port number below 1.
    std::string deviceFor(int port) const;
    // The network interface whose link is the port's line; empty for a serial port.
    std::string interfaceFor(int port) const;
    // Where the simulated line's state is kept; relative names are taken from the given folder.
    std::string stateFilePath(const std::string& folder) const;

    bool operator==(const Settings&) const = default;
};

// Lines of key=value; blank lines and lines starting with '#' or ';' are comments, "[section]"
// lines are ignored, keys are matched without regard to case, and a key given twice takes its
// last value. Unknown keys, malformed lines and lines longer than kSettingsMaxLine are ignored;
// a text holding a NUL byte is no settings file and gives the defaults. When problems is given,
// each thing ignored is added to it, in words a user can act on: the setting, and what the
// probe does instead.
Settings parseSettings(std::string_view text, std::vector<std::string>* problems = nullptr);
// A missing or unreadable file gives the defaults; an unreadable one, or one longer than
// kSettingsMaxBytes, is a problem as well (a missing one is not: the defaults are meant then).
Settings readSettings(const std::string& path, std::vector<std::string>* problems = nullptr);
// An interface name the kernel could have: 1 to 15 bytes, no '/', blank or control character.
bool isInterfaceName(std::string_view name);

// The text of a settings file with its line= setting changed and every other line kept as it
// was; the first line= line is rewritten (later ones would override it, so they go), and one is
// added at the end when there is none.
std::string withLine(std::string_view text, Line line);
const char* lineName(Line line);

// Helpers shared with the state file's parser.
std::string_view trimmed(std::string_view text);
std::string lowered(std::string_view text);
// A port number 1..kLastPort written in decimal digits alone; 0 when it is anything else.
int parsePort(std::string_view text);

} // namespace pellwick
