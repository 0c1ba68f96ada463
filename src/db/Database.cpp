/*
 * Keeps one SQLite connection per database file and counts its users: acquire opens the file or
 * joins the open connection, and release closes it with the last user. The counts are keyed by the
 * path string as given, so both calls need the same spelling. writeRefusal answers from the
 * reasons recorded by refuseWrites and then from the files' permissions; it reports and blocks
 * nothing itself, so a writer must ask first. The other functions keep no state: they look up
 * tables and columns, prepare and run SQL, and narrow file modes.
 */
#include "db/Database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace tallicor {

namespace {

struct Shared
{
    QString connection;
    int users = 0;
};

// Built on the first call, so it does not depend on the order of static initialisation. Nothing
// here takes a lock, so calls must come from one thread at a time.
QHash<QString, Shared>& registry()
{
    static QHash<QString, Shared> r;
    return r;
}

// Counts up without reuse, so a closed connection's name is not given to a later one.
int g_nextConnection = 0;

QHash<QString, QString>& refusals()
{
    static QHash<QString, QString> r;
    return r;
}
int g_busyTimeoutMs = Database::kBusyTimeoutMs;

void applyBusyTimeout(const QSqlDatabase& db)
{
    QSqlQuery(db).exec(QStringLiteral("PRAGMA busy_timeout=%1").arg(g_busyTimeoutMs));
}

} // namespace

QSqlDatabase Database::acquire(const QString& absolutePath, QString* error)
{
    auto& r = registry();
    auto it = r.find(absolutePath);
    if (it != r.end()) {
        // The false keeps Qt from opening the connection by itself, so isOpen() tells its real
        // state.
        QSqlDatabase db = QSqlDatabase::database(it->connection, false);
        if (db.isOpen()) {
            ++it->users;
            return db;
        }
    }
    const QFileInfo fi(absolutePath);
    // SQLite would create a missing file on opening; this test stops that.
    if (!fi.exists() || !fi.isFile()) {
        *error = QStringLiteral("The file \"%1\" was not found.").arg(absolutePath);
        return {};
    }
    // Before the engine makes its -wal and -shm, which take the database's mode: a file left
    // readable by others by an earlier version is made private here.
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        makePrivate(absolutePath + suffix);
    const QString name = QStringLiteral("tallicor-%1").arg(++g_nextConnection);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(absolutePath);
    // Connect options are read while the connection opens, so they must be set before open().
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
    if (!db.open()) {
        *error = db.lastError().text();
        // The handle is let go first: Qt expects no copy of a connection to be alive when it is
        // removed.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        return {};
    }
    {
        QSqlQuery q(db);
        // A database made elsewhere may still use a rollback journal; readers then block writers.
        q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        // FULL syncs the log at every commit: a call whose write has returned survives a power
        // cut. NORMAL would only keep the database whole, and could lose the last calls logged.
        q.exec(QStringLiteral("PRAGMA synchronous=FULL"));
        // Opening waits as start-up does; then the connection waits as the program does.
        applyBusyTimeout(db);
    }
    r.insert(absolutePath, Shared{name, 1});
    return db;
}

void Database::refuseWrites(const QString& absolutePath, const QString& reason)
{
    // A later reason for the same path replaces the earlier one.
    refusals().insert(absolutePath, reason);
}

void Database::setBusyTimeout(int ms)
{
    // Kept for the connections acquire opens later; the loop then brings the open ones into line.
    g_busyTimeoutMs = ms;
    for (const Shared& shared : std::as_const(registry()))
        applyBusyTimeout(QSqlDatabase::database(shared.connection, false));
}

void Database::release(const QString& absolutePath)
{
    auto& r = registry();
    auto it = r.find(absolutePath);
    if (it == r.end())
        return;
    // With two users the first release leaves a count of 1 and returns; the second reaches 0 and
    // closes the file.
    if (--it->users > 0)
        return;
    // Copied before the erase, which destroys the entry it is read from.
    const QString name = it->connection;
    r.erase(it);
    {
        // The block ends this handle's life before removeDatabase below; callers should have
        // dropped their own copies and queries by then too.
        QSqlDatabase db = QSqlDatabase::database(name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

QString Database::writeRefusal(const QString& absolutePath)
{
    // A recorded refusal wins over whatever the file permissions say.
    if (const auto it = refusals().constFind(absolutePath); it != refusals().constEnd())
        return *it;
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        const QString file = absolutePath + suffix;
        const QByteArray name = QFile::encodeName(file);
        // access() also says no for a file the system keeps from any change (chattr +i).
        if (::access(name.constData(), F_OK) == 0 && ::access(name.constData(), W_OK) != 0) {
            // Read straight after access(), before another call can change errno.
            const QString reason = QString::fromLocal8Bit(std::strerror(errno));
            if (suffix.isEmpty())
                return QStringLiteral("the call database file is read-only (%1).").arg(reason);
            return QStringLiteral("the file \"%1\", which the database engine keeps beside the call database, can "
                                  "no longer be written (%2). Check the file's permissions and attributes (lsattr).")
                .arg(QDir::toNativeSeparators(file), reason);
        }
    }
    return {};
}

QStringList Database::fieldNames(const QSqlDatabase& db, const QString& table)
{
    QStringList names;
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT name FROM pragma_table_info(?) ORDER BY cid"));
    q.addBindValue(table);
    if (q.exec()) {
        while (q.next())
            names.append(q.value(0).toString());
    }
    return names;
}

QString Database::keyField(const QSqlDatabase& db, const QString& table)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT name, type FROM pragma_table_info(?) WHERE pk > 0"));
    q.addBindValue(table);
    QString key;
    int count = 0;
    if (q.exec()) {
        while (q.next()) {
            ++count;
            if (q.value(1).toString().compare(QStringLiteral("INTEGER"), Qt::CaseInsensitive) == 0)
                key = q.value(0).toString();
        }
    }
    // SQLite makes a column an alias of the row id when it is the sole primary key column and its
    // type is exactly INTEGER. A key of two columns (count 2), or one typed TEXT or INT, therefore
    // falls back to "rowid".
    return count == 1 && !key.isEmpty() ? key : QStringLiteral("rowid");
}

QString Database::resolveTable(const QSqlDatabase& db, const QString& name)
{
    QSqlQuery q(db);
    // NOCASE folds the letters A to Z and no others, so accented letters must match exactly.
    q.prepare(QStringLiteral("SELECT name FROM sqlite_master WHERE type IN ('table', 'view') AND name = ? COLLATE NOCASE"));
    q.addBindValue(name);
    if (q.exec() && q.next())
        return q.value(0).toString();
    return {};
}

bool Database::run(QSqlQuery& query, const QString& sql, const QVariantList& values, QString* error)
{
    if (!query.prepare(sql)) {
        *error = query.lastError().text();
        return false;
    }
    // Binding is by position, so values must follow the order of the parameters in sql. On success
    // the query stands before its first row.
    for (const QVariant& v : values)
        query.addBindValue(v);
    if (!query.exec()) {
        *error = query.lastError().text();
        return false;
    }
    return true;
}

QString Database::quoteName(const QString& name)
{
    QString quoted = name;
    // An inner quote is doubled, so a"b becomes "a""b" and cannot end the name early.
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

unsigned Database::privateModeBeside(const QString& databasePath)
{
    struct stat st{};
    if (databasePath.isEmpty() || ::stat(QFile::encodeName(databasePath).constData(), &st) != 0)
        return kPrivateFileMode;
    // A database with mode 0644 gives 0600, and one with 0400 gives 0400.
    return unsigned(st.st_mode) & kPrivateFileMode;
}

bool Database::makePrivate(const QString& path, QString* error)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st{};
    // lstat looks at a link itself; chmod would follow it and change the target.
    if (::lstat(name.constData(), &st) != 0 || S_ISLNK(st.st_mode) || st.st_uid != ::geteuid())
        return true;
    if ((st.st_mode & 077) == 0)
        return true;
    // The mask keeps the owner's bits as they are: 0644 becomes 0600 and 0755 becomes 0700.
    if (::chmod(name.constData(), st.st_mode & 0700) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace tallicor
