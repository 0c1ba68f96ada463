#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// A desktop session of the test's own: a virtual display (Xvfb), a real XEmbed notification
// area (trayer) and a private D-Bus session bus, each started on request and stopped with the
// session. Plain POSIX, so that it can run before the toolkit's application object exists;
// DISPLAY and DBUS_SESSION_BUS_ADDRESS of this process point at what it started, so that the
// toolkit and every program started later use them.
class DesktopSession
{
public:
    DesktopSession() = default;
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    bool startDisplay();
    bool startTray();
    bool startBus();
    // A real window manager (openbox) on the display, ready once it has set up the desktop.
    bool startWindowManager();
    // A real notification daemon (dunst) on the session bus and the display. Whether it has
    // taken its name on the bus is for the test to see, with the toolkit's bus connection.
    bool startNotifications();
    // Ends the notification daemon again, and waits for it to be gone.
    void stopNotifications();

    // The virtual screen's size, before startDisplay: "1024x768" unless set.
    void setScreenSize(const std::string& size) { m_screenSize = size; }

    // Why the last start failed, in words for a skipped test.
    const std::string& problem() const { return m_problem; }
    const std::string& display() const { return m_display; }

    // Runs a program to its end within the time given; its exit code, or -1.
    static int run(const std::vector<std::string>& argv, int timeoutSeconds = 10);
    // True where the program is on the PATH.
    static bool has(const char* program);

private:
    static pid_t startChild(const std::vector<std::string>& argv, int outFd);
    pid_t spawn(const std::vector<std::string>& argv, int outFd = -1);
    bool fail(const std::string& problem);

    std::vector<pid_t> m_children;
    pid_t m_notifications = -1;
    std::string m_screenSize = "1024x768";
    std::string m_display;
    std::string m_problem;
};
