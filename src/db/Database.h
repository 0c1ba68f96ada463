#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace tallicor {

// Connections to call database files. Every data source over the same file in this process
// shares one connection, so they never lock each other out; other processes share the file
// through SQLite's write-ahead log and a busy timeout.
class Database
{
public:
    // How long a statement waits for another process's write before it fails, at first.
    static constexpr int kBusyTimeoutMs = 5000;
    // How long the running program waits instead: its tick and its windows must never be held
    // up by another program's lock, so a write that meets one fails soon and is tried again
    // later.
    static constexpr int kRunningBusyTimeoutMs = 50;
    // Sets how long every connection, open or still to be opened, waits for a lock.
    static void setBusyTimeout(int ms);

    // The shared connection to the file at an absolute path, opened on first use. Each
    // successful acquire is matched by one release. Returns an invalid database and sets error
    // when the file is missing or cannot be opened; no file is ever created.
    static QSqlDatabase acquire(const QString& absolutePath, QString* error);
    static void release(const QString& absolutePath);

    // Why nothing may be written into the database at an absolute path, told for the user; empty
    // when a write may start. Either the program refuses (refuseWrites), or one of the database
    // file and the engine's files beside it (-wal, -shm) exists but cannot be written: the engine
    // maps its -shm file, and a write into a mapping the system refuses kills the program.
    static QString writeRefusal(const QString& absolutePath);
    // From now on nothing is written into the database at an absolute path (found damaged).
    static void refuseWrites(const QString& absolutePath, const QString& reason);

    // The columns of a table in their stored order; empty when there is no such table.
    static QStringList fieldNames(const QSqlDatabase& db, const QString& table);
    // The key column of a table: its integer primary key, else "rowid".
    static QString keyField(const QSqlDatabase& db, const QString& table);
    // The stored spelling of a table named without regard to case; empty when there is none.
    static QString resolveTable(const QSqlDatabase& db, const QString& name);
    // A table or field name quoted for SQL text.
    static QString quoteName(const QString& name);
    // Prepares sql on query, binds values to its parameters in order and runs it; false with the
    // engine's words in error.
    static bool run(QSqlQuery& query, const QString& sql, const QVariantList& values, QString* error);

    // The call log is the user's alone: the database and every file beside it are read and
    // written by their owner only, whatever the umask, and a mode the user made stricter
    // still is kept. The engine gives its -wal and -shm the database's own mode.
    static constexpr unsigned kPrivateFileMode = 0600;
    static constexpr unsigned kPrivateFolderMode = 0700;
    // The mode for a new file beside the database at a path: the private mode, less what the
    // database's own mode withholds.
    static unsigned privateModeBeside(const QString& databasePath);
    // Takes every access of group and others from a file or folder of this user's (a symlink
    // is left alone); false with the system's reason when a change was needed and failed. A
    // file that is not there, or is another user's, is no failure and is left as it is.
    static bool makePrivate(const QString& path, QString* error = nullptr);
};

} // namespace tallicor
