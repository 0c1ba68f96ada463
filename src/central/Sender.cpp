/*
 * Carries calls queued in the local call database to the tallicor.calls table on the central
 * server, in a thread of its own. SenderThread owns the QThread and a Worker, which calls
 * deliver() at the start, on timer ticks and on wake(), and reports through the owner's signals.
 * deliver() reads the queue's status, connects when needed and repeats sendBatch() until the queue
 * runs out, a step fails or the interrupt is set. A batch is committed on the server first and
 * crossed off locally second, so a break in between leads to a resend, which the insert's conflict
 * rule absorbs.
 */
#include "central/Sender.h"

#include "central/CentralLog.h"
#include "central/LocalQueue.h"
#include "db/Database.h"
#include "db/Money.h"
#include "db/SchemaNames.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>

namespace tallicor::central {

namespace {

    // The sender waits a little for the program's own writes; a busy file is simply tried again.
    constexpr int kLocalBusyMs = 1000;

    QString q(const QString& name)
    {
        return Database::quoteName(name);
    }

    QString now()
    {
        return QDateTime::currentDateTime().toString(Qt::ISODate);
    }

} // namespace

QString waitingText(qint64 waiting)
{
    if (waiting <= 0)
        return {};
    return waiting == 1 ? QStringLiteral("1 call waiting for the central log")
                        : QStringLiteral("%1 calls waiting for the central log").arg(waiting);
}

Sender::Sender(const QString& databasePath, PgLink::Limits limits)
    : m_path(databasePath)
    , m_limits(limits)
{
}

Sender::~Sender() = default;

// Call it in the thread that runs deliver(), since the link belongs to the thread that opened it.
// The next deliver() opens the file again, and the link when there is something to send.
void Sender::disconnect()
{
    m_link.close();
    m_file.reset();
}

Sender::Outcome Sender::deliver()
{
    Outcome outcome;
    if (!m_file || !m_file->isOpen()) {
        m_file = std::make_unique<LocalFile>(m_path, kLocalBusyMs);
        if (!m_file->isOpen()) {
            outcome.error = m_file->error();
            outcome.fault = Fault::Other;
            m_file.reset();
            return outcome;
        }
        m_key = Database::keyField(m_file->db(), schema::table::OutBoundData);
    }
    Status status;
    QString error;
    if (!readStatus(m_file->db(), &status, &error)) {
        outcome.error = QStringLiteral("The call database's queue for the central log cannot be read: %1").arg(error);
        outcome.fault = Fault::Other;
        return outcome;
    }
    outcome.waiting = status.waiting;
    // A database that has not joined gives ok with waiting possibly above zero; Worker::round()
    // allows for that before it tells of a recovery.
    if (!status.joined || status.waiting == 0) {
        outcome.ok = true;
        return outcome;
    }
    // A change of either drops the open link, so that the test below connects again with the
    // current string.
    if (status.conninfo != m_conninfo || status.machine != m_machine)
        m_link.close();
    m_conninfo = status.conninfo;
    m_machine = status.machine;
    if (!m_link.isOpen() && !m_link.open(m_conninfo, m_limits)) {
        outcome.fault = m_link.fault();
        outcome.error = describeFault(outcome.fault, m_link.error());
        if (!interrupted())
            record(outcome);
        return outcome;
    }
    bool more = true;
    // Ends when the queue runs out (more is false), a batch fails (error is set) or the interrupt
    // comes between batches (more stays true without an error); ok needs the first.
    while (more && !interrupted() && sendBatch(&outcome, &more)) { }
    outcome.ok = !more && outcome.error.isEmpty();
    // A round cut short by the end of the thread is no failure of the server's.
    if (!interrupted())
        record(outcome);
    return outcome;
}

bool Sender::sendBatch(Outcome* outcome, bool* more)
{
    QSqlDatabase& db = m_file->db();
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // The LEFT JOIN also returns entries whose call is gone; an inner join would hide them and
    // leave them in the queue.
    query.prepare(
        QStringLiteral("SELECT w.\"ID\", %3 FROM %1 w LEFT JOIN %4 c ON c.%2 = w.\"Call\" ORDER BY w.\"ID\" LIMIT ?")
            .arg(q(kQueueTable), q(m_key), callFieldList(QStringLiteral("c.")), q(schema::table::OutBoundData)));
    query.addBindValue(m_batch);
    if (!query.exec()) {
        outcome->fault = Fault::Other;
        outcome->error = QStringLiteral("The call database's queue for the central log cannot be read: %1")
                             .arg(query.lastError().text());
        return false;
    }
    QVariantList values;
    QList<qint64> done;
    int rows = 0;
    while (query.next()) {
        // Noted before the null test, so that entries with nothing to send are crossed off too.
        done.append(query.value(0).toLongLong());
        if (query.value(2).isNull())
            continue; // no such call in the log (or one without a start): nothing to send
        // Each row adds ten values in the order of the INSERT's columns: these seven, the amount,
        // the machine and the cost's text. Column 0 is the queue's own ID.
        for (int c = 1; c <= 7; ++c)
            values.append(query.value(c));
        const QVariant cost = query.value(8);
        // A cost stored as text travels unchanged in "LocalCallText" with a null amount; any other
        // cost leaves that column null.
        const bool text = cost.typeId() == QMetaType::QString;
        // Amounts go exact to 1/10,000, as the reports read them, without a binary tail.
        const std::optional<Money> amount = text || cost.isNull() ? std::nullopt : Money::fromStored(cost);
        values.append(amount ? QVariant(amount->toPlainText()) : QVariant());
        values.append(m_machine);
        values.append(text ? cost : QVariant());
        ++rows;
    }
    // Ends the local read before the wait for the server.
    query.finish();
    if (done.isEmpty()) {
        *more = false;
        return true;
    }
    if (rows > 0) {
        QStringList tuples;
        // Must equal the ten values appended per row: row 0 then takes $1 to $10 and row 1 $11 to
        // $20. PostgreSQL takes at most 65535 parameters a statement, so m_batch must not exceed
        // 6553.
        const int width = columns().size();
        for (int r = 0; r < rows; ++r) {
            QStringList marks;
            for (int c = 1; c <= width; ++c)
                marks.append(QStringLiteral("$%1").arg(r * width + c));
            tuples.append(QLatin1Char('(') + marks.join(QLatin1Char(',')) + QLatin1Char(')'));
        }
        // One statement is one transaction: its answer arriving means the server committed.
        const QString insert = QStringLiteral("INSERT INTO tallicor.calls (%1, machine, \"LocalCallText\") VALUES %2 "
                                              "ON CONFLICT (machine, %3) DO NOTHING")
                                   .arg(callFieldList(), tuples.join(QLatin1Char(',')), q(schema::field::Start));
        if (!m_link.exec(insert, values)) {
            outcome->fault = m_link.fault();
            outcome->error = describeFault(outcome->fault, m_link.error());
            return false;
        }
    }
    // When set, this can stop the round between the server's commit and the local removal, with
    // the queue still intact.
    if (m_afterCommit && !m_afterCommit()) {
        outcome->fault = Fault::Other;
        outcome->error = QStringLiteral("stopped after the server's commit");
        return false;
    }
    // Deletes by the IDs read above, so calls queued during the send stay for a later batch.
    bool removed = db.transaction();
    QSqlQuery remove(db);
    removed = removed && remove.prepare(QStringLiteral("DELETE FROM %1 WHERE \"ID\" = ?").arg(q(kQueueTable)));
    for (qint64 id : std::as_const(done)) {
        if (!removed)
            break;
        remove.addBindValue(id);
        removed = remove.exec();
    }
    // The status is written in the same commit: one sync of the file per batch.
    if (removed && rows > 0) {
        // Rolled back together with the deletes, so a batch that is sent twice is counted once.
        removed = remove.prepare(QStringLiteral("UPDATE %1 SET \"Last Delivery\" = ?, \"Delivered\" = "
                                                "coalesce(\"Delivered\", 0) + ?")
                                     .arg(q(kSettingsTable)));
        remove.addBindValue(now());
        remove.addBindValue(rows);
        removed = removed && remove.exec();
    }
    remove.finish();
    if (!removed || !db.commit()) {
        // Read before the rollback, which could replace the database's last error.
        const QString why = remove.lastError().text().isEmpty() ? db.lastError().text() : remove.lastError().text();
        db.rollback();
        // The server has the calls; sending them again next time adds nothing.
        outcome->fault = Fault::Other;
        outcome->error = QStringLiteral("The calls sent to the central log could not be crossed off the queue in the "
                                        "call database (%1); they are sent again later, which adds nothing twice.")
                             .arg(why);
        return false;
    }
    outcome->sent += rows;
    // Calls may have been queued since the status was read: with 3 counted and 5 taken, 3 - 5
    // would give -2.
    outcome->waiting = std::max<qint64>(0, outcome->waiting - done.size());
    *more = done.size() >= m_batch;
    if (!*more)
        outcome->waiting = 0;
    return true;
}

void Sender::record(const Outcome& outcome)
{
    // A success does not clear the last error; it stays with its time until another failure
    // replaces it.
    if (!m_file || outcome.error.isEmpty())
        return;
    QSqlQuery query(m_file->db());
    query.prepare(QStringLiteral("UPDATE %1 SET \"Last Error\" = ?, \"Last Error At\" = ?").arg(q(kSettingsTable)));
    query.addBindValue(outcome.error);
    query.addBindValue(now());
    query.exec(); // only for status: a busy file is written at the next failure
    query.finish();
}

class SenderThread::Worker : public QObject
{
public:
    Worker(SenderThread* owner, const QString& path, PgLink::Limits limits)
        : m_owner(owner)
        , m_path(path)
        , m_limits(limits)
    {
    }

    // Runs in the new thread, so the Sender, its connections and the timer belong there. It comes
    // before the event loop, so a wake() queued earlier finds m_sender set.
    void begin()
    {
        m_sender = std::make_unique<Sender>(m_path, m_limits);
        m_sender->setInterrupt(&m_owner->m_stopping);
        m_timer = new QTimer(this);
        m_timer->setInterval(kRetryMs);
        connect(m_timer, &QTimer::timeout, this, &Worker::round);
        m_timer->start();
        round();
    }

    void round()
    {
        if (m_owner->m_stopping.load())
            return;
        const Sender::Outcome outcome = m_sender->deliver();
        if (m_owner->m_stopping.load())
            return; // cut short on purpose: nothing to tell
        // m_lastWaiting starts at -1, so a first count of 0 is told too.
        if (outcome.waiting != m_lastWaiting) {
            m_lastWaiting = outcome.waiting;
            emit m_owner->waitingChanged(outcome.waiting);
        }
        if (!outcome.ok) {
            // A setting is told again when it is changed and still cannot be used; a server's
            // words vary from one try to the next, so those are told once a kind.
            const bool news = outcome.fault != m_toldFault
                || (outcome.fault == Fault::Setting && outcome.error != m_toldError);
            if (news) {
                m_toldFault = outcome.fault;
                m_toldError = outcome.error;
                emit m_owner->problem(outcome.error);
            }
        } else if (m_toldFault != Fault::None && outcome.waiting == 0) {
            m_toldFault = Fault::None;
            m_toldError.clear();
            emit m_owner->recovered();
        }
        emit m_owner->roundFinished(outcome.waiting, outcome.error);
    }

    ~Worker() override { m_sender.reset(); }

private:
    SenderThread* m_owner;
    QString m_path;
    PgLink::Limits m_limits;
    std::unique_ptr<Sender> m_sender;
    QTimer* m_timer = nullptr;
    qint64 m_lastWaiting = -1;
    Fault m_toldFault = Fault::None;
    QString m_toldError;
};

SenderThread::SenderThread(const QString& databasePath, PgLink::Limits limits, QObject* parent)
    : QObject(parent)
    , m_thread(new QThread)
    , m_worker(new Worker(this, databasePath, limits))
{
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::started, m_worker, &Worker::begin);
    // The deferred delete is carried out as the thread finishes, so the link is closed in the
    // thread that opened it.
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_thread, &QThread::finished, this, &SenderThread::stopped);
}

SenderThread::~SenderThread()
{
    stop();
    delete m_thread;
}

// Works for one run: the worker is deleted when the thread finishes, and m_stopping is not
// cleared.
void SenderThread::start()
{
    m_thread->start();
}

void SenderThread::stop()
{
    requestStop();
    if (m_thread->isRunning())
        m_thread->wait();
}

// Returns without waiting. The flag comes first because quit() takes effect only once the worker
// is back in its event loop, and the flag cuts short the round that keeps it away.
void SenderThread::requestStop()
{
    m_stopping.store(true);
    m_thread->quit();
}

// Queued, so the round runs in the worker's thread and never inside another round. Call it only
// while the worker exists, that is, before the thread has finished.
void SenderThread::wake()
{
    QMetaObject::invokeMethod(m_worker, &Worker::round, Qt::QueuedConnection);
}

} // namespace tallicor::central
