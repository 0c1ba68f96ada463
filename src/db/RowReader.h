#pragma once

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <sqlite3.h>

#include <string_view>

// Reading the call log straight through SQLite's own interface (the library Qt's driver uses),
// for the readers that go through many rows: the reports and the statistics.
namespace tallicor {

// The SQLite connection under a connection of Qt's SQL module; null for any other driver.
sqlite3* sqliteHandle(const QSqlDatabase& db);

// A value bound as the SQL module binds it, so that a statement finds what a query of the
// module would: a boolean as 1 or 0, whole numbers as 64-bit, a byte array as a blob, anything
// else as its text. The SQLite result code.
int bindValue(sqlite3_stmt* statement, int index, const QVariant& value);
// A column as the SQL module reads it: a whole number as a 64-bit one, a real as a double, a
// text as a string, a blob as bytes, NULL as a null string.
QVariant columnValue(sqlite3_stmt* statement, int column);

// One forward-only pass over the rows of a statement. Nothing is cached or copied on the way:
// a text is handed out as the bytes SQLite holds, valid until the next row.
class RowReader
{
public:
    RowReader() = default;
    ~RowReader();
    RowReader(const RowReader&) = delete;
    RowReader& operator=(const RowReader&) = delete;

    // A connection of the reader's own to the file at path, read-only, closed with the reader;
    // it waits up to busyTimeoutMs for another program's write. Any number of readers may read
    // one file side by side, each on its own thread.
    bool openReadOnly(const QString& path, int busyTimeoutMs);
    // Reads over a connection someone else keeps open (the reader never closes it).
    void useConnection(sqlite3* connection);
    sqlite3* connection() const { return m_connection; }

    // Prepares sql and binds values to its parameters in order; the reader then stands before
    // the first row. False on a failure (errorText() says why).
    bool prepare(const QString& sql, const QVariantList& values = {});
    bool prepare(const QByteArray& utf8, const QVariantList& values = {});
    // The next row; false at the end of the rows and on a failure.
    bool next();
    // Lets go of the statement, and with it what SQLite holds for it.
    void finish();

    int type(int column) const { return sqlite3_column_type(m_statement, column); }
    double real(int column) const { return sqlite3_column_double(m_statement, column); }
    qint64 integer(int column) const { return sqlite3_column_int64(m_statement, column); }
    std::string_view text(int column) const
    {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
        return p ? std::string_view(p, size_t(sqlite3_column_bytes(m_statement, column))) : std::string_view();
    }
    std::string_view blob(int column) const
    {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(m_statement, column));
        return p ? std::string_view(p, size_t(sqlite3_column_bytes(m_statement, column))) : std::string_view();
    }
    QVariant value(int column) const { return columnValue(m_statement, column); }

    bool failed() const { return m_code != SQLITE_OK; }
    // SQLite's result code of the failure (SQLITE_OK while none).
    int errorCode() const { return m_code; }
    // The engine's words for the failure ("database is locked").
    QString engineMessage() const { return m_message; }
    // The same followed by the step that failed, as the SQL module words its errors ("database
    // is locked Unable to fetch row"), so that every engine error the program passes on reads
    // alike.
    QString errorText() const;

private:
    void fail(int code, const char* step);

    sqlite3* m_connection = nullptr;
    bool m_ownsConnection = false;
    sqlite3_stmt* m_statement = nullptr;
    int m_code = SQLITE_OK;
    QString m_message;
    const char* m_step = "";
};

} // namespace tallicor
