// A library that loads but lacks the Modem function.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) std::int16_t Probe(std::int16_t port)
{
    return -1;
}
