// Built with the shared flags only to be read by check_hardening.sh: a copy into a fixed buffer
// whose length comes at run time is what the checked functions guard.
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    char buffer[16] = {};
    if (argc > 2)
        std::memcpy(buffer, argv[2], std::strtoul(argv[1], nullptr, 10));
    return std::puts(buffer) < 0;
}
