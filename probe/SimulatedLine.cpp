/*
 * Holds the up or down state of simulated ports and converts it to and from the state file's text.
 * readLineState loads the text and parseLineState fills a LineState, which isUp then answers from.
 * formatLineState writes text that parses back to an equal state as long as the port numbers are
 * ones parsePort accepts.
 */
#include "probe/SimulatedLine.h"

#include "probe/Settings.h"
#include "probe/TextFile.h"

namespace pellwick {

namespace {

std::optional<bool> upOrDown(std::string_view word)
{
    const std::string value = lowered(trimmed(word));
    if (value == "up")
        return true;
    if (value == "down")
        return false;
    // A third answer, so that a misspelt word is passed over and not taken for "down".
    return std::nullopt;
}

} // namespace

bool LineState::isUp(int port) const
{
    if (port < 1)
        return false;
    const auto found = ports.find(port);
    if (found != ports.end())
        return found->second;
    return all.value_or(false);
}

void LineState::setAll(bool up)
{
    all = up;
    ports.clear();
}

void LineState::setPort(int port, bool up)
{
    ports[port] = up;
}

LineState parseLineState(std::string_view text)
{
    LineState state;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

        line = trimmed(line);
        if (line.empty() || line.front() == '#')
            continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) {
            // Unlike setAll, this keeps the ports already read, so the order of lines does not
            // matter: "3=down" before "up" still leaves port 3 down.
            if (const auto up = upOrDown(line))
                state.all = *up;
            continue;
        }
        const int port = parsePort(trimmed(line.substr(0, equals)));
        const auto up = upOrDown(line.substr(equals + 1));
        if (port != 0 && up)
            state.ports[port] = *up;
    }
    return state;
}

std::string formatLineState(const LineState& state)
{
    std::string text = "# The simulated line, set by tallicor-line: \"up\" or \"down\" for every port,\n"
                       "# \"N=up\" or \"N=down\" for port N.\n";
    // Asks whether a value is held, not which: a held false must still write "down".
    if (state.all)
        text += *state.all ? "up\n" : "down\n";
    for (const auto& [port, up] : state.ports)
        text += std::to_string(port) + (up ? "=up\n" : "=down\n");
    return text;
}

LineState readLineState(const std::string& path)
{
    const auto text = readSmallFile(path, 4096);
    return text ? parseLineState(*text) : LineState {};
}

} // namespace pellwick
