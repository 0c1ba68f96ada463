// A stand-in line probe: Modem gives the fixed answer FAKE_ANSWER and remembers the port asked.
#include <cstdint>

namespace {
std::int16_t lastPort = 0;
}

extern "C" __attribute__((visibility("default"))) std::int16_t Modem(std::int16_t port)
{
    lastPort = port;
    return FAKE_ANSWER;
}

extern "C" __attribute__((visibility("default"))) std::int16_t FakeLastPort()
{
    return lastPort;
}
