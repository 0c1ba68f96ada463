#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include "db/SchemaNames.h"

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

struct Upgrade
{
    QStringList added; // what was added, as the user reads it; empty when nothing was missing
    QString backup; // the copy made before, beside the file; empty when nothing was changed
};

// Adds what an older call database lacks (the Budget table, an index on OutBoundData.Start),
// after a copy of the whole file beside it. Rows, tables and indexes already there are left
// exactly as they are. False with a reason in error; the file is then as it was.
bool upgradeDatabase(const QString& path, Upgrade* result, QString* error);

// The one line that tells the user how to upgrade the database at path.
QString upgradeHint(const QString& path);

} // namespace tallicor::schema
