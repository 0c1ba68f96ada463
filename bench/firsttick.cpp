// From the start of the program to its first tick, over call logs of 1,000,000 and 10,000,000
// calls, beside a bare Qt program in the tray with a 1 s timer (bench_bare_tray) started the
// same way in the same run: x_bare is the program's time over the bare one's (target: at most
// 1.3 at every size, warm and cold).
//
// The program's first tick is its first probe of the line, seen as the probe library opens its
// settings file (inotify); the bare program opens a file of its own at its first timeout.
// Cold runs drop the page cache first (`echo 3 > /proc/sys/vm/drop_caches`), which needs root;
// otherwise they are skipped and say so. Under Xvfb with a tray host (trayer) when both are
// installed, else offscreen.
#include "Spawn.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string g_bundle = TALLICOR_BENCH_BUNDLE_DIR;
std::string g_bare = TALLICOR_BENCH_BARE_TRAY;
std::string g_work;
std::vector<std::string> g_env;

bool exec(sqlite3* db, const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n", error ? error : "sqlite3_exec failed");
        sqlite3_free(error);
        return false;
    }
    return true;
}

// A copy of the bundle's program, probe and settings with a log of `calls` calls (250 contacts,
// six call types, over seven years), made once per size.
const std::string& folderOf(int calls)
{
    static std::map<int, std::string> made;
    auto found = made.find(calls);
    if (found != made.end())
        return found->second;
    const fs::path dir = fs::path(g_work) / ("log-" + std::to_string(calls));
    fs::create_directories(dir / "runtime");
    fs::permissions(dir / "runtime", fs::perms::owner_all);
    for (const char* f : {"tallicor", "libPellwickMon.so", "Modem Calls.mdb", "PellwickMon.ini"})
        fs::copy_file(fs::path(g_bundle) / f, dir / f, fs::copy_options::overwrite_existing);
    sqlite3* db = nullptr;
    sqlite3_open((dir / "Modem Calls.mdb").c_str(), &db);
    const std::string fill = "BEGIN; UPDATE System SET \"New Install\" = 0, \"Registered Name\" = 'Owner', PortNumber = 1;"
                             "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < "
        + std::to_string(calls)
        + ") INSERT INTO OutBoundData (Name, Start, Finish, Length, TypeOfCall, StartTime, FinishTime, LocalCall) "
          "SELECT 'Contact ' || (i * 7919 % 250), 35065.33 + i * (2555.0 / "
        + std::to_string(calls) + "), 35065.33 + i * (2555.0 / " + std::to_string(calls)
        + ") + (i % 90 + 1) / 1440.0, i % 90 + 1, 'Type ' || (i % 6), '08:00', '09:00', (i % 90 + 1) * 0.035 FROM n;"
          "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);";
    if (!exec(db, fill.c_str()))
        std::abort();
    sqlite3_close(db);
    return made.emplace(calls, dir.string()).first->second;
}

bool dropCaches()
{
    ::sync();
    std::ofstream f("/proc/sys/vm/drop_caches");
    f << "3\n";
    f.flush();
    return bool(f);
}

// Starts argv in folder and returns the seconds until a file named `marker` in that folder is
// first opened, or a negative number when it is not within the time; the process is ended then.
double secondsToOpen(const std::string& folder, const std::vector<std::string>& argv, const char* marker,
                     double limitSeconds)
{
    const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0 || inotify_add_watch(fd, folder.c_str(), IN_OPEN) < 0)
        return -1;
    std::vector<std::string> env = g_env;
    env.push_back("XDG_RUNTIME_DIR=" + folder + "/runtime");
    fs::current_path(folder);
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = bench::start(argv, "/dev/null", {}, env);
    double seen = -1;
    alignas(inotify_event) char buffer[4096];
    while (pid > 0 && seen < 0) {
        const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (now > limitSeconds)
            break;
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        for (ssize_t i = 0; i < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + i);
            if (e->len > 0 && std::strcmp(e->name, marker) == 0 && seen < 0)
                seen = at;
            i += ssize_t(sizeof(inotify_event) + e->len);
        }
    }
    ::close(fd);
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid, nullptr, WNOHANG) == pid)
                return seen;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return seen;
}

// range(0): calls; range(1): 1 for a cold start (page cache dropped before each program).
void BM_FirstTick(benchmark::State& state)
{
    const bool cold = state.range(1) != 0;
    const std::string& folder = folderOf(int(state.range(0)));
    const std::string bareFolder = g_work + "/bare";
    fs::create_directories(bareFolder + "/runtime");
    fs::permissions(bareFolder + "/runtime", fs::perms::owner_all);
    std::ofstream(bareFolder + "/tick").put('\n');
    double ours = 0, bare = 0;
    for (auto _ : state) {
        if (cold && !dropCaches()) {
            state.SkipWithError("a cold start drops the page cache, which needs root: skipped");
            return;
        }
        const double s = secondsToOpen(folder, { folder + "/tallicor" }, "PellwickMon.ini", 600);
        if (cold)
            dropCaches();
        const double b = secondsToOpen(bareFolder, { g_bare, bareFolder + "/tick" }, "tick", 60);
        if (s < 0 || b < 0) {
            state.SkipWithError(s < 0 ? "the program did not tick within 600 s" : "the bare program did not tick");
            return;
        }
        ours += s;
        bare += b;
        state.SetIterationTime(s);
    }
    state.SetLabel(cold ? "cold" : "warm");
    state.counters["bare_ms"] = bare / double(state.iterations()) * 1e3;
    state.counters["x_bare"] = ours / bare;
}

} // namespace

BENCHMARK(BM_FirstTick)
    ->ArgsProduct({ { 1000000, 10000000 }, { 0, 1 } })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

int main(int argc, char** argv)
{
    if (const char* b = std::getenv("TALLICOR_BENCH_BUNDLE"))
        g_bundle = b;
    char scratch[] = "/var/tmp/tallicor-firsttick-XXXXXX";
    if (!::mkdtemp(scratch))
        return 1;
    g_work = scratch;
    std::vector<pid_t> helpers;
    const bool desktop = std::system("command -v Xvfb >/dev/null && command -v trayer >/dev/null") == 0;
    if (desktop) {
        const std::string display = ":" + std::to_string(100 + ::getpid() % 800);
        helpers.push_back(bench::start({ "/usr/bin/Xvfb", display, "-screen", "0", "1024x768x24", "-nolisten", "tcp" },
                                       "/dev/null"));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        g_env.push_back("DISPLAY=" + display);
        helpers.push_back(bench::start({ "/usr/bin/trayer", "--edge", "bottom", "--align", "right", "--widthtype",
                                         "request", "--height", "32", "--SetDockType", "true" },
                                       "/dev/null", {}, g_env));
        std::this_thread::sleep_for(std::chrono::seconds(1));
    } else {
        g_env.push_back("QT_QPA_PLATFORM=offscreen");
    }
    benchmark::AddCustomContext("display", desktop ? "Xvfb with a tray host" : "offscreen");
    benchmark::AddCustomContext("bundle", g_bundle);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (pid_t p : helpers) {
        if (p > 0) {
            ::kill(p, SIGTERM);
            ::waitpid(p, nullptr, 0);
        }
    }
    fs::remove_all(g_work);
    return 0;
}
