#include "db/DatabaseCheck.h"

#include "db/Schema.h"
#include "db/SchemaUpgrade.h"

namespace tallicor {

DatabaseCheck::DatabaseCheck(QObject* parent)
    : QObject(parent)
{
}

DatabaseCheck::~DatabaseCheck()
{
    m_stop->store(true);
    if (m_thread.joinable())
        m_thread.join();
}

void DatabaseCheck::start(const QString& path)
{
    if (m_thread.joinable())
        return;
    auto stop = m_stop;
    m_thread = std::thread([this, stop, path] {
        bool damaged = false;
        bool stopped = false;
        const QString problem = schema::quickCheck(path, &damaged, stop.get(), &stopped);
        if (stopped)
            return;
        // Posted to this object's own thread: the destructor joins this thread first, so the
        // object is there while the call is posted, and a posted call is dropped with it.
        QMetaObject::invokeMethod(
            this,
            [this, problem, damaged] {
                m_finished = true;
                emit finished(problem, damaged);
            },
            Qt::QueuedConnection);
        // A damaged file is the check's to tell; nothing is added to it.
        if (!problem.isEmpty())
            return;
        if (schema::buildReportIndexes(path, [stop] { return stop->load(); }) == schema::IndexBuild::Stopped)
            return;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_indexesDone = true;
                emit indexesDone();
            },
            Qt::QueuedConnection);
    });
}

} // namespace tallicor
