#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace pellwick {

// The simulated line: which ports are up. The state file holds a line "up" or "down" for every
// port and lines "N=up" or "N=down" for port N, which win over the line for every port; '#'
// starts a comment. A port named nowhere is down, and so is every port when there is no file.
struct LineState
{
    std::optional<bool> all;
    std::map<int, bool> ports;

    bool isUp(int port) const;
    // Every port, dropping the lines for single ports.
    void setAll(bool up);
    void setPort(int port, bool up);

    bool operator==(const LineState&) const = default;
};

LineState parseLineState(std::string_view text);
std::string formatLineState(const LineState& state);
// Read at every probe, so it is kept to one small read.
LineState readLineState(const std::string& path);

} // namespace pellwick
