#include "probe/Carrier.h"

#include <sys/ioctl.h>

namespace pellwick {

DeviceAccess::~DeviceAccess() = default;

CarrierProbe::CarrierProbe(DeviceAccess& devices)
    : m_devices(devices)
{
}

CarrierProbe::~CarrierProbe()
{
    for (const auto& [path, fd] : m_open)
        m_devices.close(fd);
}

void CarrierProbe::release()
{
    for (auto it = m_open.begin(); it != m_open.end();) {
        if (m_devices.heldElsewhere(it->first)) {
            ++it;
            continue;
        }
        m_devices.close(it->second);
        it = m_open.erase(it);
    }
}

std::int16_t CarrierProbe::probe(const std::string& device)
{
    release();
    const std::string canonical = m_devices.resolve(device);
    if (canonical.empty())
        return kNotConnected;

    auto held = m_open.find(canonical);
    if (held == m_open.end()) {
        if (!m_devices.heldElsewhere(canonical))
            return kNotConnected;
        const int fd = m_devices.open(canonical, kOpenFlags);
        if (fd < 0)
            return kNotConnected;
        held = m_open.emplace(canonical, fd).first;
    }

    int bits = 0;
    if (m_devices.ioctl(held->second, TIOCMGET, &bits) != 0) {
        // A descriptor that cannot report the modem bits is of no use. Someone else still holds
        // the device (checked above), so this close is not the one that hangs up.
        m_devices.close(held->second);
        m_open.erase(held);
        return kNotConnected;
    }
    return (bits & TIOCM_CAR) ? kConnected : kNotConnected;
}

} // namespace pellwick
