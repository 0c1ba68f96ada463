#pragma once

#include "central/PgLink.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class QThread;
class QTimer;

namespace tallicor::central {

class LocalFile;

// Sends the calls waiting in a call database's queue to the central log, oldest first, in
// batches: each batch is one transaction on the server (INSERT ... ON CONFLICT (machine,
// "Start") DO NOTHING), and its calls leave the queue only after the server's commit. A run
// ended between the two leaves them queued, and sending them again adds no second row.
// Uses connections of its own, made in the thread that calls it.
class Sender
{
public:
    struct Outcome
    {
        bool ok = false; // everything that waited was sent (or nothing waited)
        qint64 sent = 0; // calls sent in this round
        qint64 waiting = 0; // calls still waiting after it
        Fault fault = Fault::None;
        QString error; // why it stopped, in the user's words; empty when ok
    };

    explicit Sender(const QString& databasePath, PgLink::Limits limits = PgLink::Limits());
    ~Sender();

    // One round: sends batches until the queue is empty or a step fails, and records the
    // outcome in the database for status. A file that has not joined sends nothing.
    Outcome deliver();
    // Calls per server transaction.
    void setBatchSize(int calls) { m_batch = calls; }
    // Called after each batch is committed on the server and before its calls leave the local
    // queue; a false answer stops the round right there, as a crash at that instant would.
    void setAfterCommit(std::function<bool()> hook) { m_afterCommit = std::move(hook); }
    // Lets go of both connections (a server that went away, the end of the sender's thread).
    void disconnect();
    // Once the flag is set, a wait for the server ends within a tenth of a second and the round
    // stops there, the calls still queued; nothing is recorded as a failure.
    void setInterrupt(const std::atomic<bool>* flag)
    {
        m_interrupt = flag;
        m_link.setInterrupt(flag);
    }

private:
    bool sendBatch(Outcome* outcome, bool* more);
    void record(const Outcome& outcome);
    bool interrupted() const { return m_interrupt && m_interrupt->load(std::memory_order_relaxed); }

    QString m_path;
    PgLink::Limits m_limits;
    int m_batch = 200;
    std::function<bool()> m_afterCommit;
    const std::atomic<bool>* m_interrupt = nullptr;
    std::unique_ptr<LocalFile> m_file;
    PgLink m_link;
    QString m_conninfo;
    QString m_machine;
    QString m_key;
};

// Runs a Sender on a thread of its own: a round after every wake() (a call was logged) and
// every few seconds while calls wait or the server failed, so delivery resumes within
// seconds of the server's return. Tells the window of each new problem once, not at every
// retry, and when the calls are all delivered.
class SenderThread : public QObject
{
    Q_OBJECT
public:
    static constexpr int kRetryMs = 2000;

    explicit SenderThread(
        const QString& databasePath, PgLink::Limits limits = PgLink::Limits(), QObject* parent = nullptr);
    ~SenderThread() override;

    void start();
    // Ends the thread, cutting short a wait for the server, and waits for it: at most the
    // connect limit while a connection is being made, else a tenth of a second.
    void stop();
    // The same without waiting: stopped() follows once the thread has ended. For a window's
    // thread, which must not wait on a server that is away.
    void requestStop();
    // A call was logged: send soon.
    void wake();

signals:
    // Calls waiting after a round (0 once all are delivered).
    void waitingChanged(qint64 waiting);
    // A problem the user has not been told of yet; told once while it lasts.
    void problem(const QString& message);
    // The problem told before is over: the calls were delivered.
    void recovered();
    // After every round: the calls still waiting and why the round stopped (empty when it
    // did not), for a status line.
    void roundFinished(qint64 waiting, const QString& error);
    // The thread has ended.
    void stopped();

private:
    class Worker;
    QThread* m_thread = nullptr;
    Worker* m_worker = nullptr;
    std::atomic<bool> m_stopping{false};
};

// "3 calls waiting for the central log"; empty for none.
QString waitingText(qint64 waiting);

} // namespace tallicor::central
