/*
 * Adds to a SQLite call database the tables and the trigger that queue its calls for a central
 * log, takes them out again, and reads how the queue and the last delivery stand. join and leave
 * open a LocalFile for the length of the call and work in one write transaction between
 * beginWriting and endWriting, so the settings, the queue and the trigger appear or vanish
 * together. The number of calls queued or dropped is handed out once that transaction is
 * committed. readStatus changes nothing, and reports a database without the settings table as not
 * joined rather than as an error.
 */
#include "central/LocalQueue.h"

#include "central/PgLink.h"
#include "db/Database.h"
#include "db/SchemaNames.h"

#include <QAtomicInt>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

namespace tallicor::central {

namespace {

    // Qt finds connections by name in one list for the whole process; taking the number atomically
    // gives two LocalFile objects different names, even when two threads make them at once.
    QAtomicInt g_next;

    QString q(const QString& name)
    {
        return Database::quoteName(name);
    }

    // How many calls wait in the queue; false with error when it cannot be read.
    bool countQueue(QSqlQuery& query, qint64* waiting, QString* error)
    {
        if (!Database::run(query, QStringLiteral("SELECT count(*) FROM %1").arg(q(kQueueTable)), {}, error))
            return false;
        *waiting = query.next() ? query.value(0).toLongLong() : 0;
        return true;
    }

    // A change that reads first and writes after takes the write lock at once: a transaction
    // begun as a reader cannot become a writer once the sender has committed meanwhile, and
    // SQLite then refuses it without waiting.
    bool beginWriting(QSqlDatabase& db, QString* error)
    {
        QSqlQuery begin(db);
        if (begin.exec(QStringLiteral("BEGIN IMMEDIATE")))
            return true;
        *error = begin.lastError().text();
        return false;
    }

    // Commits what went well, else takes it all back; the error is the step's, or the commit's.
    bool endWriting(QSqlDatabase& db, bool ok, QString* error)
    {
        // The transaction was begun by a plain BEGIN IMMEDIATE, and Qt's SQLite driver commits by
        // executing COMMIT, so the two fit together. A commit that fails leaves the transaction
        // open, hence the rollback below for that case too.
        if (ok && db.commit())
            return true;
        if (ok)
            *error = db.lastError().text();
        db.rollback();
        return false;
    }

    bool hasTable(QSqlDatabase& db, const QString& name)
    {
        return !Database::fieldNames(db, name).isEmpty();
    }

} // namespace

// After a failure here the object still exists: isOpen() is false and error() holds the reason,
// which callers must check before they use db().
LocalFile::LocalFile(const QString& path, int busyTimeoutMs)
    : m_name(QStringLiteral("tallicor-central-%1").arg(g_next.fetchAndAddRelaxed(1)))
{
    const QFileInfo fi(path);
    // SQLite creates a missing file when it opens it, so a mistyped path has to be caught before
    // that.
    if (!fi.isFile()) {
        m_error = QStringLiteral("The call database \"%1\" was not found.").arg(path);
        return;
    }
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    m_db.setDatabaseName(fi.absoluteFilePath());
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs));
    if (!m_db.open()) {
        m_error = QStringLiteral("The call database \"%1\" cannot be opened: %2").arg(path, m_db.lastError().text());
        return;
    }
    QSqlQuery query(m_db);
    // As the program's own connections: a commit is on the disk before anything relies on it.
    query.exec(QStringLiteral("PRAGMA synchronous=FULL"));
}

LocalFile::~LocalFile()
{
    if (m_db.isValid())
        m_db.close();
    // Qt wants no QSqlDatabase object left that refers to a connection when it is removed, so the
    // member is emptied first. Queries a caller made on db() must be gone by then as well; in join
    // and leave they are declared after the LocalFile and so are destroyed before it.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}

bool join(const QString& path, const QString& conninfo, const QString& machine, qint64* queued, QString* error)
{
    const QString problem = PgLink::checkConninfo(conninfo);
    if (!problem.isEmpty()) {
        *error = problem;
        return false;
    }
    if (machine.trimmed().isEmpty()) {
        *error = QStringLiteral("The machine's name is empty; give one with --machine NAME.");
        return false;
    }
    LocalFile file(path);
    if (!file.isOpen()) {
        *error = file.error();
        return false;
    }
    QSqlDatabase& db = file.db();
    QSqlQuery query(db);
    if (!beginWriting(db, error))
        return false;
    // The queue stores the value of this key field, so the trigger and the filling of the queue
    // below must both use it.
    const QString key = Database::keyField(db, schema::table::OutBoundData);
    // Joining again finds both tables and the trigger in place and keeps the calls that wait. The
    // settings row is replaced as a whole: the delivered count starts again at 0, and the last
    // delivery and error are empty.
    bool ok = Database::run(query,
                  QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (\"ID\" INTEGER PRIMARY KEY, \"Connection\" TEXT, "
                                 "\"Machine\" TEXT, \"Last Delivery\" TEXT, \"Last Error\" TEXT, "
                                 "\"Last Error At\" TEXT, \"Delivered\" INTEGER DEFAULT 0)")
                      .arg(q(kSettingsTable)),
                  {}, error)
        && Database::run(query,
            QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (\"ID\" INTEGER PRIMARY KEY, \"Call\" INTEGER UNIQUE)")
                .arg(q(kQueueTable)),
            {}, error)
        && Database::run(query,
            QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 AFTER INSERT ON %4 BEGIN "
                           "INSERT OR IGNORE INTO %2 (\"Call\") VALUES (NEW.%3); END")
                .arg(q(kQueueTrigger), q(kQueueTable), q(key), q(schema::table::OutBoundData)),
            {}, error)
        && Database::run(query, QStringLiteral("DELETE FROM %1").arg(q(kSettingsTable)), {}, error)
        && Database::run(query,
            QStringLiteral("INSERT INTO %1 (\"Connection\", \"Machine\", \"Delivered\") VALUES (?, ?, 0)")
                .arg(q(kSettingsTable)),
            { conninfo, machine }, error);
    // "Call" is unique and the insert ignores duplicates, so only the growth of the queue tells
    // how many calls were added. With 10 calls logged and 3 of them waiting, before is 3, after is
    // 10 and queued becomes 7.
    qint64 before = 0;
    ok = ok && countQueue(query, &before, error)
        && Database::run(query,
            QStringLiteral("INSERT OR IGNORE INTO %1 (\"Call\") SELECT %2 FROM %3 ORDER BY %2")
                .arg(q(kQueueTable), q(key), q(schema::table::OutBoundData)),
            {}, error);
    qint64 after = 0;
    ok = ok && countQueue(query, &after, error);
    // countQueue leaves its SELECT standing on its one row; this releases it before the
    // transaction ends.
    query.finish();
    if (!endWriting(db, ok, error))
        return false;
    if (queued)
        *queued = after - before;
    return true;
}

bool leave(const QString& path, qint64* dropped, QString* error)
{
    LocalFile file(path);
    if (!file.isOpen()) {
        *error = file.error();
        return false;
    }
    QSqlDatabase& db = file.db();
    QSqlQuery query(db);
    if (!beginWriting(db, error))
        return false;
    qint64 waiting = 0;
    bool ok = true;
    // A file that never joined has no queue, and counting it would make leave fail; it passes with
    // 0 dropped instead.
    if (hasTable(db, kQueueTable))
        ok = countQueue(query, &waiting, error);
    // The trigger belongs to OutBoundData and would outlive the queue table. Left behind, it would
    // make inserting a call fail, since its INSERT would name a table that is gone.
    ok = ok && Database::run(query, QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(q(kQueueTrigger)), {}, error)
        && Database::run(query, QStringLiteral("DROP TABLE IF EXISTS %1").arg(q(kQueueTable)), {}, error)
        && Database::run(query, QStringLiteral("DROP TABLE IF EXISTS %1").arg(q(kSettingsTable)), {}, error);
    query.finish();
    if (!endWriting(db, ok, error))
        return false;
    if (dropped)
        *dropped = waiting;
    return true;
}

bool readStatus(QSqlDatabase& db, Status* status, QString* error)
{
    *status = Status();
    if (!hasTable(db, kSettingsTable))
        return true;
    QSqlQuery query(db);
    if (!Database::run(query,
            QStringLiteral("SELECT \"Connection\", \"Machine\", \"Last Delivery\", \"Last Error\", "
                           "\"Last Error At\", \"Delivered\" FROM %1 ORDER BY \"ID\" LIMIT 1")
                .arg(q(kSettingsTable)),
            {}, error))
        return false;
    // A settings table without a row also counts as not joined.
    if (!query.next())
        return true;
    status->joined = true;
    status->conninfo = query.value(0).toString();
    status->machine = query.value(1).toString();
    status->lastDelivery = query.value(2).toString();
    status->lastError = query.value(3).toString();
    status->lastErrorAt = query.value(4).toString();
    status->delivered = query.value(5).toLongLong();
    // The same query object is used again here, so the settings row has to be copied out before
    // this call.
    return countQueue(query, &status->waiting, error);
}

bool readStatus(const QString& path, Status* status, QString* error)
{
    LocalFile file(path);
    if (!file.isOpen()) {
        *error = file.error();
        return false;
    }
    return readStatus(file.db(), status, error);
}

} // namespace tallicor::central
