#pragma once

#include "probe/Carrier.h"
#include "probe/Settings.h"

#include <cstdint>
#include <string>

namespace pellwick {

// What Modem() answers for a port: from the simulated line's state file, from the link of the
// port's network interface, or from the carrier of the port's serial device. folder is the
// library's own, where relative names are taken from.
std::int16_t answer(const Settings& settings, const std::string& folder, std::int16_t port, CarrierProbe& carrier);

} // namespace pellwick
