#include "probe/Answer.h"

#include "probe/NetLink.h"
#include "probe/SimulatedLine.h"

namespace pellwick {

std::int16_t answer(const Settings& settings, const std::string& folder, std::int16_t port, CarrierProbe& carrier)
{
    if (settings.line == Line::Simulated) {
        // Devices held from an earlier serial probe still have to be let go in time.
        carrier.release();
        return readLineState(settings.stateFilePath(folder)).isUp(port) ? kConnected : kNotConnected;
    }
    const std::string interfaceName = settings.interfaceFor(port);
    if (!interfaceName.empty()) {
        carrier.release();
        return linkState(interfaceName) == LinkState::Up ? kConnected : kNotConnected;
    }
    const std::string device = settings.deviceFor(port);
    if (device.empty()) {
        carrier.release();
        return kNotConnected;
    }
    return carrier.probe(device);
}

} // namespace pellwick
