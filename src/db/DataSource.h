#pragma once

#include <QHash>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantHash>
#include <QVector>
#include <array>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace tallicor {

// A window's named, updatable view of one table of the call database, with a current row.
//
// The source walks its table in stored order one row at a time, by key, so opening, refreshing
// and moving cost the same on a log of a million calls as on an empty one. The current row is
// held in a buffer: bound controls read it when the source moves and write what the user enters
// into it; the buffer is stored when the source leaves the row. A new row (past the last, or
// started with addNew) that holds nothing when it is left stores nothing, whether it was never
// touched or everything typed into it was cleared again.
//
// Every operation that can fail returns false and leaves the reason in lastError(); the
// window decides what the user is told.
class DataSource : public QObject
{
    Q_OBJECT
public:
    // What moving forward from the last row does.
    enum class EofAction { MoveLast, AddNew };

    explicit DataSource(QObject* parent = nullptr);
    ~DataSource() override;

    void setConnect(const QString& connect) { m_connect = connect; }
    QString connect() const { return m_connect; }
    // The database file, named relative to the current directory when it is opened.
    void setDatabaseName(const QString& name);
    QString databaseName() const { return m_databaseName; }
    // The table, named without regard to case.
    void setRecordSource(const QString& table);
    QString recordSource() const { return m_recordSource; }
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }
    // A field that holds an amount of money: what is typed into it is stored as the amount it
    // reads as (Money::parse, in the user's locale), an empty text as no amount, and a text that
    // is no amount is refused with a message, the row keeping what was typed.
    void setMoneyField(const QString& name) { m_moneyFields.append(name); }
    bool isReadOnly() const { return m_readOnly; }
    void setExclusive(bool exclusive) { m_exclusive = exclusive; }
    bool isExclusive() const { return m_exclusive; }
    void setCaption(const QString& caption);
    QString caption() const { return m_caption; }
    void setEofAction(EofAction action) { m_eofAction = action; }
    EofAction eofAction() const { return m_eofAction; }
    // A value every new row starts with and is stored with. It counts as nothing entered.
    void setNewRowDefault(const QString& field, const QVariant& value);

    // Opens the file shared and stands on the table's first row.
    bool open();
    bool isOpen() const { return m_open; }
    // Closes the file; a pending edit is not stored.
    void close();
    QString lastError() const { return m_lastError; }
    // The full path of the open file.
    QString filePath() const { return m_path; }

    // Re-reads the table (rows stored meanwhile through other sources included) and stands on
    // the first row. A pending edit is stored first; if that fails nothing moves.
    bool refresh();

    bool moveFirst();
    bool movePrevious();
    bool moveNext();
    bool moveLast();

    // True while the source stands on a stored row.
    bool hasCurrentRow() const { return m_key.isValid(); }
    // True while the source stands on a new row that is not stored yet.
    bool isNewRow() const { return m_newRow; }
    // True when the source stands on neither (an empty table).
    bool isEmpty() const { return !m_key.isValid() && !m_newRow; }
    bool isDirty() const { return m_dirty; }
    bool isAtFirst() const;
    bool isAtLast() const;

    QStringList fieldNames() const { return m_fields; }
    bool hasField(const QString& name) const { return indexOf(name) >= 0; }
    // A field of the current row; an empty field may read as a null. Null on an empty table.
    QVariant field(const QString& name) const;
    // Puts a value into the current row's buffer; stored when the source leaves the row or
    // update() is called.
    bool setField(const QString& name, const QVariant& value);

    // Leaves the current row (storing it) and starts a new, empty row.
    bool addNew();
    // Marks the current row for editing; kept for callers that say so before setting fields.
    bool edit();
    // Stores the buffer now: a new row is added, a stored row is changed.
    bool update();
    // Drops what was entered into the buffer and shows the row as stored.
    void cancelUpdate();
    // Deletes the current row and stands on the first row. Does nothing, and succeeds, when
    // there is no stored current row.
    bool deleteCurrent();

    // Stands on the first row, in stored order, whose field equals value: texts compared as
    // literal values without regard to case. When nothing matches, the source stays where it
    // was and false is returned with an empty lastError().
    bool findFirst(const QString& fieldName, const QVariant& value);

    // Every value of one field in stored order, for filling lists.
    QVariantList column(const QString& fieldName, QString* error = nullptr) const;

signals:
    // The source stands on another row, or the row's values changed on storing.
    void currentChanged();
    void errorOccurred(const QString& message);

private:
    int indexOf(const QString& name) const;
    bool leaveRow();
    // Stands on the first row in the given key order (ASC: the first, DESC: the last).
    // The reads a source makes, each one statement prepared once while the source is open.
    enum class Read { First, Last, After, Before, Key, AnyBefore, AnyAfter, Count };
    bool moveToEnd(Read read);
    bool noRowBeyond(Read read) const;
    sqlite3_stmt* statement(Read read) const;
    sqlite3_stmt* findStatement(int field) const;
    sqlite3_stmt* prepareRead(const QString& sql) const;
    bool fetch(Read read, const QVariant& key = QVariant(), bool keepOnMiss = false);
    bool run(sqlite3_stmt* statement, const QVariant& value, bool keepOnMiss, bool* found = nullptr);
    void dropStatements();
    void setEmptyBuffer();
    // Every value of the buffer null, an empty text or the field's new-row default.
    bool holdsNothing() const;
    bool fail(const QString& message);
    bool requireOpen();
    bool requireWritable();
    QString selectList() const;

    QString m_connect = QStringLiteral("Access");
    QString m_databaseName;
    QString m_recordSource;
    QString m_caption;
    bool m_readOnly = false;
    bool m_exclusive = false;
    QStringList m_moneyFields;
    EofAction m_eofAction = EofAction::MoveLast;
    QVariantHash m_defaults; // by field name in lower case

    bool m_open = false;
    QString m_path;
    QSqlDatabase m_db;
    QString m_table;     // the table's stored spelling
    QString m_keyColumn; // its key column
    QStringList m_fields;
    // The name last looked up and its place among m_fields: the tick asks for the same field
    // every second. Forgotten whenever the fields are read again.
    mutable QString m_lastName;
    mutable int m_lastIndex = -1;
    // The reads, prepared on first use and kept until the source closes, through SQLite's own
    // interface on the connection's handle: preparing is most of what a read of one row costs,
    // and the SQL module's result set, rebuilt at every execution, most of the rest.
    sqlite3* m_handle = nullptr;
    mutable std::array<sqlite3_stmt*, std::size_t(Read::Count)> m_reads{};
    mutable QHash<int, sqlite3_stmt*> m_finds;

    QVariant m_key;             // the key of the current stored row; invalid when there is none
    QVector<QVariant> m_values; // the current row's buffer, one value per field
    QVector<bool> m_changed;    // which of them the user changed since the row was read
    bool m_newRow = false;
    bool m_dirty = false;
    mutable QString m_lastError;
};

// A data source over a table of the call database in the program's folder, sharing the file
// with every other source, owned by owner. Read-only for a source that only lists rows.
enum class SourceAccess { ReadWrite, ReadOnly };
DataSource* makeSource(QObject* owner, const QString& name, const QString& table,
                       SourceAccess access = SourceAccess::ReadWrite);

} // namespace tallicor
