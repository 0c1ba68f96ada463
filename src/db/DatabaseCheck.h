#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <thread>

namespace tallicor {

// The engine's quick check of the call database on a thread and a read-only connection of its
// own, so that a long log never holds up the program's one thread: finished comes on the thread
// that started it. A file found whole then gets the report indexes it lacks, on the same thread
// (schema::buildReportIndexes; indexesDone follows). Destroying the check stops it early and
// waits for its thread (a moment: the engine looks at the stop every few thousand steps).
class DatabaseCheck : public QObject
{
    Q_OBJECT
public:
    explicit DatabaseCheck(QObject* parent = nullptr);
    ~DatabaseCheck() override;

    // Starts the check of the file at path; once only.
    void start(const QString& path);
    bool isStarted() const { return m_thread.joinable(); }
    bool isFinished() const { return m_finished; }
    // The report indexes are there, or the file could not take them (skipped quietly: reports
    // then read the whole log, as before).
    bool indexesAreDone() const { return m_indexesDone; }

signals:
    // problem is empty when the file holds together; damaged says whether it is damaged.
    void finished(const QString& problem, bool damaged);
    void indexesDone();

private:
    std::shared_ptr<std::atomic<bool>> m_stop = std::make_shared<std::atomic<bool>>(false);
    std::thread m_thread;
    bool m_finished = false;
    bool m_indexesDone = false;
};

} // namespace tallicor
