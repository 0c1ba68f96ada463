/*
 * Turns the text of a key=value settings file into a Settings value, answers questions about
 * single ports from it, and rewrites its line= entry. readSettings loads a bounded part of the
 * file and hands it to parseSettings, which cuts it with linesOf, splits each line with entryOf
 * and stores what it accepts. withLine goes through the same two helpers, so both split a line
 * into key and value alike. The views passed between these helpers point into the caller's text,
 * which must outlive them; Settings holds strings of its own.
 */
#include "probe/Settings.h"

#include "probe/TextFile.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace pellwick {

std::string_view trimmed(std::string_view text)
{
    // The blanks are listed outright, so the locale has no say; '\r' is among them so that a CRLF
    // line leaves no stray byte in its value.
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string lowered(std::string_view text)
{
    std::string out(text);
    // std::tolower is undefined for negative values other than EOF, and a byte above 0x7f is
    // negative where char is signed, hence the cast.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

int parsePort(std::string_view text)
{
    // Five characters are as long as kLastPort, and the limit keeps value at 99999 or less, so the
    // sum below cannot overflow. Leading zeros count: "00007" gives 7, "000007" gives 0.
    if (text.empty() || text.size() > 5)
        return 0;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
    }
    // "0" and numbers such as 32768 get this far, and become the 0 that stands for no port.
    return value >= 1 && value <= kLastPort ? value : 0;
}

bool isInterfaceName(std::string_view name)
{
    // IFNAMSIZ is 16 with the terminating NUL.
    if (name.empty() || name.size() > 15 || name == "." || name == "..")
        return false;
    for (const char c : name) {
        // Without the cast, bytes above 0x7f would be negative where char is signed and fail the u
        // <= ' ' test; with it they are allowed.
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == ':' || u <= ' ' || u == 0x7f)
            return false;
    }
    return true;
}

std::string Settings::interfaceFor(int port) const
{
    const auto found = interfaces.find(port);
    return found != interfaces.end() ? found->second : std::string();
}

std::string Settings::deviceFor(int port) const
{
    // A port watched through a network interface has no serial device, so the default below must
    // not be given for it.
    if (port < 1 || interfaces.count(port))
        return {};
    const auto found = devices.find(port);
    if (found != devices.end())
        return found->second;
    return "/dev/ttyS" + std::to_string(port - 1);
}

std::string Settings::stateFilePath(const std::string& folder) const
{
    return joinPath(folder, stateFile.empty() ? std::string(kStateFile) : stateFile);
}

namespace {

struct Entry
{
    std::string key; // lowered
    // Points into the line given to entryOf, while key is a copy because it is lowered.
    std::string_view value;
};

// The key and value of one line, or an empty key for comments and malformed lines.
Entry entryOf(std::string_view line)
{
    line = trimmed(line);
    if (line.empty() || line.front() == '#' || line.front() == ';' || line.front() == '[')
        return {};
    // The first '=' splits the line, so a value may hold more of them: "statefile=a=b" has the
    // value "a=b".
    const auto equals = line.find('=');
    if (equals == std::string_view::npos)
        return {};
    const std::string_view key = trimmed(line.substr(0, equals));
    if (key.empty())
        return {};
    return { lowered(key), trimmed(line.substr(equals + 1)) };
}

std::vector<std::string_view> linesOf(std::string_view text)
{
    // Each line keeps its ending, so that a rewrite can give the text back byte for byte.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        // The length counts the '\n', or runs to the end when the last line has none. "a\nb" gives
        // "a\n" and "b", and a final '\n' adds no empty line after it.
        const auto length = end == std::string_view::npos ? text.size() : end + 1;
        lines.push_back(text.substr(0, length));
        text.remove_prefix(length);
    }
    return lines;
}

} // namespace

namespace {

std::string quoted(std::string_view text)
{
    std::string out = "\"";
    // Control characters become '?', so that a quoted setting cannot break up the message; the
    // cast leaves bytes above 0x7f as they are.
    for (const char c : text)
        out += static_cast<unsigned char>(c) < ' ' ? '?' : c;
    return out + "\"";
}

std::string lineNumber(int number)
{
    return " (line " + std::to_string(number) + ")";
}

} // namespace

Settings parseSettings(std::string_view text, std::vector<std::string>* problems)
{
    Settings settings;
    const auto tell = [problems](std::string problem) {
        if (problems)
            problems->push_back(std::move(problem));
    };
    // Looked for before any line is applied, so that such a text leaves every setting at its
    // default.
    if (text.find('\0') != std::string_view::npos) {
        tell("It is not a text file (it holds binary data), so none of it is used: the probe watches the serial "
             "ports /dev/ttyS0 to /dev/ttyS3 for ports 1 to 4.");
        return settings;
    }
    int number = 0;
    for (const std::string_view line : linesOf(text)) {
        // Comments, blank lines and overlong lines count too, so the number in a message is the
        // line's place in the file.
        ++number;
        // The size includes the line ending: 4096 characters and a '\n' make 4097 and are too
        // long.
        if (line.size() > kSettingsMaxLine) {
            tell("Line " + std::to_string(number) + " is longer than " + std::to_string(kSettingsMaxLine)
                + " characters and is ignored.");
            continue;
        }
        // Sorted out here because entryOf gives an empty key for comments as well as for malformed
        // lines, and only the malformed ones are to be reported.
        const std::string_view content = trimmed(line);
        if (content.empty() || content.front() == '#' || content.front() == ';' || content.front() == '[')
            continue;
        const Entry entry = entryOf(line);
        if (entry.key.empty()) {
            tell(quoted(content) + lineNumber(number) + " is not a setting (key=value) and is ignored.");
            continue;
        }
        // An unknown value changes nothing: what an earlier line set, or else Serial, stays and is
        // named in the message.
        if (entry.key == "line") {
            const std::string value = lowered(entry.value);
            if (value == "serial") {
                settings.line = Line::Serial;
            } else if (value == "simulated") {
                settings.line = Line::Simulated;
            } else {
                tell(quoted(trimmed(line)) + lineNumber(number) + " is neither line=serial nor line=simulated; the "
                    "probe answers from the " + lineName(settings.line) + " line.");
            }
        } else if (entry.key == "statefile") {
            if (!entry.value.empty())
                settings.stateFile = std::string(entry.value);
        } else if (entry.key.size() > 4 && entry.key.compare(0, 4, "port") == 0) {
            const int port = parsePort(std::string_view(entry.key).substr(4));
            if (port == 0) {
                tell(quoted(trimmed(line)) + lineNumber(number) + " names no port 1 to " + std::to_string(kLastPort)
                    + " and is ignored.");
                continue;
            }
            const std::string portName = "port " + std::to_string(port);
            std::string_view value = entry.value;
            const std::size_t prefix = kInterfacePrefix.size();
            // Only the prefix is matched without regard to case; "NET:Eth0" names the interface
            // "Eth0". A bare "net:" is not longer than the prefix and ends in the last branch.
            if (value.size() > prefix && lowered(value.substr(0, prefix)) == kInterfacePrefix) {
                value.remove_prefix(kInterfacePrefix.size());
                if (isInterfaceName(value)) {
                    // Taking the port out of the other map keeps it in at most one of them, and
                    // lets the later of two lines for a port win.
                    settings.devices.erase(port);
                    settings.interfaces[port] = std::string(value);
                    continue;
                }
                tell(quoted(trimmed(line)) + lineNumber(number) + ": " + quoted(value)
                    + " is not a network interface name (1 to 15 characters, no blanks or '/'); " + portName
                    + " watches " + settings.deviceFor(port) + ".");
            } else if (!value.empty() && value.front() == '/') {
                // Devices are named by absolute path: a relative one would depend on the caller's
                // current folder.
                settings.interfaces.erase(port);
                settings.devices[port] = std::string(value);
            } else {
                tell(quoted(trimmed(line)) + lineNumber(number)
                    + " names neither a device by its full path (/dev/...) nor a network interface (net:NAME); "
                    + portName + " watches " + settings.deviceFor(port) + ".");
            }
        } else {
            tell(quoted(std::string_view(entry.key)) + lineNumber(number)
                + " is not a setting of the line probe (line, portN, statefile) and is ignored.");
        }
    }
    return settings;
}

Settings readSettings(const std::string& path, std::vector<std::string>* problems)
{
    int error = 0;
    // One byte more than is taken shows whether the file is longer.
    auto text = readSmallFile(path, kSettingsMaxBytes + 1, &error);
    if (!text) {
        // ENOTDIR means that a part of the path is not a folder, so the file is as missing as with
        // ENOENT.
        if (problems && error != ENOENT && error != ENOTDIR)
            problems->push_back(std::string("It cannot be read (") + std::strerror(error)
                + "), so the probe watches the serial ports /dev/ttyS0 to /dev/ttyS3 for ports 1 to 4.");
        return Settings {};
    }
    // A file of exactly kSettingsMaxBytes stays whole and unreported; only the extra byte asked
    // for above brings the size past the limit.
    if (text->size() > kSettingsMaxBytes) {
        text->resize(kSettingsMaxBytes);
        if (problems)
            problems->push_back("It is longer than " + std::to_string(kSettingsMaxBytes / 1024)
                + " KiB; only its first " + std::to_string(kSettingsMaxBytes / 1024) + " KiB are used.");
    }
    return parseSettings(*text, problems);
}

const char* lineName(Line line)
{
    // parseSettings accepts these same two words, so what withLine writes reads back as the same
    // Line.
    return line == Line::Simulated ? "simulated" : "serial";
}

std::string withLine(std::string_view text, Line line)
{
    std::string out;
    bool written = false;
    for (const std::string_view original : linesOf(text)) {
        // The key alone decides, so "LINE = other" is replaced too, with its spacing and its
        // unknown value.
        if (entryOf(original).key != "line") {
            out += original;
            continue;
        }
        if (written)
            continue;
        std::string_view ending;
        // Tested before '\n', which a CRLF line also ends with. A last line without an ending
        // stays without one.
        if (original.ends_with("\r\n"))
            ending = "\r\n";
        else if (original.ends_with('\n'))
            ending = "\n";
        out += "line=";
        out += lineName(line);
        out += ending;
        written = true;
    }
    if (!written) {
        // An unfinished last line is ended first; otherwise "statefile=a" would run on into
        // "statefile=aline=serial".
        if (!out.empty() && out.back() != '\n')
            out += '\n';
        out += "line=";
        out += lineName(line);
        out += '\n';
    }
    return out;
}

} // namespace pellwick
