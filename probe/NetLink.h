#pragma once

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

} // namespace pellwick
