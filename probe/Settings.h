#pragma once

#include <map>
#include <string>
#include <string_view>

namespace pellwick {

// The library's settings file, kept next to the library, and the simulated line's default state
// file in the same folder.
inline constexpr const char* kSettingsFile = "PellwickMon.ini";
inline constexpr const char* kStateFile = "PellwickMon.line";

// Port numbers a caller can pass are 16-bit; only positive ones name a port.
inline constexpr int kLastPort = 32767;

enum class Line { Serial, Simulated };

struct Settings
{
    Line line = Line::Serial;
    // portN= overrides, by port number.
    std::map<int, std::string> devices;
    // statefile= as written; empty means the default name.
    std::string stateFile;

    // The serial device watched for a port: its override, else /dev/ttyS(port-1); empty for a
    // port number below 1.
    std::string deviceFor(int port) const;
    // Where the simulated line's state is kept; relative names are taken from the given folder.
    std::string stateFilePath(const std::string& folder) const;

    bool operator==(const Settings&) const = default;
};

// Lines of key=value; blank lines and lines starting with '#' or ';' are comments, "[section]"
// lines are ignored, keys are matched without regard to case, and a key given twice takes its
// last value. Unknown keys and malformed lines are ignored.
Settings parseSettings(std::string_view text);
// A missing or unreadable file gives the defaults.
Settings readSettings(const std::string& path);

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
