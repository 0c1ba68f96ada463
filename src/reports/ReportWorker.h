#pragma once

#include <QMutex>
#include <QThread>
#include <atomic>
#include <functional>

struct sqlite3;

namespace tallicor::reports {

// What a report run shares between the thread doing the work and the window watching it: a
// request to stop, and how far the work has got. The worker looks at cancelled() between rows
// and pages; a query that SQLite is still sorting is interrupted through the connection.
class RunControl
{
public:
    void cancel();
    bool cancelled() const { return m_cancelled.load(std::memory_order_relaxed); }

    // How far the work has got, in steps of the whole (rows read, pages printed); total is 0
    // while it is not yet known.
    void setProgress(qint64 done, qint64 total)
    {
        m_done.store(done, std::memory_order_relaxed);
        m_total.store(total, std::memory_order_relaxed);
    }
    qint64 done() const { return m_done.load(std::memory_order_relaxed); }
    qint64 total() const { return m_total.load(std::memory_order_relaxed); }

    // The connection the worker reads through, while it has one open (null once it lets go of
    // it). Every statement on it stops soon after a cancel, whenever that came.
    void setConnection(sqlite3* handle);

    // Set by the worker once its part of the run is over and the end is on its way to the
    // window's thread.
    void setWorkDone() { m_workDone.store(true, std::memory_order_release); }
    bool workDone() const { return m_workDone.load(std::memory_order_acquire); }

private:
    static int stopIfCancelled(void* control);

    std::atomic<bool> m_cancelled{false};
    std::atomic<qint64> m_done{0};
    std::atomic<qint64> m_total{0};
    std::atomic<bool> m_workDone{false};
    QMutex m_lock;
    sqlite3* m_handle = nullptr;
};

// A thread of its own for a report: tasks posted to it run there one after the other, in the
// order they were posted. The destructor lets the tasks already posted finish, then stops the
// thread.
class ReportWorker
{
public:
    ReportWorker();
    ~ReportWorker();
    ReportWorker(const ReportWorker&) = delete;
    ReportWorker& operator=(const ReportWorker&) = delete;

    void post(std::function<void()> task);
    bool isCurrentThread() const { return QThread::currentThread() == &m_thread; }

private:
    QThread m_thread;
    QObject* m_context = nullptr;
};

// Runs a task on the thread of `receiver` (queued), unless that object is gone by then.
void postTo(QObject* receiver, std::function<void()> task);

} // namespace tallicor::reports
