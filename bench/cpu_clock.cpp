// Prints the CPU time each process named by its pid has used so far, in nanoseconds, one a line:
// the kernel's clock of the whole process, which goes on counting the time of threads that have
// ended (the per-thread figures under /proc vanish with their thread).
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/types.h>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_cpu_clock PID...\n");
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        char* end = nullptr;
        const long pid = std::strtol(argv[i], &end, 10);
        clockid_t clock {};
        timespec used {};
        if (!end || *end || pid <= 0 || clock_getcpuclockid(pid_t(pid), &clock) != 0
            || clock_gettime(clock, &used) != 0) {
            std::fprintf(stderr, "bench_cpu_clock: no process %s\n", argv[i]);
            return 1;
        }
        std::printf("%lld\n", static_cast<long long>(used.tv_sec) * 1000000000LL + used.tv_nsec);
    }
    return 0;
}
