#pragma once
// Runs a program as a process of its own and tells what it cost: wall time from the start to its
// end, and the CPU time (user and system) the kernel counted for it, as wait4 reports it.
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace bench {

struct Cost
{
    bool ok = false;
    int status = -1;
    double wallSeconds = 0;
    double cpuSeconds = 0;
    long maxResidentKiB = 0;
};

// Starts argv[0] with its standard output into outPath (truncated), standard error into
// errPath when given; extra environment entries ("NAME=value") are added to this process's.
// Returns the child's pid, or -1.
inline pid_t start(const std::vector<std::string>& argv, const std::string& outPath, const std::string& errPath = {},
                   const std::vector<std::string>& extraEnv = {})
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!outPath.empty())
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.empty() ? "/dev/null" : errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        env.push_back(*e);
    for (const std::string& e : extraEnv)
        env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

// Waits for pid and fills in what it cost; started is when it was started.
inline Cost finish(pid_t pid, std::chrono::steady_clock::time_point started)
{
    Cost c;
    int status = 0;
    rusage usage {};
    pid_t got;
    do
        got = ::wait4(pid, &status, 0, &usage);
    while (got < 0 && errno == EINTR);
    c.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (got != pid)
        return c;
    c.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    c.ok = c.status == 0;
    c.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    c.maxResidentKiB = usage.ru_maxrss;
    return c;
}

inline Cost run(const std::vector<std::string>& argv, const std::string& outPath, const std::string& errPath = {})
{
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = start(argv, outPath, errPath);
    if (pid < 0)
        return {};
    return finish(pid, started);
}

} // namespace bench
