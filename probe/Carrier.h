#pragma once

#include <cstdint>
#include <fcntl.h>
#include <map>
#include <string>

namespace pellwick {

// The answers of Modem(): connected, or anything else.
inline constexpr std::int16_t kConnected = -1;
inline constexpr std::int16_t kNotConnected = 0;

// Everything the carrier probe does to devices, so that its rules can be checked without one.
class DeviceAccess
{
public:
    virtual ~DeviceAccess();
    // The device's canonical path when it exists and is a character device, else empty.
    virtual std::string resolve(const std::string& device) = 0;
    // Whether a process other than this one has the device open.
    virtual bool heldElsewhere(const std::string& canonical) = 0;
    virtual int open(const std::string& path, int flags) = 0;
    virtual int ioctl(int fd, unsigned long request, int* argument) = 0;
    virtual int close(int fd) = 0;
};

// Reads carrier detect (DCD) of serial devices without ever disturbing a call.
//
// Opening a serial device raises DTR (on every open, not only the first), and the last close
// drops it when HUPCL is set, which hangs the modem up. So the probe:
//  - touches a device only while another process (the dialer, pppd) has it open: with nobody
//    holding it there is no call to see, and an open and close of our own would pulse DTR and,
//    being the last close, hang up a modem that was left online on purpose;
//  - opens it once when it first finds it held and keeps that descriptor while the other holder
//    stays, instead of opening it at every probe. A fresh open while the dialer hangs up by
//    dropping DTR itself (pppd drops DTR and waits a second before it closes) would raise DTR
//    again in the middle of the hang-up;
//  - closes its descriptor at the first probe that finds nobody else holding the device any
//    more. Holding it for the life of the process instead would keep DTR up after the dialer's
//    close, and a modem whose dialer relies on that close to hang up would stay online. Our
//    close then does what the dialer's own close would have done, at most one probe later;
//  - opens read-only with O_NONBLOCK | O_NOCTTY, so it never waits for carrier and never becomes
//    a controlling terminal, takes no exclusive lock and changes no terminal settings; it only
//    asks for the modem bits (TIOCMGET).
// Any failure answers "not connected".
class CarrierProbe
{
public:
    static constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

    explicit CarrierProbe(DeviceAccess& devices);
    ~CarrierProbe();
    CarrierProbe(const CarrierProbe&) = delete;
    CarrierProbe& operator=(const CarrierProbe&) = delete;

    // kConnected when the device holds carrier, else kNotConnected.
    std::int16_t probe(const std::string& device);
    // Lets go of every device nobody else holds any more; probe() does this first.
    void release();
    // The devices held open now: canonical path to descriptor.
    std::map<std::string, int> heldDevices() const { return m_open; }
    bool holdsNone() const { return m_open.empty(); }

private:
    DeviceAccess& m_devices;
    std::map<std::string, int> m_open;
};

} // namespace pellwick
