// The costs of one probe: the scan for a process holding the port (all of /proc when nobody
// does, the usual case between calls) and the simulated line's two small reads.

#include "probe/Answer.h"
#include "probe/Holders.h"
#include "probe/TextFile.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

void HolderScanNobodyHolds(benchmark::State& state)
{
    const pellwick::HolderScan scan("/proc", { "/run/lock", "/var/lock" }, ::getpid());
    for (auto _ : state)
        benchmark::DoNotOptimize(scan.heldElsewhere("/dev/no-such-serial-port"));
}
BENCHMARK(HolderScanNobodyHolds)->Unit(benchmark::kMicrosecond);

void SimulatedProbe(benchmark::State& state)
{
    std::string folderName = (std::filesystem::temp_directory_path() / "bench_probe-XXXXXX").string();
    if (!::mkdtemp(folderName.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string folder = folderName;
    const std::string ini = pellwick::joinPath(folder, pellwick::kSettingsFile);
    const std::string line = pellwick::joinPath(folder, pellwick::kStateFile);
    pellwick::writeFileAtomically(ini, "line=simulated\n");
    pellwick::writeFileAtomically(line, "down\n1=up\n");
    pellwick::SystemDevices devices;
    pellwick::CarrierProbe carrier(devices);
    for (auto _ : state)
        benchmark::DoNotOptimize(pellwick::answer(pellwick::readSettings(ini), folder, 1, carrier));
    ::unlink(ini.c_str());
    ::unlink(line.c_str());
    ::rmdir(folderName.c_str());
}
BENCHMARK(SimulatedProbe)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
