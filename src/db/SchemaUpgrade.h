#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include "db/SchemaNames.h"

#include <functional>

struct sqlite3;

// What the call database holds beyond the four tables every copy of the program relies on: the
// statistics' settings. A new database gets them from the start; an older one gets them from
// "tallicor-mkdb --upgrade", which adds what is missing and changes nothing else.
namespace tallicor::schema {

// One row: the monthly budget ("Monthly Budget": the amount as text with a point, null for
// none) and the budget warnings already given ("Warned Month": "YYYY-MM"; "Warned Percent":
// 0, 80 or 100 for that month).
inline const QString kBudgetTable = table::Budget;

// Makes the Budget table and its row in an open database (inside the caller's transaction).
bool addBudgetTable(QSqlDatabase& db, QString* error);

// The statement that makes the index on the call log's start.
QString startIndexStatement();

// Whether the database has an index whose first column is OutBoundData.Start.
bool hasStartIndex(const QSqlDatabase& db);

// The indexes the reports grouped by contact or by call type read their first page through: the
// call log by the group's field, then by Start. A new database has them; an older one gets them
// from an upgrade, or from the program itself once it runs (buildReportIndexes). A file without
// them works as before: its reports read the whole log.
QStringList reportIndexStatements();
// The statement that makes the report index by group (Name or TypeOfCall).
QString reportIndexStatement(const QString& group);
// The names of the report indexes a new database has.
QStringList reportIndexNames();

// The name of an index of table whose first columns are columns, in order, ascending, over every
// row, each column compared as stored (no collation but the binary one, in the table as in the
// index); empty when there is none.
QString indexOn(sqlite3* db, const QString& table, const QStringList& columns);

// The group fields of the report indexes db lacks.
QStringList missingReportIndexes(sqlite3* db);

enum class IndexBuild {
    Built, // every missing index was made
    NoneMissing,
    Skipped, // the file cannot take them now (read-only, short of room, locked, ...): left as it is
    Stopped, // stop said so; the index being made was rolled back
};

// Makes the report indexes the call database at path lacks, each in a transaction of its own,
// on a connection of its own; safe on any thread, and meant for one that is not the windows'.
// While SQLite makes an index it holds the file's write lock (seconds at millions of calls): a
// call ending meanwhile meets a lock, is kept and is stored once the index is made. A file short
// of room for an index is not started on. stop is asked every few thousand steps of the engine
// and while a lock is waited for. why, when given, gets the engine's words of a Skipped build.
IndexBuild buildReportIndexes(const QString& path, const std::function<bool()>& stop = {}, QString* why = nullptr);

// True while this process makes one of those indexes, so that a write meeting its lock can say
// whose lock it is.
bool buildingReportIndex();

struct Upgrade
{
    QStringList added; // what was added, as the user reads it; empty when nothing was missing
    QString backup; // the copy made before, beside the file; empty when nothing was changed
};

// Adds what an older call database lacks (the Budget table, the indexes on OutBoundData.Start and
// the report indexes, the tariff tables),
// after a copy of the whole file beside it. Rows, tables and indexes already there are left
// exactly as they are. False with a reason in error; the file is then as it was.
bool upgradeDatabase(const QString& path, Upgrade* result, QString* error);

// The one line that tells the user how to upgrade the database at path.
QString upgradeHint(const QString& path);

} // namespace tallicor::schema
