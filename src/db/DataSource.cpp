/*
 * Holds one row of a table in a buffer, through which it is moved, searched, edited and stored.
 * After open() has resolved the table and its fields, moves go by key, and run() copies the row
 * found into the buffer. A valid m_key means a stored row, an invalid one a new row or an empty
 * table; m_dirty marks edits. Moves first store pending edits through leaveRow() and update(), and
 * stop if that fails.
 */
#include "db/DataSource.h"

#include "db/Database.h"
#include "db/Money.h"
#include "db/RowReader.h"
#include "db/Schema.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlDriver>
#include <QSqlRecord>
#include <sqlite3.h>

namespace tallicor {

namespace {

// Tells findFirst() whether SQLite's own case folding is enough: it is for "Cafe", but "Café"
// holds the unit 233. Empty text counts as ASCII.
bool isAscii(const QString& s)
{
    for (QChar c : s) {
        if (c.unicode() >= 128)
            return false;
    }
    return true;
}

} // namespace

DataSource::DataSource(QObject* parent)
    : QObject(parent)
{
}

DataSource::~DataSource()
{
    close();
}

void DataSource::setDatabaseName(const QString& name)
{
    // Naming the file that is already open changes nothing: the row set in use stays.
    m_databaseName = name;
}

// Takes effect at the next open(): an open source goes on with m_table, resolved when it opened.
void DataSource::setRecordSource(const QString& table)
{
    m_recordSource = table;
}

void DataSource::setCaption(const QString& caption)
{
    m_caption = caption;
}

bool DataSource::fail(const QString& message)
{
    m_lastError = message;
    emit errorOccurred(message);
    return false;
}

bool DataSource::requireOpen()
{
    if (m_open)
        return true;
    return fail(QStringLiteral("The data source \"%1\" is not open.").arg(objectName()));
}

bool DataSource::requireWritable()
{
    if (!requireOpen())
        return false;
    if (m_readOnly)
        return fail(QStringLiteral("The data source \"%1\" is read-only.").arg(objectName()));
    return true;
}

bool DataSource::open()
{
    // Reopening discards edits not yet stored, because close() does not write them.
    if (m_open)
        close();
    m_lastError.clear();
    const QString path = QDir::current().absoluteFilePath(m_databaseName);
    QString error;
    QSqlDatabase db = Database::acquire(path, &error);
    if (!db.isValid())
        return fail(QStringLiteral("The call database \"%1\" could not be opened: %2").arg(path, error));
    const QString table = Database::resolveTable(db, m_recordSource);
    if (table.isEmpty()) {
        // The connection has been acquired but m_open is still false, so close() would return at
        // once; it has to be released here.
        Database::release(path);
        return fail(QStringLiteral("The call database \"%1\" has no table \"%2\".").arg(path, m_recordSource));
    }
    m_db = db;
    m_path = path;
    m_handle = sqliteHandle(db);
    m_table = table;
    m_keyColumn = Database::keyField(db, table);
    m_fields.clear();
    // The remembered index belongs to the previous field list and could point at a wrong column in
    // the new one.
    m_lastName.clear();
    m_lastIndex = -1;
    for (const QString& f : Database::fieldNames(db, table)) {
        // The key is held in m_key instead, so setField() cannot reach it.
        if (f.compare(m_keyColumn, Qt::CaseInsensitive) != 0)
            m_fields.append(f);
    }
    m_open = true;
    return moveFirst();
}

void DataSource::close()
{
    if (!m_open)
        return;
    m_open = false;
    // SQLite cannot fully close a connection with statements outstanding, so they are finalized
    // while it is still held.
    dropStatements();
    m_handle = nullptr;
    m_db = QSqlDatabase();
    Database::release(m_path);
    m_key = QVariant();
    m_newRow = false;
    m_dirty = false;
    m_values.clear();
    m_changed.clear();
}

int DataSource::indexOf(const QString& name) const
{
    // The shortcut needs the exact spelling, while the scan ignores case: after "Name", asking for
    // "NAME" scans again and finds the same index. A miss is not remembered.
    if (m_lastIndex >= 0 && name == m_lastName)
        return m_lastIndex;
    for (int i = 0; i < m_fields.size(); ++i) {
        if (m_fields[i].compare(name, Qt::CaseInsensitive) == 0) {
            m_lastName = name;
            m_lastIndex = i;
            return i;
        }
    }
    return -1;
}

// The key comes first, then the fields in m_fields order; run() relies on this when it reads
// column 0 as the key and column i + 1 as field i.
QString DataSource::selectList() const
{
    QStringList cols{Database::quoteName(m_keyColumn)};
    for (const QString& f : m_fields)
        cols.append(Database::quoteName(f));
    return cols.join(QStringLiteral(", "));
}

void DataSource::setEmptyBuffer()
{
    m_values = QVector<QVariant>(m_fields.size());
    m_changed = QVector<bool>(m_fields.size(), false);
    // Defaults are stored with the row, but are not an edit of it.
    for (int i = 0; i < m_fields.size(); ++i) {
        const auto d = m_defaults.constFind(m_fields[i].toLower());
        if (d != m_defaults.constEnd()) {
            m_values[i] = *d;
            m_changed[i] = true;
        }
    }
    m_dirty = false;
}

void DataSource::setNewRowDefault(const QString& field, const QVariant& value)
{
    m_defaults.insert(field.toLower(), value);
    // An untouched empty buffer takes the new default at once; a stored row or typed values are
    // left alone.
    if (m_open && !m_key.isValid() && !m_dirty)
        setEmptyBuffer();
}

// Null, empty text and an unchanged default all count as nothing. A typed 0 is content unless 0 is
// that field's default.
bool DataSource::holdsNothing() const
{
    for (int i = 0; i < m_values.size(); ++i) {
        const QVariant& v = m_values[i];
        if (v.isNull() || (v.typeId() == QMetaType::QString && v.toString().isEmpty()))
            continue;
        const auto d = m_defaults.constFind(m_fields[i].toLower());
        if (d != m_defaults.constEnd() && v == *d)
            continue;
        return false;
    }
    return true;
}

// On failure gives null and leaves the message in m_lastError without a signal; run() announces it
// through fail().
sqlite3_stmt* DataSource::prepareRead(const QString& sql) const
{
    sqlite3_stmt* statement = nullptr;
    if (!m_handle) {
        m_lastError = QStringLiteral("The call database \"%1\" has no SQLite connection.").arg(m_path);
        return nullptr;
    }
    // The length is in bytes, two for each QChar: 30 characters are passed as 60. The persistent
    // flag tells SQLite that the statement will be kept and reused.
    if (sqlite3_prepare16_v3(m_handle, sql.utf16(), int(sql.size() * sizeof(QChar)), SQLITE_PREPARE_PERSISTENT,
                             &statement, nullptr)
        != SQLITE_OK) {
        m_lastError = QString::fromUtf8(sqlite3_errmsg(m_handle));
        sqlite3_finalize(statement);
        return nullptr;
    }
    return statement;
}

sqlite3_stmt* DataSource::statement(Read read) const
{
    // A reference into the cache, so the assignment at the end fills the slot. A failed prepare
    // leaves it null, and the next call tries again.
    sqlite3_stmt*& prepared = m_reads[std::size_t(read)];
    if (prepared)
        return prepared;
    const QString table = Database::quoteName(m_table);
    const QString key = Database::quoteName(m_keyColumn);
    QString sql;
    switch (read) {
    case Read::First:
        sql = QStringLiteral("SELECT %1 FROM %2 ORDER BY %3 ASC LIMIT 1");
        break;
    case Read::Last:
        sql = QStringLiteral("SELECT %1 FROM %2 ORDER BY %3 DESC LIMIT 1");
        break;
    // Compares with the current key, not a position: with keys 1, 4 and 9, the row after 4 is 9,
    // even if row 4 has been deleted meanwhile.
    case Read::After:
        sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 > ? ORDER BY %3 ASC LIMIT 1");
        break;
    case Read::Before:
        sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 < ? ORDER BY %3 DESC LIMIT 1");
        break;
    case Read::Key:
        sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?");
        break;
    case Read::AnyBefore:
        sql = QStringLiteral("SELECT 1 FROM %1 WHERE %2 < ? LIMIT 1").arg(table, key);
        break;
    case Read::AnyAfter:
        sql = QStringLiteral("SELECT 1 FROM %1 WHERE %2 > ? LIMIT 1").arg(table, key);
        break;
    case Read::Count:
        return nullptr;
    }
    // One arg() call with all three texts replaces in a single pass, so a column name containing
    // "%2" is not itself substituted.
    if (read != Read::AnyBefore && read != Read::AnyAfter)
        sql = sql.arg(selectList(), table, key);
    prepared = prepareRead(sql);
    return prepared;
}

// The row of a field's value, compared without regard to case (ASCII letters; SQLite folds no
// others), read whole in one statement.
sqlite3_stmt* DataSource::findStatement(int field) const
{
    const auto found = m_finds.constFind(field);
    if (found != m_finds.constEnd())
        return found.value();
    // Of several matching rows, the one with the lowest key is taken.
    sqlite3_stmt* prepared
        = prepareRead(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ? COLLATE NOCASE ORDER BY %4 LIMIT 1")
                          .arg(selectList(), Database::quoteName(m_table), Database::quoteName(m_fields[field]),
                               Database::quoteName(m_keyColumn)));
    if (prepared)
        m_finds.insert(field, prepared);
    return prepared;
}

void DataSource::dropStatements()
{
    // Finalizing null does nothing, so unused slots need no check. Each is nulled so that
    // statement() prepares afresh after the next open().
    for (sqlite3_stmt*& statement : m_reads) {
        sqlite3_finalize(statement);
        statement = nullptr;
    }
    for (sqlite3_stmt* statement : std::as_const(m_finds))
        sqlite3_finalize(statement);
    m_finds.clear();
}

// Runs a read and puts the row it finds into the buffer, then resets the statement, so that no
// read stays open between two calls (an open read would hold other writers back). With no row,
// the source stands on nothing (an empty table), or stays on its row, unchanged, when
// keepOnMiss is asked for.
bool DataSource::run(sqlite3_stmt* statement, const QVariant& value, bool keepOnMiss, bool* found)
{
    if (found)
        *found = false;
    if (!statement)
        return fail(m_lastError);
    // An invalid value means a statement without a parameter. The value may be m_key itself, as in
    // moveNext(), so it is bound before the row found overwrites m_key.
    if (value.isValid() && bindValue(statement, 1, value) != SQLITE_OK) {
        const QString error = QString::fromUtf8(sqlite3_errmsg(m_handle));
        sqlite3_reset(statement);
        return fail(error);
    }
    const int step = sqlite3_step(statement);
    if (step == SQLITE_ROW) {
        if (found)
            *found = true;
        // Copied before the reset below, after which the column values are no longer available.
        m_key = columnValue(statement, 0);
        m_values.resize(m_fields.size());
        for (int i = 0; i < m_fields.size(); ++i)
            m_values[i] = columnValue(statement, i + 1);
    }
    const QString error = step == SQLITE_ROW || step == SQLITE_DONE ? QString()
                                                                    : QString::fromUtf8(sqlite3_errmsg(m_handle));
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    // A failed step leaves the key, the buffer and the edit marks as they were.
    if (!error.isEmpty())
        return fail(error);
    if (step == SQLITE_DONE) {
        if (keepOnMiss) {
            m_changed = QVector<bool>(m_fields.size(), false);
            m_dirty = false;
        } else {
            m_key = QVariant();
            setEmptyBuffer();
        }
        return true;
    }
    m_changed = QVector<bool>(m_fields.size(), false);
    m_dirty = false;
    return true;
}

bool DataSource::fetch(Read read, const QVariant& key, bool keepOnMiss)
{
    return run(statement(read), key, keepOnMiss);
}

// Must run while m_key still names the row being left, because update() writes to that key. False
// means the edits could not be stored, and the caller stays on the row.
bool DataSource::leaveRow()
{
    if (m_dirty && !update())
        return false;
    return true;
}

bool DataSource::refresh()
{
    // Every move reads afresh, so re-reading is standing on the first row again.
    return moveFirst();
}

bool DataSource::moveToEnd(Read read)
{
    if (!requireOpen() || !leaveRow())
        return false;
    // An untouched new row is given up here; one with content has already been inserted by
    // leaveRow().
    m_newRow = false;
    const bool ok = fetch(read);
    emit currentChanged();
    return ok;
}

bool DataSource::moveFirst()
{
    return moveToEnd(Read::First);
}

bool DataSource::moveLast()
{
    return moveToEnd(Read::Last);
}

bool DataSource::movePrevious()
{
    if (!requireOpen())
        return false;
    if (m_newRow) {
        // Back from a new row goes to the last stored row.
        if (!leaveRow())
            return false;
        // Still a new row means nothing was stored. With rows 1 to 3, an untouched new row leads
        // to 3 through moveLast(); one just stored as 4 now has a key, and the read below goes
        // from 4 to 3.
        if (m_newRow)
            return moveLast();
    }
    if (!m_key.isValid())
        return true;
    if (!leaveRow())
        return false;
    // Already on the first row: stay there.
    if (!fetch(Read::Before, m_key, true))
        return false;
    emit currentChanged();
    return true;
}

bool DataSource::moveNext()
{
    if (!requireOpen())
        return false;
    if (m_newRow) {
        // An untouched new row is already the end. One with content is inserted and gets a key to
        // move on from; one typed into and cleared again still has no key and meets the check
        // below.
        if (!m_dirty)
            return true;
        if (!leaveRow())
            return false;
    }
    if (!m_key.isValid()) {
        if (m_eofAction == EofAction::AddNew && !m_readOnly)
            return addNew();
        return true;
    }
    if (!leaveRow())
        return false;
    // Past the last row: a new, empty row where the source adds at the end, else stay there.
    const bool addAtEnd = m_eofAction == EofAction::AddNew && !m_readOnly;
    // When rows are added at the end, a miss makes run() clear the key and load an empty buffer,
    // which the check below turns into a new row.
    if (!fetch(Read::After, m_key, !addAtEnd))
        return false;
    if (!m_key.isValid())
        m_newRow = true;
    emit currentChanged();
    return true;
}

// Asks the table each time, so rows added or deleted since the last move count. False on a new
// row, an empty table or a closed source.
bool DataSource::isAtFirst() const
{
    return m_open && m_key.isValid() && noRowBeyond(Read::AnyBefore);
}

bool DataSource::isAtLast() const
{
    return m_open && m_key.isValid() && noRowBeyond(Read::AnyAfter);
}

// Whether the table holds no row on the given side of the current key (a failed query counts
// as rows being there).
bool DataSource::noRowBeyond(Read read) const
{
    sqlite3_stmt* q = statement(read);
    if (!q || bindValue(q, 1, m_key) != SQLITE_OK) {
        if (q)
            sqlite3_reset(q);
        return false;
    }
    const bool none = sqlite3_step(q) == SQLITE_DONE;
    sqlite3_reset(q);
    sqlite3_clear_bindings(q);
    return none;
}

QVariant DataSource::field(const QString& name) const
{
    const int i = indexOf(name);
    // close() empties m_values but not m_fields, so the size check is what gives an invalid value
    // for a closed source.
    if (i < 0 || i >= m_values.size())
        return {};
    return m_values[i];
}

bool DataSource::setField(const QString& name, const QVariant& value)
{
    if (!requireWritable())
        return false;
    const int i = indexOf(name);
    if (i < 0)
        return fail(QStringLiteral("The table \"%1\" has no field \"%2\".").arg(m_table, name));
    if (isEmpty()) {
        // Typing into an empty table's form starts its first row.
        m_newRow = true;
        setEmptyBuffer();
    }
    m_values[i] = value;
    m_changed[i] = true;
    m_dirty = true;
    return true;
}

// Inserts nothing yet: the row exists only in the buffer until update() stores it.
bool DataSource::addNew()
{
    if (!requireWritable() || !leaveRow())
        return false;
    m_key = QVariant();
    m_newRow = true;
    setEmptyBuffer();
    emit currentChanged();
    return true;
}

bool DataSource::edit()
{
    if (!requireWritable())
        return false;
    if (isEmpty())
        return fail(QStringLiteral("There is no current row to edit in \"%1\".").arg(m_table));
    return true;
}

bool DataSource::update()
{
    if (!requireWritable())
        return false;
    if (!m_dirty)
        return true;
    // Applies to new rows only: a stored row whose fields were all cleared is still updated.
    if ((m_newRow || !m_key.isValid()) && holdsNothing()) {
        // Typed into and cleared again: as untouched, nothing to store.
        setEmptyBuffer();
        m_lastError.clear();
        return true;
    }
    if (const QString refusal = Database::writeRefusal(m_path); !refusal.isEmpty())
        return fail(refusal);
    // Names and values keep the same order, because parameters are bound by position. There is at
    // least one, as setField() sets m_dirty together with a mark in m_changed. Unchanged fields
    // are left out, so an UPDATE does not write old values over another writer's change.
    QStringList names;
    QVariantList values;
    for (int i = 0; i < m_fields.size(); ++i) {
        if (m_changed[i]) {
            names.append(Database::quoteName(m_fields[i]));
            if (!m_moneyFields.contains(m_fields[i], Qt::CaseInsensitive)) {
                values.append(m_values[i]);
                continue;
            }
            // A bad amount ends the update before any SQL runs; the buffer and m_dirty stay, so it
            // can be corrected and stored again.
            QVariant amount;
            if (!storedAmount(m_values[i], &amount))
                return fail(notAnAmountMessage(m_values[i].toString()));
            // The money fields are costs: nothing is paid back for a call.
            if (const std::optional<Money> m = Money::fromStored(amount); m && m->units() < 0)
                return fail(negativeAmountMessage(m_values[i].toString()));
            values.append(amount);
        }
    }
    QSqlQuery q(m_db);
    QString sql;
    if (m_newRow || !m_key.isValid()) {
        QStringList marks;
        for (int i = 0; i < names.size(); ++i)
            marks.append(QStringLiteral("?"));
        sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                  .arg(Database::quoteName(m_table), names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
    } else {
        QStringList sets;
        for (const QString& n : names)
            sets.append(n + QStringLiteral(" = ?"));
        sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?")
                  .arg(Database::quoteName(m_table), sets.join(QStringLiteral(", ")), Database::quoteName(m_keyColumn));
        // The key fills the mark in WHERE, after those in SET: with two changed fields it is the
        // third value.
        values.append(m_key);
    }
    if (!q.prepare(sql))
        return fail(q.lastError().text());
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec())
        return fail(q.lastError().text());
    if (m_newRow || !m_key.isValid()) {
        // From here on a further update() becomes an UPDATE of this row. The row is not read back,
        // so values the database fills in itself appear only after the next read.
        m_key = q.lastInsertId();
        m_newRow = false;
    }
    m_changed.fill(false);
    m_dirty = false;
    m_lastError.clear();
    return true;
}

void DataSource::cancelUpdate()
{
    if (!m_open)
        return;
    if (m_key.isValid()) {
        // A copy, because run() assigns m_key while it holds a reference to the value passed in.
        const QVariant here = m_key;
        fetch(Read::Key, here);
    } else {
        // A new row goes back to its defaults and stays a new row.
        setEmptyBuffer();
    }
    emit currentChanged();
}

bool DataSource::deleteCurrent()
{
    if (!requireWritable())
        return false;
    // Nothing stored to delete: a new row keeps what was typed into it.
    if (!m_key.isValid())
        return true;
    if (const QString refusal = Database::writeRefusal(m_path); !refusal.isEmpty())
        return fail(refusal);
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("DELETE FROM %1 WHERE %2 = ?")
                  .arg(Database::quoteName(m_table), Database::quoteName(m_keyColumn)));
    q.addBindValue(m_key);
    if (!q.exec())
        return fail(q.lastError().text());
    m_key = QVariant();
    m_newRow = false;
    // Clears m_dirty before the move. Edits still marked would make leaveRow() call update(),
    // which, with the key now invalid, would insert them as a new row.
    setEmptyBuffer();
    return moveFirst();
}

bool DataSource::findFirst(const QString& fieldName, const QVariant& value)
{
    if (!requireOpen())
        return false;
    // Cleared so that a caller can tell no match, which leaves no message, from a failure, which
    // does.
    m_lastError.clear();
    const int i = indexOf(fieldName);
    if (i < 0)
        return fail(QStringLiteral("The table \"%1\" has no field \"%2\".").arg(m_table, fieldName));
    if (!leaveRow())
        return false;
    // In SQL nothing equals null, so there is nothing to look for; pending edits have been stored
    // by now all the same.
    if (value.isNull())
        return false;

    if (value.typeId() == QMetaType::QString && !isAscii(value.toString())) {
        // SQLite folds the case of ASCII letters only; other letters are compared here.
        QSqlQuery q(m_db);
        q.setForwardOnly(true);
        const QString key = Database::quoteName(m_keyColumn);
        q.prepare(QStringLiteral("SELECT %1, %2 FROM %3 ORDER BY %1")
                      .arg(key, Database::quoteName(m_fields[i]), Database::quoteName(m_table)));
        if (!q.exec())
            return fail(q.lastError().text());
        const QString wanted = value.toString();
        QVariant found;
        // Goes in key order and stops at the first match, so duplicates give the lowest key here
        // too. "CAFÉ" finds "Café" this way.
        while (q.next()) {
            if (!q.value(1).isNull() && q.value(1).toString().compare(wanted, Qt::CaseInsensitive) == 0) {
                found = q.value(0);
                break;
            }
        }
        q.finish();
        if (!found.isValid())
            return false;
        m_newRow = false;
        if (!fetch(Read::Key, found))
            return false;
        emit currentChanged();
        return true;
    }

    // The matching row is read whole by the statement that finds it; nothing matching leaves
    // the source where it was.
    bool found = false;
    if (!run(findStatement(i), value, true, &found) || !found)
        return false;
    m_newRow = false;
    emit currentChanged();
    return true;
}

// Lists what is stored, nulls included; edits in the buffer do not show. Failures go to error
// alone, without a signal, and an empty list is no sign of one, since an empty table gives the
// same.
QVariantList DataSource::column(const QString& fieldName, QString* error) const
{
    QVariantList out;
    const int i = indexOf(fieldName);
    if (!m_open || i < 0) {
        if (error)
            *error = QStringLiteral("The field \"%1\" cannot be listed from \"%2\".").arg(fieldName, m_recordSource);
        return out;
    }
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
                  .arg(Database::quoteName(m_fields[i]), Database::quoteName(m_table), Database::quoteName(m_keyColumn)));
    if (!q.exec()) {
        if (error)
            *error = q.lastError().text();
        return out;
    }
    while (q.next())
        out.append(q.value(0));
    return out;
}

// Only configures the source: it still has to be opened. The owner becomes its QObject parent and
// deletes it along with itself.
DataSource* makeSource(QObject* owner, const QString& name, const QString& table, SourceAccess access)
{
    auto* s = new DataSource(owner);
    s->setObjectName(name);
    s->setConnect(QStringLiteral("Access"));
    s->setDatabaseName(schema::kDatabaseFile);
    s->setRecordSource(table);
    s->setReadOnly(access == SourceAccess::ReadOnly);
    s->setExclusive(false);
    return s;
}

} // namespace tallicor
