/*
 * Adds to an existing call database what later features need: the budget table, the indexes on the
 * call log and the tariff tables. There are two ways in. upgradeDatabase works through a Qt
 * connection, copies the file first and makes its changes in one transaction; buildReportIndexes
 * opens SQLite directly, adds only the report indexes one by one, and can be stopped. Both find
 * what is missing through missingGroups and create it with reportIndexStatement, so a run after
 * either one finds nothing left over. g_building is shared across threads and tells the rest of
 * the program when an index is being built.
 */
#include "db/SchemaUpgrade.h"

#include "db/Database.h"
#include "db/Schema.h"
#include "db/TariffStore.h"
#include "db/SchemaNames.h"
#include "db/RowReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStorageInfo>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <sqlite3.h>
#include <thread>

namespace tallicor::schema {

namespace {

    // error is written only on failure and must not be null; after a success it keeps what it
    // held.
    bool exec(QSqlQuery& q, const QString& sql, QString* error)
    {
        if (q.exec(sql))
            return true;
        *error = q.lastError().text();
        return false;
    }

    // "Modem Calls before upgrade.mdb" beside the file, numbered where one is already there.
    QString backupPath(const QString& path)
    {
        // completeBaseName keeps all up to the last dot, so "Modem Calls.mdb" gives "Modem Calls
        // before upgrade.mdb", and a second copy "Modem Calls before upgrade 2.mdb". A file
        // without a suffix gets no trailing dot.
        const QFileInfo fi(path);
        const QString suffix = fi.suffix().isEmpty() ? QString() : QLatin1Char('.') + fi.suffix();
        const QString base
            = fi.absolutePath() + QLatin1Char('/') + fi.completeBaseName() + QStringLiteral(" before upgrade");
        QString candidate = base + suffix;
        // VACUUM INTO fails on a file that already has content, so a free name has to be found,
        // and earlier copies stay.
        for (int n = 2; QFileInfo::exists(candidate); ++n)
            candidate = base + QStringLiteral(" %1").arg(n) + suffix;
        return candidate;
    }

    // The report indexes' group fields, each indexed with Start after it.
    const QLatin1String kReportGroups[] = {field::Name, field::TypeOfCall};

    // A count, not a flag, so that when two builds overlap the first to end does not hide the
    // other.
    std::atomic<int> g_building{0};

    // Left free beside an index, for the calls and the kept-calls file.
    constexpr qint64 kIndexRoomToSpare = 16 * 1000 * 1000;

    // One statement's rows through the C interface, its text parameters bound in order.
    class Statement
    {
    public:
        // A failed prepare or bind leaves m_ok false, and next() then gives no row. Callers
        // therefore see an error as an empty result.
        Statement(sqlite3* db, const QString& sql, const QStringList& texts = {})
        {
            m_ok = sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &m_statement, nullptr) == SQLITE_OK;
            for (int i = 0; m_ok && i < texts.size(); ++i) {
                const QByteArray t = texts.at(i).toUtf8();
                // SQLite counts parameters from 1. SQLITE_TRANSIENT makes it take its own copy, as
                // t is gone at the end of each pass.
                m_ok = sqlite3_bind_text(m_statement, i + 1, t.constData(), int(t.size()), SQLITE_TRANSIENT) == SQLITE_OK;
            }
        }
        // Finalizing a null statement, left by a failed prepare, does nothing. Copying is barred
        // because two owners would finalize the same statement.
        ~Statement() { sqlite3_finalize(m_statement); }
        Statement(const Statement&) = delete;
        Statement& operator=(const Statement&) = delete;
        bool next() { return m_ok && sqlite3_step(m_statement) == SQLITE_ROW; }
        QString text(int column) const
        {
            // The text is asked for before its size, since the first call may convert the value
            // and the size is that of the converted text. A NULL gives a null QString.
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
            return p ? QString::fromUtf8(p, sqlite3_column_bytes(m_statement, column)) : QString();
        }
        qint64 integer(int column) const { return sqlite3_column_int64(m_statement, column); }
        double real(int column) const { return sqlite3_column_double(m_statement, column); }
        // Ask this before text(), integer() or real(): a conversion may change the type SQLite
        // reports.
        bool isNull(int column) const { return sqlite3_column_type(m_statement, column) == SQLITE_NULL; }

    private:
        sqlite3_stmt* m_statement = nullptr;
        bool m_ok = false;
    };

    // For Name this gives "OutBoundData by Name and Start".
    QString reportIndexName(const QString& group)
    {
        return table::OutBoundData + QLatin1String(" by ") + group + QLatin1String(" and ") + field::Start;
    }

    // The table's name as the file spells it, or empty when there is none. sqlite_master holds
    // names as plain text, so the comparison must ignore case itself, as SQL does for table names.
    QString callLogTable(sqlite3* db)
    {
        Statement q(db, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE"),
                    {table::OutBoundData});
        return q.next() ? q.text(0) : QString();
    }

    // Groups come back in the order of kReportGroups. An index under another name counts when its
    // leading columns fit, and a file without a call log has nothing missing.
    QStringList missingGroups(sqlite3* db)
    {
        const QString log = callLogTable(db);
        QStringList missing;
        if (log.isEmpty())
            return missing;
        for (const QLatin1String group : kReportGroups) {
            if (!indexOn(db, log, {group, field::Start}).isEmpty())
                continue;
            // A name already taken by an index of someone else's is left to it.
            Statement taken(db, QStringLiteral("SELECT 1 FROM sqlite_master WHERE name = ?1 COLLATE NOCASE"),
                            {reportIndexName(group)});
            if (!taken.next())
                missing.append(group);
        }
        return missing;
    }

    // What the build asks while it runs: whether to stop, and how long a lock may be waited for.
    struct BuildControl
    {
        // Points at the caller's function, which must outlive the connection's use of it. The
        // function itself may be empty, which means never stop.
        const std::function<bool()>* stop = nullptr;
        int lockWaitMs = Database::kBusyTimeoutMs;
        bool stopped() const { return *stop && (*stop)(); }
    };

    // SQLite calls this while a lock is held elsewhere, with the number of earlier calls for the
    // same lock; 0 gives up with a busy error. With lockWaitMs at 50 it sleeps for tries 0 to 4
    // and gives up at 5. The short step lets a stop end the wait quickly.
    int waitForLock(void* control, int tries)
    {
        const auto* c = static_cast<const BuildControl*>(control);
        constexpr int kStepMs = 10;
        if (c->stopped() || tries * kStepMs >= c->lockWaitMs)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
        return 1;
    }

    // Room an index of the call log by group takes, twice over: its pages go into the write-ahead
    // log first, and from there into the file.
    qint64 roomFor(sqlite3* db, const QString& log, const QString& group)
    {
        // The highest rowid stands in for the row count because it is found without reading the
        // whole table. Deleted rows make it too high, which only asks for more room. An empty
        // table gives NULL, read as 0.
        const QString t = Database::quoteName(log);
        Statement rows(db, QStringLiteral("SELECT max(rowid) FROM %1").arg(t));
        const qint64 n = rows.next() ? rows.integer(0) : 0;
        // The last calls tell how long the group's texts are.
        Statement length(db, QStringLiteral("SELECT avg(length(CAST(g AS BLOB))) FROM (SELECT %1 AS g FROM %2 ORDER BY "
                                            "rowid DESC LIMIT 1000)")
                                 .arg(Database::quoteName(group), t));
        // The average is NULL when there are no rows or no texts among them, and then counts as 0
        // bytes.
        const double textBytes = length.next() && !length.isNull(0) ? length.real(0) : 0;
        // A cell holds the text, the start (8 bytes), the row's number and a few bytes of its
        // own; pages are left about a quarter empty.
        constexpr double kCellBytes = 24;
        // For 100000 rows and texts of 12 bytes: 2 * 100000 * (12 + 24) * 4 / 3 = 9600000 bytes.
        return qint64(2 * double(n) * (textBytes + kCellBytes) * 4 / 3);
    }

} // namespace

// The group comes first, so the calls of one name or type lie together in order of Start. There is
// no IF NOT EXISTS: running it twice fails, so callers check for the index first.
QString reportIndexStatement(const QString& group)
{
    return QStringLiteral("CREATE INDEX %1 ON %2 (%3, %4)")
        .arg(Database::quoteName(reportIndexName(group)), Database::quoteName(table::OutBoundData),
             Database::quoteName(group), Database::quoteName(field::Start));
}

QStringList reportIndexNames()
{
    QStringList all;
    for (const QLatin1String group : kReportGroups)
        all.append(reportIndexName(group));
    return all;
}

QStringList reportIndexStatements()
{
    QStringList all;
    for (const QLatin1String group : kReportGroups)
        all.append(reportIndexStatement(group));
    return all;
}

// Gives the first index, by name, whose leading columns are the given ones in that order,
// ascending and compared as BINARY; further columns may follow. The result is empty for a null db,
// no columns or a column the table lacks.
QString indexOn(sqlite3* db, const QString& table, const QStringList& columns)
{
    if (!db || columns.isEmpty())
        return {};
    // No collation named means SQLite's default, BINARY.
    const auto binary = [](const char* collation) {
        return !collation || qstricmp(collation, "BINARY") == 0;
    };
    const QByteArray tableName = table.toUtf8();
    for (const QString& c : columns) {
        const char* collation = nullptr;
        // A column declared with another collation is compared by that one, and a BINARY index
        // would not serve such comparisons.
        if (sqlite3_table_column_metadata(db, "main", tableName.constData(), c.toUtf8().constData(), nullptr,
                                          &collation, nullptr, nullptr, nullptr)
                != SQLITE_OK
            || !binary(collation))
            return {};
    }
    // A partial index leaves rows out, so it cannot answer for the whole table.
    Statement list(db, QStringLiteral("SELECT name FROM pragma_index_list(?1) WHERE partial = 0 ORDER BY name"), {table});
    while (list.next()) {
        const QString index = list.text(0);
        // xinfo also lists the rowid SQLite adds at the end of each entry; key = 1 keeps just the
        // columns indexed on.
        Statement info(db, QStringLiteral("SELECT name, desc, coll FROM pragma_index_xinfo(?1) WHERE key = 1 ORDER BY seqno"),
                       {index});
        int matched = 0;
        // Looking for (Name, Start), an index on (Name, Start, Finish) reaches 2 and fits, while
        // one on (Start, Name) stops at 0.
        while (matched < columns.size() && info.next()) {
            // An indexed expression has a NULL name and so never matches.
            if (info.isNull(0) || info.text(0).compare(columns.at(matched), Qt::CaseInsensitive) != 0
                || info.integer(1) != 0 || !binary(info.text(2).toUtf8().constData()))
                break;
            ++matched;
        }
        if (matched == columns.size())
            return index;
    }
    return {};
}

QStringList missingReportIndexes(sqlite3* db)
{
    return missingGroups(db);
}

// True only while a CREATE INDEX or the closing checkpoint of buildReportIndexes runs in this
// process, not between them.
bool buildingReportIndex()
{
    return g_building.load() > 0;
}

// Each index commits by itself, so a build that is stopped or skipped keeps those already
// finished, and the next run makes only the rest. Skipped can thus be returned after one index was
// added; why then holds the reason, if given.
IndexBuild buildReportIndexes(const QString& path, const std::function<bool()>& stop, QString* why)
{
    const auto skipped = [why](const QString& text) {
        if (why)
            *why = text;
        return IndexBuild::Skipped;
    };
    sqlite3* db = nullptr;
    // Never made here: a file that is not there is no call database to add to.
    const int opened = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // SQLite usually hands out a connection even when opening fails, to carry the error text, so
    // it is closed on every way out.
    const auto closing = qScopeGuard([&db] { sqlite3_close(db); });
    if (opened != SQLITE_OK)
        return skipped(QString::fromUtf8(sqlite3_errmsg(db)));
    BuildControl control{&stop};
    sqlite3_busy_handler(db, &waitForLock, &control);
    // Opening for writing falls back to reading when the file is write-protected, and still
    // succeeds, so it has to be asked.
    if (sqlite3_db_readonly(db, "main") == 1)
        return skipped(QStringLiteral("the file is read-only"));
    // The schema is read once before anything else: a file it cannot be read from is left alone.
    if (sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK)
        return skipped(QString::fromUtf8(sqlite3_errmsg(db)));
    const QStringList groups = missingGroups(db);
    if (groups.isEmpty())
        return IndexBuild::NoneMissing;
    const QString log = callLogTable(db);
    // Asked about every 1000 steps of SQLite's virtual machine; a 1 interrupts the running
    // statement, which lets a long CREATE INDEX be stopped midway.
    sqlite3_progress_handler(
        db, 1000, [](void* c) { return static_cast<const BuildControl*>(c)->stopped() ? 1 : 0; }, &control);
    IndexBuild outcome = IndexBuild::Built;
    for (const QString& group : groups) {
        if (control.stopped())
            return IndexBuild::Stopped;
        // Measured anew for each index, as the one before has used some of the room. When the free
        // space cannot be told, the build goes ahead.
        const QStorageInfo disk(QFileInfo(path).absolutePath());
        const qint64 need = roomFor(db, log, group) + kIndexRoomToSpare;
        if (disk.isValid() && disk.bytesAvailable() >= 0 && disk.bytesAvailable() < need) {
            outcome = skipped(QStringLiteral("the disk has %1 MB free, and the index needs about %2 MB")
                                  .arg(disk.bytesAvailable() / 1000000)
                                  .arg(need / 1000000));
            // Leaves the loop rather than the function, so that the log of an index already built
            // is still shortened below.
            break;
        }
        ++g_building;
        const int rc = sqlite3_exec(db, reportIndexStatement(group).toUtf8().constData(), nullptr, nullptr, nullptr);
        --g_building;
        // SQLite undoes the interrupted index whole; earlier ones stay.
        if (rc == SQLITE_INTERRUPT)
            return IndexBuild::Stopped;
        if (rc != SQLITE_OK) {
            outcome = skipped(QString::fromUtf8(sqlite3_errmsg(db)));
            break;
        }
    }
    sqlite3_progress_handler(db, 0, nullptr, nullptr);
    // The index went into the write-ahead log and, at its commit, on into the file; the log is
    // then made short again, unless a reader or a writer is at it (it is not waited for).
    control.lockWaitMs = Database::kRunningBusyTimeoutMs;
    ++g_building;
    // The result is not looked at: the indexes are committed by now, and a checkpoint that could
    // not finish only leaves the log longer.
    sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    --g_building;
    return outcome;
}

// Makes the table with its one row: no budget, no month warned about, and 0 percent.
// upgradeDatabase calls it inside its transaction, so a failed INSERT takes the table back too.
bool addBudgetTable(QSqlDatabase& db, QString* error)
{
    QSqlQuery q(db);
    const auto n = [](const QString& name) { return Database::quoteName(name); };
    return exec(q,
               QStringLiteral("CREATE TABLE %1 (%2 INTEGER PRIMARY KEY, %3 TEXT, %4 TEXT, %5 INTEGER)")
                   .arg(n(kBudgetTable), n(field::Id), n(field::MonthlyBudget), n(field::WarnedMonth),
                        n(field::WarnedPercent)),
               error)
        && exec(q, QStringLiteral("INSERT INTO %1 (%2) VALUES (0)").arg(n(kBudgetTable), n(field::WarnedPercent)), error);
}

QString startIndexStatement()
{
    return QStringLiteral("CREATE INDEX %1 ON %2 (%3)")
        .arg(Database::quoteName(table::OutBoundData + QLatin1String(" by ") + field::Start),
             Database::quoteName(table::OutBoundData), Database::quoteName(field::Start));
}

// Any index that begins with Start counts, whatever its name; the report indexes do not, as their
// group comes first. A query that fails reads as no index.
bool hasStartIndex(const QSqlDatabase& db)
{
    const QString table = Database::resolveTable(db, table::OutBoundData);
    if (table.isEmpty())
        return false;
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT ii.name FROM pragma_index_list(?) AS il, pragma_index_info(il.name) AS ii "
                             "WHERE ii.seqno = 0"));
    q.addBindValue(table);
    if (!q.exec())
        return false;
    while (q.next()) {
        if (q.value(0).toString().compare(field::Start, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Returns true with nothing added and no backup when the file is already up to date. After a
// failure added is empty, but backup still names the copy if one was made. result and error must
// not be null.
bool upgradeDatabase(const QString& path, Upgrade* result, QString* error)
{
    *result = Upgrade();
    const QFileInfo fi(path);
    if (!fi.isFile()) {
        *error = QStringLiteral("\"%1\" does not exist.").arg(QDir::toNativeSeparators(path));
        return false;
    }
    // The full check, every page included, runs before the copy, so a damaged file is refused
    // untouched.
    const QString problem = checkDatabase(fi.absoluteFilePath());
    if (!problem.isEmpty()) {
        *error = problem;
        return false;
    }
    // A name of its own for each run, since Qt replaces a connection that is added again under the
    // same name.
    const QString connection = QStringLiteral("tallicor-upgrade-") + QUuid::createUuid().toString(QUuid::Id128);
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(fi.absoluteFilePath());
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(Database::kBusyTimeoutMs));
        QSqlQuery q(db);
        const auto fail = [&](const QString& why) {
            *error = why;
            ok = false;
        };
        if (!db.open()) {
            fail(db.lastError().text());
        } else {
            QString why;
            const bool needBudget = Database::resolveTable(db, kBudgetTable).isEmpty();
            const bool needIndex = !hasStartIndex(db) || !missingReportIndexes(sqliteHandle(db)).isEmpty();
            const bool needTariffs = !tariffs::missingTables(db).isEmpty();
            if (needBudget || needIndex || needTariffs) {
                // A whole copy first; a call logged meanwhile is in the file, which is never rolled back.
                const QString backup = backupPath(fi.absoluteFilePath());
                QSqlQuery copy(db);
                // Copies one consistent state, including calls still in the write-ahead log, which
                // a plain file copy could miss. SQLite refuses VACUUM inside a transaction, so it
                // comes before BEGIN.
                copy.prepare(QStringLiteral("VACUUM INTO ?"));
                copy.addBindValue(backup);
                if (!copy.exec()) {
                    fail(QStringLiteral("no copy could be made beside it (%1), so nothing was changed")
                             .arg(copy.lastError().text()));
                } else {
                    result->backup = backup;
                    // IMMEDIATE takes the write lock now rather than at the first change, so what
                    // the checks below find still holds at COMMIT.
                    if (!exec(q, QStringLiteral("BEGIN IMMEDIATE"), &why))
                        fail(why);
                    // Looked at again under the write lock: another upgrade may have run meanwhile.
                    if (ok && Database::resolveTable(db, kBudgetTable).isEmpty()) {
                        if (addBudgetTable(db, &why))
                            result->added.append(QStringLiteral("the table \"%1\" (the monthly budget)").arg(kBudgetTable));
                        else
                            fail(why);
                    }
                    if (ok && !hasStartIndex(db)) {
                        if (exec(q, startIndexStatement(), &why))
                            result->added.append(
                                QStringLiteral("an index on %1.%2").arg(table::OutBoundData, field::Start));
                        else
                            fail(why);
                    }
                    for (const QString& group : ok ? missingReportIndexes(sqliteHandle(db)) : QStringList()) {
                        if (exec(q, reportIndexStatement(group), &why))
                            result->added.append(
                                QStringLiteral("an index on %1 (%2, %3)").arg(table::OutBoundData, group, field::Start));
                        else
                            fail(why);
                        if (!ok)
                            break;
                    }
                    // Read before the statements run, as afterwards no table would be missing and
                    // the report could not name them.
                    const QStringList missing = ok ? tariffs::missingTables(db) : QStringList();
                    if (ok && !missing.isEmpty()) {
                        for (const QString& sql : tariffs::createStatements()) {
                            if (ok && !exec(q, sql, &why))
                                fail(why);
                        }
                        if (ok)
                            result->added.append(QStringLiteral("the tariff tables (%1)")
                                                     .arg(QStringLiteral("\"%1\"").arg(missing.join(QStringLiteral("\", \"")))));
                    }
                    if (ok && !exec(q, QStringLiteral("COMMIT"), &why))
                        fail(why);
                    // Also reached when BEGIN itself failed; there is then nothing to roll back,
                    // and the error this gives is ignored.
                    if (!ok)
                        q.exec(QStringLiteral("ROLLBACK"));
                }
            }
        }
        // Open statements would keep the connection from closing, so the query is released first.
        q.finish();
        db.close();
    }
    // Outside the block on purpose: Qt wants the database object and its queries gone before the
    // connection is removed.
    QSqlDatabase::removeDatabase(connection);
    // The rollback undid whatever had been listed.
    if (!ok)
        result->added.clear();
    return ok;
}

QString upgradeHint(const QString& path)
{
    return QStringLiteral("To set a monthly budget, upgrade the call database: tallicor-mkdb --upgrade \"%1\"")
        .arg(QDir::toNativeSeparators(path));
}

} // namespace tallicor::schema
