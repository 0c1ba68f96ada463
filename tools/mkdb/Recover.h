#pragma once

#include <QString>

class QTextStream;

namespace tallicor::recover {

// Reads what can still be read of a damaged call database into a new file beside it, named
// "<name> recovered.<suffix>", and leaves the damaged file (and its -wal and -shm) as they are.
// The new file is put in place only when it holds every call that could be read. Says what
// happened on out or err; returns the exit status (0 recovered, 1 not).
int recoverDatabase(const QString& path, QTextStream& out, QTextStream& err);

// The name the recovered copy of path gets.
QString recoveredPath(const QString& path);

} // namespace tallicor::recover
