#pragma once

#include "db/RowReader.h"
#include "reports/ReportError.h"
#include "reports/ReportTemplate.h"
#include "reports/SelectionFormula.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <memory>
#include <vector>

namespace tallicor::reports {

class GroupSeek;
class RunControl;

// A report's rows are read forward only, straight from SQLite: a report reads every value of a
// row once, so none is cached or copied on the way.
using ReportRows = RowReader;

// The rows of one report run: a read-only connection of its own to the call database, the
// template's fields resolved against the table and the selection compiled to SQL.
//
// Rows are read with forward-only queries, so a run holds only the rows it is laying out. The
// rows are those present when the data was opened: calls logged afterwards (rows are only ever
// added) are left out, so that every pass over a report sees the same rows.
class ReportData
{
public:
    ReportData();
    ~ReportData();
    ReportData(const ReportData&) = delete;
    ReportData& operator=(const ReportData&) = delete;

    // With a control, a cancel interrupts whatever statement the connection is running.
    bool open(const QString& databasePath, const ReportTemplate& t, const QString& formula, ReportFailure* failure,
              RunControl* control = nullptr);

    // Each row holds the template's columns in order, then the group field where it is not one
    // of the columns.
    int fieldCount() const { return int(m_fields.size()); }
    int groupIndex() const { return m_groupIndex; }
    QString databasePath() const { return m_path; }
    QString groupField() const { return m_groupIndex < 0 ? QString() : m_fields.at(m_groupIndex); }
    const SelectionFormula& formula() const { return m_formula; }
    // The owner's name from the System table's first row; empty where there is none.
    QString ownerName() const;
    // "from 1996-01-01 to 2002-12-31", "from ...", "up to ...", "of all dates" or "as selected".
    QString rangeText() const;

    // Runs the report's query from the given row on, for at most `limit` rows (all when
    // negative), holding the given fields (by index; all when empty); the query stands before
    // its first row.
    bool select(qint64 offset, ReportRows* rows, QString* error, qint64 limit = -1,
                const QList<int>& fields = {}) const;
    qint64 rowCount(QString* error) const;

    // Sorts the selected rows once into a table of this connection, numbered in the report's
    // order, so that any stretch of them is read again at once rather than sorted again.
    bool keepInOrder(QString* error);
    bool isKeptInOrder() const { return m_kept; }

    // Whether the first rows asked for last were read group by group through an index rather
    // than sorted (see GroupSeek).
    bool firstRowsReadByIndex() const { return m_readByIndex; }

    // The query and its values, for running the same selection elsewhere.
    QString selectSql() const { return m_selectSql; }
    QVariantList selectValues() const;

private:
    // True when the formula's range of dates takes in the first and the last call of the log, so
    // that an index on the date field would pick out every call: the report's order starting
    // with a text, the table is then read straight through rather than call by call from it.
    bool datesCoverEveryCall(const QSqlDatabase& db) const;
    // The given rows of the table, in the order given.
    bool selectRows(const std::vector<qint64>& rowids, ReportRows* rows, QString* error, const QList<int>& fields) const;

    QString m_connection;
    QSqlDatabase m_db;
    sqlite3* m_handle = nullptr;
    QString m_path;
    QString m_table;
    QStringList m_fields;
    int m_groupIndex = -1;
    SelectionFormula m_formula;
    QString m_dateField;
    QString m_where;
    QVariantList m_whereValues;
    QString m_selectSql;
    QString m_tailSql; // FROM ... ORDER BY ...
    QString m_countSql;
    qint64 m_maxRowid = 0;
    bool m_kept = false;
    QString m_keptColumns;
    RunControl* m_control = nullptr;
    // The first page's rows without the sort, where an index serves.
    std::unique_ptr<GroupSeek> m_seek;
    mutable bool m_readByIndex = false;
};

// Why the call database at path could not be read, in the report's words, from the engine's
// text: locked by another program, damaged (with what to do), no database at all, or the
// engine's own words.
QString databaseFault(const QString& path, const QString& engineText);

} // namespace tallicor::reports
