#pragma once

#include <QString>
#include <QStringList>

#include <atomic>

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
// With QuickCheck::Later the engine's quick check, which reads every page of the file and so
// grows with the log, is left out: what remains reads the file's header, its schema and a few
// pages, in bounded time, and quickCheck() does the rest (DatabaseCheck, off the window's thread).
enum class QuickCheck { Now, Later };
QString checkDatabase(const QString& path, bool* damaged = nullptr, QuickCheck quick = QuickCheck::Now);

// The engine's quick check of every page of the database at path, on a read-only connection of
// its own; safe on any thread. Returns the empty text when the file holds together, else the
// message for the user (damaged set when the file is damaged). A set stop ends it early, with
// the empty text and stopped set.
QString quickCheck(const QString& path, bool* damaged, const std::atomic<bool>* stop = nullptr,
                   bool* stopped = nullptr);

// The message for a damaged database at path, with the engine's words and what the user can do.
QString damaged(const QString& path, const QString& engineText);

} // namespace tallicor::schema
