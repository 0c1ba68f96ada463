#pragma once

#include <QSqlDatabase>
#include <QString>

// Texts in a report sort as the user's locale orders them, for every letter ("Émile" before
// "Zoë"), not by the codes of their characters.
namespace tallicor::reports {

// The SQL function that gives a text's sort key (a blob that sorts bytewise in the locale's
// order; a null and an empty text have the same key).
inline const QString kSortKeyFunction = QStringLiteral("tallicor_sort_key");

// Makes kSortKeyFunction known to a SQLite connection, for the user's locale. False with a
// reason when it cannot.
bool installSortKey(const QSqlDatabase& db, QString* error);

} // namespace tallicor::reports
