/*
 * Sorts a failure of the database engine into one EngineFault, by result code first and by the
 * wording of the message second. The QSqlError form extracts the number and hands it to the form
 * taking a code, which turns to the text when the code names no fault.
 */
#include "db/EngineError.h"

#include <QSqlError>
#include <sqlite3.h>

#include <optional>

namespace tallicor {

namespace {

std::optional<EngineFault> byCode(int resultCode)
{
    // An extended code keeps its primary code in the low byte: 266 (SQLITE_IOERR_READ) gives 10,
    // SQLITE_IOERR.
    switch (resultCode & 0xff) {
    case SQLITE_CORRUPT:
        return EngineFault::Damaged;
    case SQLITE_NOTADB:
        return EngineFault::NotADatabase;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return EngineFault::Locked;
    case SQLITE_READONLY:
        return EngineFault::ReadOnly;
    case SQLITE_FULL:
        return EngineFault::DiskFull;
    case SQLITE_IOERR:
        return EngineFault::InputOutput;
    default:
        // Not EngineFault::Other, which would end the search before the text is read.
        return std::nullopt;
    }
}

// The text is already in lower case, so word must be too.
bool has(const QString& lower, const char* word)
{
    return lower.contains(QLatin1String(word));
}

} // namespace

EngineFault classifyEngineError(const QString& text)
{
    const QString lower = text.toLower();
    // "database disk image is malformed" names the disk too: damage is looked for first.
    if (has(lower, "malformed") || has(lower, "corrupt"))
        return EngineFault::Damaged;
    if (has(lower, "not a database"))
        return EngineFault::NotADatabase;
    if (has(lower, "i/o error"))
        return EngineFault::InputOutput;
    if (has(lower, "readonly") || has(lower, "read-only") || has(lower, "read only"))
        return EngineFault::ReadOnly;
    // "database or disk is full"; a table or a name with "full" in it is not the disk.
    if (has(lower, "disk") && has(lower, "full"))
        return EngineFault::DiskFull;
    if (has(lower, "locked") || has(lower, "busy"))
        return EngineFault::Locked;
    return EngineFault::Other;
}

EngineFault classifyEngineError(int resultCode, const QString& text)
{
    if (const std::optional<EngineFault> fault = byCode(resultCode))
        return *fault;
    return classifyEngineError(text);
}

EngineFault classifyEngineError(const QSqlError& error)
{
    bool isNumber = false;
    const int code = error.nativeErrorCode().toInt(&isNumber);
    // A native code that is no number is passed as 0, which matches no case in byCode.
    return classifyEngineError(isNumber ? code : 0, error.text());
}

} // namespace tallicor
