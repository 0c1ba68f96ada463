// The costs of one probe. The idle serial probe (a port nobody holds, the usual case between
// calls) is measured with extra sleeping processes, since a scan of /proc grows with them; its
// bare baseline is the two system calls no probe can do without (reading the settings file and
// looking at the device node). Also the simulated line's two small reads.

#include "probe/Answer.h"
#include "probe/Holders.h"
#include "probe/TextFile.h"
#include "support/IdlePort.h"

#include <benchmark/benchmark.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Processes that only sleep, each with a few descriptors, as a busy desktop has hundreds of.
class SleepingProcesses
{
public:
    explicit SleepingProcesses(int count)
    {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                for (;;)
                    ::pause();
            }
            if (pid > 0)
                m_pids.push_back(pid);
        }
    }
    ~SleepingProcesses()
    {
        for (const pid_t pid : m_pids)
            ::kill(pid, SIGKILL);
        for (const pid_t pid : m_pids)
            ::waitpid(pid, nullptr, 0);
    }
    int count() const { return int(m_pids.size()); }

private:
    std::vector<pid_t> m_pids;
};

// A temporary folder with a settings file, removed at the end.
class ProbeFolder
{
public:
    explicit ProbeFolder(const std::string& settings)
    {
        m_path = (std::filesystem::temp_directory_path() / "bench_probe-XXXXXX").string();
        if (!::mkdtemp(m_path.data()))
            m_path.clear();
        else
            pellwick::writeFileAtomically(ini(), settings);
    }
    ~ProbeFolder()
    {
        if (!m_path.empty())
            std::filesystem::remove_all(m_path);
    }
    bool isValid() const { return !m_path.empty(); }
    std::string path() const { return m_path; }
    std::string ini() const { return pellwick::joinPath(m_path, pellwick::kSettingsFile); }

private:
    std::string m_path;
};

// An idle serial port among the given number of extra processes, and the probe's settings
// naming it as port 1.
struct IdleSerial
{
    explicit IdleSerial(int processes)
        : others(processes)
        , folder("line=serial\nport1=" + port.path() + "\n")
    {
    }
    bool isValid() const { return !port.path().empty() && folder.isValid(); }

    SleepingProcesses others;
    IdlePort port;
    ProbeFolder folder;
};

void IdleSerialProbe(benchmark::State& state)
{
    const IdleSerial idle(int(state.range(0)));
    if (!idle.isValid()) {
        state.SkipWithError("no pseudo-terminal or temporary folder");
        return;
    }
    const std::string ini = idle.folder.ini();
    const std::string folder = idle.folder.path();
    pellwick::SystemDevices devices;
    pellwick::CarrierProbe carrier(devices);
    for (auto _ : state)
        benchmark::DoNotOptimize(pellwick::answer(pellwick::readSettings(ini), folder, 1, carrier));
    state.counters["processes"] = double(idle.others.count());
    state.counters["scans"] = double(devices.scans());
    if (pellwick::answer(pellwick::readSettings(ini), folder, 1, carrier) != pellwick::kNotConnected)
        state.SkipWithError("the idle port answered connected");
}
BENCHMARK(IdleSerialProbe)->Arg(0)->Arg(200)->Arg(1200)->Unit(benchmark::kMicrosecond);

// What any probe of a serial port costs at least: the settings read and a look at the device.
void IdleSerialProbeBare(benchmark::State& state)
{
    const IdleSerial idle(int(state.range(0)));
    if (!idle.isValid()) {
        state.SkipWithError("no pseudo-terminal or temporary folder");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(pellwick::readSmallFile(idle.folder.ini()));
        struct stat info;
        benchmark::DoNotOptimize(::stat(idle.port.path().c_str(), &info));
    }
    state.counters["processes"] = double(idle.others.count());
}
BENCHMARK(IdleSerialProbeBare)->Arg(0)->Arg(200)->Arg(1200)->Unit(benchmark::kMicrosecond);

// The full scan of every process, which the idle probe must not run at every tick.
void HolderScanNobodyHolds(benchmark::State& state)
{
    const SleepingProcesses others(int(state.range(0)));
    const pellwick::HolderScan scan("/proc", { "/run/lock", "/var/lock" }, ::getpid());
    for (auto _ : state)
        benchmark::DoNotOptimize(scan.heldElsewhere("/dev/no-such-serial-port"));
    state.counters["processes"] = double(others.count());
}
BENCHMARK(HolderScanNobodyHolds)->Arg(0)->Arg(200)->Arg(1200)->Unit(benchmark::kMicrosecond);

void SimulatedProbe(benchmark::State& state)
{
    const ProbeFolder folder("line=simulated\n");
    if (!folder.isValid()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    pellwick::writeFileAtomically(pellwick::joinPath(folder.path(), pellwick::kStateFile), "down\n1=up\n");
    pellwick::SystemDevices devices;
    pellwick::CarrierProbe carrier(devices);
    for (auto _ : state)
        benchmark::DoNotOptimize(pellwick::answer(pellwick::readSettings(folder.ini()), folder.path(), 1, carrier));
}
BENCHMARK(SimulatedProbe)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
