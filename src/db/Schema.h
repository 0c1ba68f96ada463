#pragma once

#include <QString>
#include <QStringList>

// The call database: its file name, its tables and fields, how a new one is made and how an
// existing one is checked before the program relies on it.
namespace tallicor::schema {

inline const QString kDatabaseFile = QStringLiteral("Modem Calls.mdb");

struct Table
{
    QString name;
    QStringList fields; // as stored, blanks and question mark included
};

// The four tables and the fields the program reads and writes, in their stored order.
const QList<Table>& tables();

// Makes a new call database at path: the four tables, the one System row (port 1, the empty
// owner's name, New Install true) and a few call types. Refuses, and changes nothing, when a
// file already stands at path. Returns false with a reason in error.
bool createDatabase(const QString& path, QString* error);

// Checks that the database at path can be used: it exists, can be read and written, holds the
// four tables with their fields and the System row. Returns the empty text when it can, or a
// message for the user that names the file, the folder looked in and what is wrong.
// A damaged file (failing the engine's quick check) is told as damaged, with what the user can
// do, and damaged set when given; a lock another program holds is waited for as long as the
// program waits at start, then told as a lock. A file refused is left as it was found.
QString checkDatabase(const QString& path, bool* damaged = nullptr);

// The message for a damaged database at path, with the engine's words and what the user can do.
QString damaged(const QString& path, const QString& engineText);

} // namespace tallicor::schema
