#include "DesktopSession.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Reads one line from a pipe within the time given (the display number or the bus address a
// server prints once it is ready).
std::string readLine(int fd, int timeoutMs)
{
    std::string line;
    const std::time_t end = std::time(nullptr) + (timeoutMs + 999) / 1000;
    while (std::time(nullptr) <= end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0)
            continue;
        char c;
        const ssize_t n = ::read(fd, &c, 1);
        if (n <= 0)
            break;
        if (c == '\n')
            return line;
        line += c;
    }
    return line;
}

std::vector<char*> argvOf(const std::vector<std::string>& args)
{
    std::vector<char*> out;
    for (const std::string& a : args)
        out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

} // namespace

DesktopSession::~DesktopSession()
{
    // The last started first: the tray before its display.
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it)
        ::kill(*it, SIGTERM);
    for (pid_t pid : m_children) {
        int status = 0;
        for (int i = 0; i < 50 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
            ::usleep(100000);
        if (::waitpid(pid, &status, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
    }
}

bool DesktopSession::has(const char* program)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

bool DesktopSession::fail(const std::string& problem)
{
    m_problem = problem;
    return false;
}

pid_t DesktopSession::startChild(const std::vector<std::string>& argv, int outFd)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // The one descriptor a server writes its address or display number to.
        if (outFd >= 0 && outFd != 3) {
            ::dup2(outFd, 3);
            ::close(outFd);
        }
        // A session of its own, so that no signal meant for the test's terminal reaches it.
        ::setsid();
        std::vector<char*> args = argvOf(argv);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

pid_t DesktopSession::spawn(const std::vector<std::string>& argv, int outFd)
{
    const pid_t pid = startChild(argv, outFd);
    if (pid > 0)
        m_children.push_back(pid);
    return pid;
}

int DesktopSession::run(const std::vector<std::string>& argv, int timeoutSeconds)
{
    const pid_t pid = startChild(argv, -1);
    if (pid < 0)
        return -1;
    int status = 0;
    for (int i = 0; i < timeoutSeconds * 20; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        ::usleep(50000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

bool DesktopSession::startDisplay()
{
    for (const char* tool : {"Xvfb", "xdotool"}) {
        if (!has(tool))
            return fail(std::string(tool) + " is not installed (packages xvfb, xdotool)");
    }
    int fds[2];
    if (::pipe(fds) != 0)
        return fail(std::strerror(errno));
    // Xvfb picks a free display number itself and tells it once it accepts clients.
    spawn({"Xvfb", "-displayfd", "3", "-screen", "0", m_screenSize + "x24", "-nolisten", "tcp"}, fds[1]);
    ::close(fds[1]);
    const std::string number = readLine(fds[0], 15000);
    ::close(fds[0]);
    if (number.empty())
        return fail("Xvfb did not start");
    m_display = ":" + number;
    ::setenv("DISPLAY", m_display.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    return true;
}

bool DesktopSession::startTray()
{
    if (!has("trayer"))
        return fail("trayer is not installed (package trayer)");
    // As a desktop's panel does, it keeps its strip of the screen for itself: the window manager
    // places no window over it, and a window the program places must stay above it.
    spawn({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "32", "--SetDockType",
           "true", "--SetPartialStrut", "true"});
    // Ready once its window exists.
    if (run({"xdotool", "search", "--sync", "--class", "trayer"}, 15) != 0)
        return fail("trayer did not start");
    return true;
}

bool DesktopSession::startBus()
{
    if (!has("dbus-daemon"))
        return fail("dbus-daemon is not installed (package dbus)");
    int fds[2];
    if (::pipe(fds) != 0)
        return fail(std::strerror(errno));
    spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3"}, fds[1]);
    ::close(fds[1]);
    const std::string address = readLine(fds[0], 15000);
    ::close(fds[0]);
    if (address.empty())
        return fail("dbus-daemon did not start");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    return true;
}

bool DesktopSession::startWindowManager()
{
    if (!has("openbox"))
        return fail("openbox is not installed (package openbox)");
    spawn({"openbox", "--sm-disable"});
    // Ready once it manages the desktop: it then names the number of desktops on the root.
    for (int i = 0; i < 150; ++i) {
        if (run({"xdotool", "get_num_desktops"}, 5) == 0)
            return true;
        ::usleep(100000);
    }
    return fail("openbox did not start");
}

bool DesktopSession::startNotifications()
{
    if (!has("dunst"))
        return fail("dunst is not installed (package dunst)");
    m_notifications = spawn({"dunst"});
    return m_notifications > 0 || fail("dunst could not be started");
}

void DesktopSession::stopNotifications()
{
    if (m_notifications <= 0)
        return;
    ::kill(m_notifications, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100 && ::waitpid(m_notifications, &status, WNOHANG) == 0; ++i)
        ::usleep(50000);
    if (::waitpid(m_notifications, &status, WNOHANG) == 0) {
        ::kill(m_notifications, SIGKILL);
        ::waitpid(m_notifications, &status, 0);
    }
    for (auto it = m_children.begin(); it != m_children.end(); ++it) {
        if (*it == m_notifications) {
            m_children.erase(it);
            break;
        }
    }
    m_notifications = -1;
}
