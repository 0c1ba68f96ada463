#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

namespace tallicor {

// Connections to call database files. Every data source over the same file in this process
// shares one connection, so they never lock each other out; other processes share the file
// through SQLite's write-ahead log and a busy timeout.
class Database
{
public:
    // How long a statement waits for another process's write before it fails.
    static constexpr int kBusyTimeoutMs = 5000;

    // The shared connection to the file at an absolute path, opened on first use. Each
    // successful acquire is matched by one release. Returns an invalid database and sets error
    // when the file is missing or cannot be opened; no file is ever created.
    static QSqlDatabase acquire(const QString& absolutePath, QString* error);
    static void release(const QString& absolutePath);

    // The columns of a table in their stored order; empty when there is no such table.
    static QStringList fieldNames(const QSqlDatabase& db, const QString& table);
    // The key column of a table: its integer primary key, else "rowid".
    static QString keyField(const QSqlDatabase& db, const QString& table);
    // The stored spelling of a table named without regard to case; empty when there is none.
    static QString resolveTable(const QSqlDatabase& db, const QString& name);
    // A table or field name quoted for SQL text.
    static QString quoteName(const QString& name);
};

} // namespace tallicor
