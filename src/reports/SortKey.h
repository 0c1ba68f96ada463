#pragma once

#include <QSqlDatabase>
#include <QString>

// Texts in a report sort as the user's locale orders them, for every letter ("Émile" before
// "Zoë"), not by the codes of their characters.
namespace tallicor::reports {

// The SQL function that gives a text's sort key (a blob that sorts bytewise in the locale's
// order; a null and an empty text have the same key).
inline const QString kSortKeyFunction = QStringLiteral("tallicor_sort_key");

// The SQL function that gives a text as one of its canonically equal forms (Unicode's NFC), a
// null as the empty text: texts that read alike ("é" typed as one letter or as "e" and an
// accent) sort together and make one group, while what was typed is what is shown.
inline const QString kSameTextFunction = QStringLiteral("tallicor_same_text");

// Makes kSortKeyFunction and kSameTextFunction known to a SQLite connection, for the user's
// locale. False with a reason when it cannot.
bool installSortKey(const QSqlDatabase& db, QString* error);

} // namespace tallicor::reports
