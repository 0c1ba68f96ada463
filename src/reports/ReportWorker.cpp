#include "reports/ReportWorker.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <sqlite3.h>

namespace tallicor::reports {

void RunControl::cancel()
{
    m_cancelled.store(true, std::memory_order_relaxed);
    // A statement still sorting the calls would not look at the flag until it returns a row.
    const QMutexLocker lock(&m_lock);
    if (m_handle)
        sqlite3_interrupt(m_handle);
}

void RunControl::setConnection(sqlite3* handle)
{
    const QMutexLocker lock(&m_lock);
    m_handle = handle;
    if (m_handle && cancelled())
        sqlite3_interrupt(m_handle);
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
