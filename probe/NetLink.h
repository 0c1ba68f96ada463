#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pellwick {

// The state of a network interface as a modem's line: missing, there but down, or up.
enum class LinkState { Missing, Down, Up };

// Asks the kernel about the interface through a netlink route socket. Up means the interface
// is administratively up and passes traffic: its operational state is up, or, for a link that
// reports no carrier of its own (a PPP or tun link, operational state "unknown"), it has its
// lower layer up and an address beyond the link itself (what a PPP link has once IPCP is done).
// Needs no privileges and never waits for more than a short while; a failure to ask answers
// Down.
LinkState linkState(const std::string& interfaceName);

const char* linkStateName(LinkState state);

// The bytes an interface has sent and received since it was made, as the kernel counts them
// (whole packets as the link carries them: a PPP or tun link counts IP packets, an Ethernet-like
// one its frames). The difference between two readings is what a call moved.
struct LinkCounters
{
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
};

// nullopt when there is no such interface or the kernel could not be asked.
std::optional<LinkCounters> linkCounters(const std::string& interfaceName);

} // namespace pellwick
