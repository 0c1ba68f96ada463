#include "probe/Settings.h"

#include "probe/TextFile.h"

#include <cctype>
#include <vector>

namespace pellwick {

std::string_view trimmed(std::string_view text)
{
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
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

int parsePort(std::string_view text)
{
    if (text.empty() || text.size() > 5)
        return 0;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= kLastPort ? value : 0;
}

std::string Settings::deviceFor(int port) const
{
    if (port < 1)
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
    std::string_view value;
};

// The key and value of one line, or an empty key for comments and malformed lines.
Entry entryOf(std::string_view line)
{
    line = trimmed(line);
    if (line.empty() || line.front() == '#' || line.front() == ';' || line.front() == '[')
        return {};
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
        const auto length = end == std::string_view::npos ? text.size() : end + 1;
        lines.push_back(text.substr(0, length));
        text.remove_prefix(length);
    }
    return lines;
}

} // namespace

Settings parseSettings(std::string_view text)
{
    Settings settings;
    for (const std::string_view line : linesOf(text)) {
        const Entry entry = entryOf(line);
        if (entry.key.empty() || entry.value.empty())
            continue;
        if (entry.key == "line") {
            const std::string value = lowered(entry.value);
            if (value == "serial")
                settings.line = Line::Serial;
            else if (value == "simulated")
                settings.line = Line::Simulated;
        } else if (entry.key == "statefile") {
            settings.stateFile = std::string(entry.value);
        } else if (entry.key.size() > 4 && entry.key.compare(0, 4, "port") == 0) {
            const int port = parsePort(std::string_view(entry.key).substr(4));
            // Devices are named by absolute path: a relative one would depend on the caller's
            // current folder.
            if (port != 0 && entry.value.front() == '/')
                settings.devices[port] = std::string(entry.value);
        }
    }
    return settings;
}

Settings readSettings(const std::string& path)
{
    const auto text = readSmallFile(path);
    return text ? parseSettings(*text) : Settings {};
}

const char* lineName(Line line)
{
    return line == Line::Simulated ? "simulated" : "serial";
}

std::string withLine(std::string_view text, Line line)
{
    std::string out;
    bool written = false;
    for (const std::string_view original : linesOf(text)) {
        if (entryOf(original).key != "line") {
            out += original;
            continue;
        }
        if (written)
            continue;
        std::string_view ending;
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
        if (!out.empty() && out.back() != '\n')
            out += '\n';
        out += "line=";
        out += lineName(line);
        out += '\n';
    }
    return out;
}

} // namespace pellwick
