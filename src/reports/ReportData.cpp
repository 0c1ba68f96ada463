/*
 * Opens one call database for one report run and turns a template and a selection formula into the
 * SQL that yields the report's rows. open() must succeed first: it resolves field names to the
 * table's own spelling, builds the ORDER BY and WHERE texts and fixes the highest rowid, all kept
 * in members that the other methods only combine. select() then serves a stretch of rows from one
 * of three sources: the temporary table filled by keepInOrder(), a group-by-group index read for a
 * first page, or the full sorted query. Errors inside open() go to the ReportFailure; the later
 * methods hand back the engine's text.
 */
#include "reports/ReportData.h"

#include "db/Database.h"
#include "db/EngineError.h"
#include "db/SchemaNames.h"
#include "db/SchemaUpgrade.h"
#include "db/Values.h"
#include "reports/GroupSeek.h"
#include "reports/ReportWorker.h"
#include "reports/SortKey.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSqlError>
#include <QUuid>

#include <algorithm>

namespace tallicor::reports {

namespace {

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

// Defined here and not in the header because the unique_ptr member needs GroupSeek as a complete
// type, which the header only declares.
ReportData::ReportData() = default;

ReportData::~ReportData()
{
    // The seeker was built on the connection's raw handle, so it goes before that connection is
    // closed.
    m_seek.reset();
    // An empty name means open() never got as far as registering a connection, so there is nothing
    // to close or remove.
    if (m_connection.isEmpty())
        return;
    // The control is detached before the close, since a cancel arriving later would otherwise
    // reach for a handle that no longer exists.
    if (m_control)
        m_control->setConnection(nullptr);
    // Closed through the handle kept from the open: a report whose end was never heard is let
    // go on the engine's thread, where the connection's name cannot be looked up.
    m_db.close();
    // Qt complains of a connection still in use if a QSqlDatabase copy outlives it; this drops the
    // last copy held here before the name is removed.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connection);
}

// Cleans the text first and classifies it afterwards: "database is locked Unable to fetch row"
// becomes "database is locked". Faults of no known kind come back as the cleaned text alone.
QString databaseFault(const QString& path, const QString& engineText)
{
    // The engine's words alone: Qt's driver adds what it was doing ("Unable to fetch row").
    static const QRegularExpression driverWords(QStringLiteral("\\s+(Unable to [A-Za-z ]+|Error opening database)$"));
    QString text = engineText.trimmed();
    text.remove(driverWords);
    switch (classifyEngineError(text)) {
    case EngineFault::Locked:
        return QStringLiteral("another program keeps it locked (%1); close that program or wait until it is done, "
                              "then run the report again")
            .arg(text);
    case EngineFault::Damaged:
        // Both values go into one arg() call, so a percent sequence inside the engine's text is
        // not taken for the second placeholder.
        return QStringLiteral("the file is damaged (%1); the calls that can still be read are recovered into a new file "
                              "with tallicor-mkdb --recover \"%2\" (the help topic \"A damaged call database\" tells how)")
            .arg(text, QFileInfo(path).fileName());
    case EngineFault::NotADatabase:
        return QStringLiteral("it is not a call database (%1)").arg(text);
    case EngineFault::InputOutput:
        return QStringLiteral("the disk could not read it (%1)").arg(text);
    default:
        return text;
    }
}

// Returns false with the failure filled in at the first step that does not work; failure must not
// be null, while control may be. The order matters: the connection and its sort functions come
// first, then the table and its fields, then the formula that is checked against those fields, and
// last the SQL made from all of them.
bool ReportData::open(const QString& databasePath, const ReportTemplate& t, const QString& formulaText,
                      ReportFailure* failure, RunControl* control)
{
    m_path = databasePath;
    const QFileInfo fi(databasePath);
    if (databasePath.isEmpty()) {
        failure->set(ReportError::DatabaseMissing, QStringLiteral("No call database has been named for the report."));
        return false;
    }
    if (!fi.exists() || !fi.isFile()) {
        failure->set(ReportError::DatabaseMissing,
                     QStringLiteral("The call database \"%1\" was not found, so the report cannot run.").arg(native(databasePath)));
        return false;
    }
    // Qt keeps connections in a process-wide register by name, and adding a name twice replaces
    // the first one. The random part lets several reports be open at once.
    m_connection = QStringLiteral("tallicor-report-") + QUuid::createUuid().toString(QUuid::Id128);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    m_db = db;
    db.setDatabaseName(fi.absoluteFilePath());
    // Read-only: a report never changes the log. A writer elsewhere is waited for, not failed on.
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=%1").arg(Database::kBusyTimeoutMs));
    // Gives false in both branches, so that a failing step can return its result directly.
    const auto unusable = [&](const QString& why) {
        // A statement stopped by a cancel fails as interrupted; that is the cancel, not a fault.
        if (control && control->cancelled()) {
            failure->set(ReportError::Cancelled, QStringLiteral("The report was cancelled."));
            return false;
        }
        failure->set(ReportError::DatabaseUnusable,
                     QStringLiteral("The call database \"%1\" cannot be read for the report: %2.").arg(native(databasePath), why));
        return false;
    };
    if (!db.open())
        return unusable(databaseFault(databasePath, db.lastError().text()));
    m_handle = sqliteHandle(db);
    // From here on a cancel can interrupt a running statement, including those in the rest of
    // open().
    if (control && m_handle) {
        m_control = control;
        control->setConnection(m_handle);
    }
    // A cancel that came before the handle was passed on had no statement to interrupt, so it is
    // looked for here. The empty reason is not shown, because unusable() reports the cancel
    // instead.
    if (control && control->cancelled())
        return unusable(QString());
    QString why;
    // Has to come before the query is prepared below: SQLite refuses a statement whose ORDER BY
    // calls a function this connection does not know.
    if (!installSortKey(db, &why))
        return unusable(why);

    m_table = Database::resolveTable(db, t.table);
    if (m_table.isEmpty()) {
        // SQLite does not read the file's content when it opens it, so a locked file or one that
        // is no database may first show itself at a query. The probe tells those cases from a
        // readable database that lacks the table.
        QSqlQuery probe(db);
        if (!probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")))
            return unusable(databaseFault(databasePath, probe.lastError().text()));
        return unusable(QStringLiteral("it has no table \"%1\"").arg(t.table));
    }
    const QStringList stored = Database::fieldNames(db, m_table);
    QStringList textFields;
    QHash<QString, SelectionFormula::Affinity> affinities;
    {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT name, type FROM pragma_table_info(?)"));
        q.addBindValue(m_table);
        if (q.exec()) {
            while (q.next()) {
                const QString name = q.value(0).toString();
                const SelectionFormula::Affinity affinity = SelectionFormula::affinityOf(q.value(1).toString());
                affinities.insert(name, affinity);
                if (affinity == SelectionFormula::Affinity::Text)
                    textFields.append(name);
            }
        }
    }
    // Finds a field whatever its case and returns the stored spelling, or an empty text. The
    // lookups further down (orderFields, textFields, affinities) compare exactly, so they must be
    // given names that came through here.
    const auto resolve = [&](const QString& name) -> QString {
        for (const QString& s : stored) {
            if (s.compare(name, Qt::CaseInsensitive) == 0)
                return s;
        }
        return {};
    };
    const auto noField = [&](int line, const QString& field) {
        failure->set(ReportError::TemplateMalformed,
                     QStringLiteral("The report template \"%1\" cannot be used: line %2: the table \"%3\" has no field \"%4\".")
                         .arg(native(t.path))
                         .arg(line)
                         .arg(m_table, field));
        return false;
    };

    // Positions in m_fields match the template's column numbers, and a field shown in two columns
    // is listed twice. ReportDocument picks a row's values by these positions.
    m_fields.clear();
    for (const ReportTemplate::Column& c : t.columns) {
        const QString f = resolve(c.field);
        if (f.isEmpty())
            return noField(c.line, c.field);
        m_fields.append(f);
    }
    QString groupField;
    if (t.group) {
        groupField = resolve(t.group->field);
        if (groupField.isEmpty())
            return noField(t.group->line, t.group->field);
        m_groupIndex = int(m_fields.indexOf(groupField));
        // A group field that is not a column goes to the end, so the column numbers do not shift:
        // with three columns it gets index 3.
        if (m_groupIndex < 0) {
            m_fields.append(groupField);
            m_groupIndex = int(m_fields.size()) - 1;
        }
    }
    QStringList order;
    QStringList orderFields;
    QList<bool> orderDescending;
    // A field already in the order is skipped, as a repeat cannot change the sorting. A text field
    // adds two terms to order but one entry to orderFields, which is why the check for an index
    // read further down counts orderFields.
    const auto addOrder = [&](const QString& field, bool descending) {
        if (orderFields.contains(field))
            return;
        orderFields.append(field);
        orderDescending.append(descending);
        const QString q = Database::quoteName(field);
        const QString dir = descending ? QStringLiteral(" DESC") : QString();
        // Texts sort as people of the user's locale read them; a missing and an empty text sort
        // as one, and so do canonically equal texts (NFC), so that each is one run of rows in
        // the order of the keys that follow; equal texts of different case stay apart.
        if (textFields.contains(field)) {
            order.append(kSortKeyFunction + QLatin1Char('(') + q + QLatin1Char(')') + dir);
            order.append(kSameTextFunction + QLatin1Char('(') + q + QLatin1Char(')') + dir);
        } else {
            order.append(q + dir);
        }
    };
    // Rows of a group must follow one another, because the layout starts a new group whenever the
    // key changes. So the group field leads, ascending, unless the template's first sort key is
    // that same field; then the key's own direction holds. Grouped by A and sorted by B, then A,
    // the order is A, B.
    if (t.group && (t.sort.isEmpty() || resolve(t.sort.first().field) != groupField))
        addOrder(groupField, false);
    for (const ReportTemplate::SortKey& k : t.sort) {
        const QString f = resolve(k.field);
        if (f.isEmpty())
            return noField(k.line, k.field);
        addOrder(f, k.descending);
    }
    // Needed even when the formula names no date: rangeText() and datesCoverEveryCall() ask the
    // formula for its range on this field.
    m_dateField = resolve(t.dateField);
    if (m_dateField.isEmpty())
        return noField(t.dateFieldLine, t.dateField);

    const QString table = m_table;
    // The first callback returns the stored field name, or an empty text with the reason in why;
    // the second supplies the field's affinity.
    m_formula = SelectionFormula::parse(formulaText, [&](const QString& tbl, const QString& field, QString* why) -> QString {
        // The range of dates every report is run for names the log's Start; a table kept per call
        // (Call Traffic) holds the same call's Start under that name.
        const bool callStart = tbl.compare(schema::table::OutBoundData, Qt::CaseInsensitive) == 0
            && field.compare(schema::field::Start, Qt::CaseInsensitive) == 0
            && table.compare(schema::table::CallTraffic, Qt::CaseInsensitive) == 0;
        if (!callStart && tbl.compare(table, Qt::CaseInsensitive) != 0) {
            *why = QStringLiteral("the report reads the table %1, and {%2.%3} names another table").arg(table, tbl, field);
            return {};
        }
        const QString f = resolve(field);
        if (f.isEmpty())
            *why = QStringLiteral("the table %1 has no field \"%2\"").arg(table, field);
        return f;
    }, [&](const QString& field) { return affinities.value(field, SelectionFormula::Affinity::None); });
    if (!m_formula.isValid()) {
        // A formula pasted thousands of characters long is named by its start.
        QString shown = formulaText.trimmed();
        // Cuts to 200 UTF-16 units and adds an ellipsis. If the 200th unit is the first half of a
        // surrogate pair, the cut falls at 199 so that the pair is not split.
        if (shown.size() > 200)
            shown = shown.left(shown.at(199).isHighSurrogate() ? 199 : 200) + QChar(0x2026);
        failure->set(ReportError::BadFormula, QStringLiteral("The selection formula %1 is not valid at position %2: %3.")
                                                  .arg(shown)
                                                  .arg(m_formula.errorPosition())
                                                  .arg(m_formula.errorMessage()));
        return false;
    }
    const SelectionFormula::Sql sql = m_formula.toSql();
    m_where = sql.condition;
    m_whereValues = sql.values;

    {
        QSqlQuery q(db);
        // This is the upper bound that hides calls logged later. An empty table gives NULL, read
        // as 0, so rows added afterwards with rowids from 1 stay out as well.
        if (!q.exec(QStringLiteral("SELECT max(rowid) FROM %1").arg(Database::quoteName(m_table))))
            return unusable(q.lastError().text());
        m_maxRowid = q.next() ? q.value(0).toLongLong() : 0;
    }

    QStringList cols;
    for (const QString& f : m_fields)
        cols.append(Database::quoteName(f));
    const bool textFirst = !order.isEmpty() && order.first().startsWith(kSortKeyFunction);
    // The rowid settles ties, so the order is total. Without it, equal rows could change places
    // between two queries, and a page read by offset could repeat or lose a call.
    order.append(QStringLiteral("rowid"));
    const QString from = QStringLiteral(" FROM %1 WHERE (%2) AND rowid <= ?").arg(Database::quoteName(m_table), m_where);
    // An order that begins with a computed key has to be sorted anyway, so an index on dates that
    // picks out all calls would only add a lookup per row. NOT INDEXED rules it out. The count
    // below keeps the plain form and leaves the choice to SQLite.
    const QString scan = textFirst && datesCoverEveryCall(db)
        ? QStringLiteral(" FROM %1 NOT INDEXED WHERE (%2) AND rowid <= ?").arg(Database::quoteName(m_table), m_where)
        : from;
    m_tailSql = scan + QStringLiteral(" ORDER BY ") + order.join(QStringLiteral(", "));
    m_selectSql = QStringLiteral("SELECT ") + cols.join(QStringLiteral(", ")) + m_tailSql;
    m_countSql = QStringLiteral("SELECT count(*)") + from;

    // Prepare once, so that a formula the database refuses fails here rather than mid-report.
    QSqlQuery check(db);
    // The text ends in its ORDER BY, so a LIMIT can simply be added, as select() does too. The
    // statement is prepared but not run.
    if (!check.prepare(m_selectSql + QStringLiteral(" LIMIT 0")))
        return unusable(check.lastError().text());

    // Sorted by a text and then by a field an index holds after it (a contact's or a call type's
    // calls in start order), the first page is read group by group through that index.
    const bool seekable = orderFields.size() == 2 && textFields.contains(orderFields.at(0))
        && !textFields.contains(orderFields.at(1)) && !orderDescending.at(0) && !orderDescending.at(1);
    const QStringList read = m_formula.fields();
    // The formula may test no field outside the two sort fields, so that an index on those two
    // holds all that the selection needs. Where this or the index is lacking, m_seek stays null
    // and select() uses the sorted query.
    if (seekable && std::all_of(read.cbegin(), read.cend(), [&](const QString& f) { return orderFields.contains(f); })) {
        const QString index = schema::indexOn(m_handle, m_table, orderFields);
        if (!index.isEmpty())
            m_seek = std::make_unique<GroupSeek>(
                m_handle, GroupSeek::Query{m_table, index, orderFields.at(0), orderFields.at(1), m_where, m_whereValues, m_maxRowid});
    }
    return true;
}

// Compares the earliest and latest stored dates with the formula's range. The answer affects only
// which plan reads the table, not which rows come out, so a failed query simply counts as false.
bool ReportData::datesCoverEveryCall(const QSqlDatabase& db) const
{
    const SelectionFormula::Range r = m_formula.rangeOf(m_dateField);
    if (!r.from && !r.to)
        return false;
    const QString table = Database::quoteName(m_table);
    const QString field = Database::quoteName(m_dateField);
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // Only an index on the date field is read for its first and last dates; without one the
    // table is read straight through anyway.
    q.prepare(QStringLiteral("SELECT count(*) FROM pragma_index_list(?) AS l, pragma_index_info(l.name) AS i "
                             "WHERE i.seqno = 0 AND i.name = ? COLLATE NOCASE"));
    q.addBindValue(m_table);
    q.addBindValue(m_dateField);
    if (!q.exec() || !q.next() || q.value(0).toLongLong() == 0)
        return false;
    // Two subqueries and not one SELECT with both functions: SQLite goes straight to an index's
    // end for a lone min or max, but reads all entries when both stand together.
    const QString ends = QStringLiteral("SELECT (SELECT min(%1) FROM %2), (SELECT max(%1) FROM %2)").arg(field, table);
    if (!q.exec(ends) || !q.next())
        return false;
    if (q.value(0).isNull() || q.value(1).isNull())
        return false;
    const double first = q.value(0).toDouble();
    const double last = q.value(1).toDouble();
    // A bound of a date-time may be a strict one: the calls must lie within it, not on it.
    if (r.from && !(r.from->isDay ? first >= r.from->value : first > r.from->value))
        return false;
    if (r.to && !(r.to->isDay ? last < r.to->value + 1 : last < r.to->value))
        return false;
    return true;
}

// The order must follow the placeholders in the SQL: the formula's values first, then the rowid
// limit that closes the WHERE clause.
QVariantList ReportData::selectValues() const
{
    QVariantList v = m_whereValues;
    v.append(m_maxRowid);
    return v;
}

// Picks the source, then builds the SQL and its values side by side. An offset counts rows in the
// report's order whichever source serves, so callers need not know whether the rows were kept.
bool ReportData::select(qint64 offset, ReportRows* rows, QString* error, qint64 limit, const QList<int>& fields) const
{
    rows->useConnection(m_handle);
    // Just reads from the first row set this flag anew; reading a later stretch leaves the last
    // answer standing.
    if (offset == 0)
        m_readByIndex = false;
    QString sql;
    QVariantList values;
    QStringList cols;
    // The kept table names its columns by position in m_fields, so fields 2 and 0 become "c2, c0"
    // there and the quoted field names in the other case.
    for (int i : fields)
        cols.append(m_kept ? QStringLiteral("c%1").arg(i) : Database::quoteName(m_fields.at(i)));
    if (m_kept) {
        // The kept rows are numbered from 1 in the report's order.
        sql = QStringLiteral("SELECT %1 FROM temp.report_rows WHERE n > ? ORDER BY n")
                  .arg(fields.isEmpty() ? m_keptColumns : cols.join(QStringLiteral(", ")));
        values.append(offset);
        if (limit >= 0) {
            sql += QStringLiteral(" LIMIT ?");
            values.append(limit);
        }
    } else if (offset == 0 && limit >= 0 && m_seek) {
        std::vector<qint64> rowids;
        // A seek that does not serve is no error: sql is still empty, so the sorted query below
        // takes over.
        switch (m_seek->firstRows(limit, &rowids, error)) {
        case GroupSeek::Outcome::Failed:
            return false;
        case GroupSeek::Outcome::Found:
            m_readByIndex = true;
            return selectRows(rowids, rows, error, fields);
        case GroupSeek::Outcome::NotServed:
            break;
        }
    }
    if (sql.isEmpty()) {
        sql = m_selectSql;
        if (!fields.isEmpty())
            sql = QStringLiteral("SELECT ") + cols.join(QStringLiteral(", ")) + m_tailSql;
        values = selectValues();
        // With an offset but no limit the negative limit is bound as it is, since SQLite reads a
        // negative LIMIT as none. The limit comes before the offset, as in the SQL.
        if (offset > 0 || limit >= 0) {
            sql += QStringLiteral(" LIMIT ? OFFSET ?");
            values.append(limit);
            values.append(offset);
        }
    }
    if (!rows->prepare(sql, values)) {
        *error = rows->errorText();
        return false;
    }
    return true;
}

// Joins the table to a list of (position, rowid) pairs and sorts by position, since a plain IN
// list would not keep the order the seeker found.
bool ReportData::selectRows(const std::vector<qint64>& rowids, ReportRows* rows, QString* error,
                            const QList<int>& fields) const
{
    const QString table = Database::quoteName(m_table);
    QStringList cols;
    for (qsizetype i = 0; i < (fields.isEmpty() ? m_fields.size() : fields.size()); ++i)
        cols.append(table + QLatin1Char('.') + Database::quoteName(m_fields.at(fields.isEmpty() ? int(i) : fields.at(i))));
    QString sql;
    QVariantList values;
    // VALUES needs at least one pair, so an empty list becomes a query with the same columns and
    // no rows.
    if (rowids.empty()) {
        sql = QStringLiteral("SELECT %1 FROM %2 WHERE 0").arg(cols.join(QStringLiteral(", ")), table);
    } else {
        // The rows by their numbers, in the order given.
        QStringList pairs;
        pairs.reserve(qsizetype(rowids.size()));
        values.reserve(qsizetype(rowids.size()) * 2);
        for (size_t i = 0; i < rowids.size(); ++i) {
            // Rowids 70 and 12 are bound as 0, 70, 1, 12. SQLite names the two columns of a VALUES
            // list column1 and column2.
            pairs.append(QStringLiteral("(?, ?)"));
            values.append(qint64(i));
            values.append(rowids[i]);
        }
        // CROSS JOIN makes SQLite keep the short list as the outer loop, so the table is looked up
        // by rowid and not scanned.
        sql = QStringLiteral("SELECT %1 FROM (VALUES %2) AS wanted CROSS JOIN %3 ON %3.rowid = wanted.column2 "
                             "ORDER BY wanted.column1")
                  .arg(cols.join(QStringLiteral(", ")), pairs.join(QStringLiteral(", ")), table);
    }
    if (!rows->prepare(sql, values)) {
        *error = rows->errorText();
        return false;
    }
    return true;
}

// Does nothing when the rows are already kept. Once it succeeds, select() reads from the temporary
// table in place of the sorted query.
bool ReportData::keepInOrder(QString* error)
{
    if (m_kept)
        return true;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QStringList cols;
    // Numbered names are used because a field shown in two columns would give the table two
    // columns of one name, which SQLite refuses.
    for (int i = 0; i < m_fields.size(); ++i)
        cols.append(QStringLiteral("c%1").arg(i));
    QSqlQuery q(db);
    // The connection only reads the call database; its temporary tables are its own.
    const QString columns = cols.join(QStringLiteral(", "));
    // An INTEGER PRIMARY KEY left out of the insert is numbered by SQLite, starting from 1 in a
    // new table.
    if (!q.exec(QStringLiteral("CREATE TEMP TABLE report_rows (n INTEGER PRIMARY KEY, %1)").arg(columns))) {
        *error = q.lastError().text();
        return false;
    }
    // Rows are numbered as they are inserted, which is the query's order.
    QSqlQuery fill(db);
    const QString sql = QStringLiteral("INSERT INTO temp.report_rows (%1) ").arg(columns) + m_selectSql;
    if (!fill.prepare(sql)) {
        *error = fill.lastError().text();
        return false;
    }
    for (const QVariant& v : selectValues())
        fill.addBindValue(v);
    if (!fill.exec()) {
        *error = fill.lastError().text();
        // The table goes again after a failed fill, so that a later call can create it afresh.
        q.exec(QStringLiteral("DROP TABLE IF EXISTS temp.report_rows"));
        return false;
    }
    // Set after the fill has succeeded, because from then on select() trusts the table to hold the
    // whole selection.
    m_keptColumns = columns;
    m_kept = true;
    // A page is a few dozen rows read in order: the sort's cache is given back, and a small
    // one kept, so that an open preview holds little beyond where its pages start.
    for (const char* pragma :
         {"PRAGMA main.cache_size = -256", "PRAGMA temp.cache_size = -256", "PRAGMA shrink_memory"})
        q.exec(QLatin1String(pragma));
    return true;
}

// Applies the same condition and rowid limit as the report's query, so the count agrees with the
// rows select() gives. It returns -1 with the error text on failure, which an empty selection's 0
// cannot be mistaken for.
qint64 ReportData::rowCount(QString* error) const
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    if (!q.prepare(m_countSql)) {
        *error = q.lastError().text();
        return -1;
    }
    for (const QVariant& v : m_whereValues)
        q.addBindValue(v);
    q.addBindValue(m_maxRowid);
    if (!q.exec() || !q.next()) {
        *error = q.lastError().text();
        return -1;
    }
    return q.value(0).toLongLong();
}

// A missing System table, a failed query and an empty table all give an empty text, so the owner's
// name cannot stop a report.
QString ReportData::ownerName() const
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    const QString table = Database::resolveTable(db, schema::table::System);
    if (table.isEmpty())
        return {};
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT %1 FROM %2 ORDER BY rowid LIMIT 1")
                    .arg(Database::quoteName(schema::field::RegisteredName), Database::quoteName(table)))
        || !q.next())
        return {};
    return q.value(0).toString();
}

// Only bounds on the template's date field count: a formula that tests other fields alone reads
// "as selected".
QString ReportData::rangeText() const
{
    if (m_formula.isEmpty())
        return QStringLiteral("of all dates");
    const SelectionFormula::Range r = m_formula.rangeOf(m_dateField);
    // A whole-day bound is shown as a date, any other with its time.
    const auto show = [](const SelectionFormula::Bound& b) {
        return b.isDay ? text::isoDate(b.value) : text::isoDateTime(b.value, true);
    };
    if (r.from && r.to)
        return QStringLiteral("from %1 to %2").arg(show(*r.from), show(*r.to));
    if (r.from)
        return QStringLiteral("from %1").arg(show(*r.from));
    if (r.to)
        return QStringLiteral("up to %1").arg(show(*r.to));
    return QStringLiteral("as selected");
}

} // namespace tallicor::reports
