/*
 * Runs SQL straight on SQLite handles and turns values to and from QVariant. A reader first gets a
 * connection, its own or a borrowed one, then prepare() compiles and binds, and next() steps until
 * it returns false. The end of the rows and a failure both return false, so the caller tells them
 * apart by the stored result code. Whichever way a pass ends, the statement is finalized.
 */
#include "db/RowReader.h"

#include <QFile>
#include <QSqlDriver>

namespace tallicor {

sqlite3* sqliteHandle(const QSqlDatabase& db)
{
    // The variant holds the pointer itself, so constData() is the address of a sqlite3*, hence the
    // extra dereference. The type name is compared first because another driver's handle would be
    // misread by that cast.
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}

int bindValue(sqlite3_stmt* statement, int index, const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return sqlite3_bind_null(statement, index);
    switch (value.typeId()) {
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        // SQLITE_TRANSIENT makes SQLite take its own copy, since bytes is gone before the
        // statement is stepped.
        return sqlite3_bind_blob64(statement, index, bytes.constData(), sqlite3_uint64(bytes.size()),
                                   SQLITE_TRANSIENT);
    }
    case QMetaType::Bool:
        return sqlite3_bind_int(statement, index, value.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return sqlite3_bind_int64(statement, index, value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return sqlite3_bind_double(statement, index, value.toDouble());
    default: {
        const QByteArray text = value.toString().toUtf8();
        return sqlite3_bind_text64(statement, index, text.constData(), sqlite3_uint64(text.size()),
                                   SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    }
}

QVariant columnValue(sqlite3_stmt* statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(statement, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(statement, column));
    case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        // The text is fetched before its length, so that the byte count is that of the UTF-8 form.
        // Passing the length keeps any embedded zero bytes.
        return QVariant(QString::fromUtf8(text, sqlite3_column_bytes(statement, column)));
    }
    case SQLITE_BLOB: {
        const auto* blob = static_cast<const char*>(sqlite3_column_blob(statement, column));
        return QVariant(QByteArray(blob, sqlite3_column_bytes(statement, column)));
    }
    default:
        return QVariant(QMetaType::fromType<QString>());
    }
}

RowReader::~RowReader()
{
    // The statement goes first: a connection closed with one still open would linger until that
    // was finalized.
    finish();
    if (m_ownsConnection)
        sqlite3_close_v2(m_connection);
}

bool RowReader::openReadOnly(const QString& path, int busyTimeoutMs)
{
    finish();
    if (m_ownsConnection)
        sqlite3_close_v2(m_connection);
    m_connection = nullptr;
    // Owned even before the open succeeds, as SQLite usually hands back a handle on failure too,
    // and that must also be closed.
    m_ownsConnection = true;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_connection,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // Without a connection the engine can only name the code.
        m_code = rc;
        m_message = QString::fromUtf8(m_connection ? sqlite3_errmsg(m_connection) : sqlite3_errstr(rc));
        m_step = " Error opening database";
        return false;
    }
    sqlite3_busy_timeout(m_connection, busyTimeoutMs);
    return true;
}

void RowReader::useConnection(sqlite3* connection)
{
    finish();
    if (m_ownsConnection)
        sqlite3_close_v2(m_connection);
    m_connection = connection;
    m_ownsConnection = false;
}

bool RowReader::prepare(const QString& sql, const QVariantList& values)
{
    return prepare(sql.toUtf8(), values);
}

bool RowReader::prepare(const QByteArray& utf8, const QVariantList& values)
{
    finish();
    m_code = SQLITE_OK;
    m_message.clear();
    // A null handle given to useConnection(), as sqliteHandle() returns for another driver, is
    // reported here.
    if (!m_connection) {
        m_code = SQLITE_MISUSE;
        m_message = QStringLiteral("the database connection is not SQLite");
        m_step = "";
        return false;
    }
    const int rc = sqlite3_prepare_v2(m_connection, utf8.constData(), int(utf8.size()), &m_statement, nullptr);
    if (rc != SQLITE_OK) {
        fail(rc, " Unable to execute statement");
        return false;
    }
    for (int i = 0; i < values.size(); ++i) {
        // SQLite numbers parameters from 1, so values.at(0) goes to parameter 1. A value too many
        // fails with a range error; a parameter left without a value reads as NULL.
        const int bound = bindValue(m_statement, i + 1, values.at(i));
        if (bound != SQLITE_OK) {
            fail(bound, " Unable to bind parameters");
            return false;
        }
    }
    return true;
}

bool RowReader::next()
{
    // Once a pass has ended, further calls stay false instead of running the statement again from
    // its first row.
    if (!m_statement)
        return false;
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        fail(rc, " Unable to fetch row");
    finish();
    return false;
}

void RowReader::finish()
{
    if (m_statement)
        sqlite3_finalize(m_statement);
    m_statement = nullptr;
}

void RowReader::fail(int code, const char* step)
{
    // The message is copied before finish(), because finalizing may change the connection's error
    // text. Only the pointer to step is kept, so it must be a string literal or live as long.
    m_code = code;
    m_message = QString::fromUtf8(sqlite3_errmsg(m_connection));
    m_step = step;
    finish();
}

QString RowReader::errorText() const
{
    return m_message + QLatin1String(m_step);
}

} // namespace tallicor
