#include "reports/ReportWorker.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <sqlite3.h>

namespace tallicor::reports {

namespace {

// Steps of SQLite's machine between two looks at the cancel request: a look is one load of a
// flag, and a thousand steps take a few microseconds.
constexpr int kStepsBetweenLooks = 1000;

} // namespace

void RunControl::cancel()
{
    m_cancelled.store(true, std::memory_order_relaxed);
    // A statement still sorting the calls would not look at the flag until it returns a row.
    const QMutexLocker lock(&m_lock);
    if (m_handle)
        sqlite3_interrupt(m_handle);
}

int RunControl::stopIfCancelled(void* control)
{
    return static_cast<const RunControl*>(control)->cancelled() ? 1 : 0;
}

void RunControl::setConnection(sqlite3* handle)
{
    const QMutexLocker lock(&m_lock);
    // The connection may outlive this run's use of it: it must not look at a control by then.
    if (m_handle && m_handle != handle)
        sqlite3_progress_handler(m_handle, 0, nullptr, nullptr);
    m_handle = handle;
    // An interrupt reaches only the statements running when it comes; a cancel that came
    // before a statement started, or between two, stops that statement at its first steps.
    if (m_handle)
        sqlite3_progress_handler(m_handle, kStepsBetweenLooks, &RunControl::stopIfCancelled, this);
}

ReportWorker::ReportWorker()
    : m_context(new QObject)
{
    m_thread.setObjectName(QStringLiteral("report"));
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

ReportWorker::~ReportWorker()
{
    // Quitting from a task of its own lets every task posted before it run first.
    post([this] { m_thread.quit(); });
    m_thread.wait();
    delete m_context;
}

void ReportWorker::post(std::function<void()> task)
{
    QMetaObject::invokeMethod(m_context, std::move(task), Qt::QueuedConnection);
}

void postTo(QObject* receiver, std::function<void()> task)
{
    QMetaObject::invokeMethod(receiver, std::move(task), Qt::QueuedConnection);
}

} // namespace tallicor::reports
