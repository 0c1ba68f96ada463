#include "db/DataSource.h"

#include "db/Database.h"
#include "db/Money.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace tallicor {

namespace {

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
        Database::release(path);
        return fail(QStringLiteral("The call database \"%1\" has no table \"%2\".").arg(path, m_recordSource));
    }
    m_db = db;
    m_path = path;
    m_table = table;
    m_keyColumn = Database::keyField(db, table);
    m_fields.clear();
    for (const QString& f : Database::fieldNames(db, table)) {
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
    for (int i = 0; i < m_fields.size(); ++i) {
        if (m_fields[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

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
    if (m_open && !m_key.isValid() && !m_dirty)
        setEmptyBuffer();
}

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

// Reads the one row chosen by where/order into the buffer. With no row found the source stands
// on nothing (an empty table), or stays on its row, unchanged, when keepOnMiss is asked for.
bool DataSource::fetch(const QString& where, const QVariantList& values, const QString& order, bool keepOnMiss)
{
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    QString sql = QStringLiteral("SELECT %1 FROM %2").arg(selectList(), Database::quoteName(m_table));
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where;
    sql += QStringLiteral(" ORDER BY %1 %2 LIMIT 1").arg(Database::quoteName(m_keyColumn), order);
    if (!q.prepare(sql))
        return fail(q.lastError().text());
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec())
        return fail(q.lastError().text());
    if (!q.next()) {
        if (keepOnMiss) {
            m_changed = QVector<bool>(m_fields.size(), false);
            m_dirty = false;
        } else {
            m_key = QVariant();
            setEmptyBuffer();
        }
        return true;
    }
    m_key = q.value(0);
    m_values.resize(m_fields.size());
    for (int i = 0; i < m_fields.size(); ++i)
        m_values[i] = q.value(i + 1);
    m_changed = QVector<bool>(m_fields.size(), false);
    m_dirty = false;
    return true;
}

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

bool DataSource::moveToEnd(const QString& order)
{
    if (!requireOpen() || !leaveRow())
        return false;
    m_newRow = false;
    const bool ok = fetch(QString(), {}, order);
    emit currentChanged();
    return ok;
}

bool DataSource::moveFirst()
{
    return moveToEnd(QStringLiteral("ASC"));
}

bool DataSource::moveLast()
{
    return moveToEnd(QStringLiteral("DESC"));
}

bool DataSource::movePrevious()
{
    if (!requireOpen())
        return false;
    if (m_newRow) {
        // Back from a new row goes to the last stored row.
        if (!leaveRow())
            return false;
        if (m_newRow)
            return moveLast();
    }
    if (!m_key.isValid())
        return true;
    if (!leaveRow())
        return false;
    // Already on the first row: stay there.
    if (!fetch(Database::quoteName(m_keyColumn) + QStringLiteral(" < ?"), {m_key}, QStringLiteral("DESC"), true))
        return false;
    emit currentChanged();
    return true;
}

bool DataSource::moveNext()
{
    if (!requireOpen())
        return false;
    if (m_newRow) {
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
    if (!fetch(Database::quoteName(m_keyColumn) + QStringLiteral(" > ?"), {m_key}, QStringLiteral("ASC"), !addAtEnd))
        return false;
    if (!m_key.isValid())
        m_newRow = true;
    emit currentChanged();
    return true;
}

bool DataSource::isAtFirst() const
{
    return m_open && m_key.isValid() && noRowBeyond(QStringLiteral("<"));
}

bool DataSource::isAtLast() const
{
    return m_open && m_key.isValid() && noRowBeyond(QStringLiteral(">"));
}

// Whether the table holds no row on the given side of the current key (a failed query counts
// as rows being there).
bool DataSource::noRowBeyond(const QString& side) const
{
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("SELECT 1 FROM %1 WHERE %2 %3 ? LIMIT 1")
                  .arg(Database::quoteName(m_table), Database::quoteName(m_keyColumn), side));
    q.addBindValue(m_key);
    return q.exec() && !q.next();
}

QVariant DataSource::field(const QString& name) const
{
    const int i = indexOf(name);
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
    if ((m_newRow || !m_key.isValid()) && holdsNothing()) {
        // Typed into and cleared again: as untouched, nothing to store.
        setEmptyBuffer();
        m_lastError.clear();
        return true;
    }
    if (const QString refusal = Database::writeRefusal(m_path); !refusal.isEmpty())
        return fail(refusal);
    QStringList names;
    QVariantList values;
    for (int i = 0; i < m_fields.size(); ++i) {
        if (m_changed[i]) {
            names.append(Database::quoteName(m_fields[i]));
            if (!m_moneyFields.contains(m_fields[i], Qt::CaseInsensitive)) {
                values.append(m_values[i]);
                continue;
            }
            QVariant amount;
            if (!storedAmount(m_values[i], &amount))
                return fail(notAnAmountMessage(m_values[i].toString()));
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
        values.append(m_key);
    }
    if (!q.prepare(sql))
        return fail(q.lastError().text());
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec())
        return fail(q.lastError().text());
    if (m_newRow || !m_key.isValid()) {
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
        const QVariant here = m_key;
        fetch(Database::quoteName(m_keyColumn) + QStringLiteral(" = ?"), {here}, QStringLiteral("ASC"));
    } else {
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
    setEmptyBuffer();
    return moveFirst();
}

bool DataSource::findFirst(const QString& fieldName, const QVariant& value)
{
    if (!requireOpen())
        return false;
    m_lastError.clear();
    const int i = indexOf(fieldName);
    if (i < 0)
        return fail(QStringLiteral("The table \"%1\" has no field \"%2\".").arg(m_table, fieldName));
    if (!leaveRow())
        return false;
    const QString column = Database::quoteName(m_fields[i]);
    const QVariant here = m_key;
    const QVector<QVariant> values = m_values;
    const bool wasNew = m_newRow;
    QVariant found;

    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    const QString table = Database::quoteName(m_table);
    const QString key = Database::quoteName(m_keyColumn);
    if (value.isNull()) {
        found = QVariant();
    } else if (value.typeId() == QMetaType::QString && !isAscii(value.toString())) {
        // SQLite folds the case of ASCII letters only; other letters are compared here.
        q.prepare(QStringLiteral("SELECT %1, %2 FROM %3 ORDER BY %1").arg(key, column, table));
        if (!q.exec())
            return fail(q.lastError().text());
        const QString wanted = value.toString();
        while (q.next()) {
            if (!q.value(1).isNull() && q.value(1).toString().compare(wanted, Qt::CaseInsensitive) == 0) {
                found = q.value(0);
                break;
            }
        }
    } else {
        q.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ? COLLATE NOCASE ORDER BY %1 LIMIT 1").arg(key, table, column));
        q.addBindValue(value);
        if (!q.exec())
            return fail(q.lastError().text());
        if (q.next())
            found = q.value(0);
    }
    q.finish();
    if (!found.isValid()) {
        m_key = here;
        m_values = values;
        m_newRow = wasNew;
        return false;
    }
    m_newRow = false;
    if (!fetch(key + QStringLiteral(" = ?"), {found}, QStringLiteral("ASC")))
        return false;
    emit currentChanged();
    return true;
}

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

} // namespace tallicor
