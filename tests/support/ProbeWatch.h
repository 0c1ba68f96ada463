#pragma once

#include <QFile>
#include <QList>
#include <QString>
#include <atomic>
#include <chrono>
#include <mutex>
#include <poll.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

// On the simulated line the probe library reads the line's state file at every probe: the times
// it is opened are the times the program probed the line.
class ProbeWatch
{
public:
    explicit ProbeWatch(const QString& folder)
    {
        m_fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (m_fd >= 0 && inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_OPEN) >= 0)
            m_thread = std::thread([this] { run(); });
    }
    ~ProbeWatch()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // The opens seen since the watch began, in seconds from then.
    QList<double> times() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_times;
    }

private:
    void run()
    {
        const auto begin = std::chrono::steady_clock::now();
        alignas(inotify_event) char buffer[4096];
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
            for (ssize_t i = 0; i < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + i);
                if (e->len > 0 && qstrcmp(e->name, "PellwickMon.line") == 0) {
                    std::lock_guard<std::mutex> hold(m_mutex);
                    m_times.append(at);
                }
                i += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
    }

    int m_fd = -1;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    QList<double> m_times;
};

