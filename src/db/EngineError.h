#pragma once

#include <QString>

class QSqlError;

// What a failure of the database engine means, read once for every part of the program: each
// part tells the user in its own words, but all of them agree on what happened.
namespace tallicor {

enum class EngineFault {
    Damaged, // the file's pages do not hold together; no retry mends it
    NotADatabase, // the file is no database (or its header is gone)
    Locked, // another connection holds the lock
    ReadOnly, // the file, its folder or its disk refuses writes
    DiskFull,
    InputOutput, // the disk reported an error
    Other,
};

// By SQLite's result code (primary or extended) where it names a fault; by the engine's text
// otherwise, and for a code of 0 (none at hand). A trigger's RAISE carries its own text under a
// constraint code, so such codes are read by their text.
EngineFault classifyEngineError(int resultCode, const QString& text);
EngineFault classifyEngineError(const QString& text);
// Qt's SQLite driver keeps the result code as the error's native code.
EngineFault classifyEngineError(const QSqlError& error);

} // namespace tallicor
