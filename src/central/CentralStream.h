#pragma once

#include "central/CentralCopy.h"

#include <QString>
#include <memory>
#include <thread>

namespace tallicor::central {

// A report that reads the central log's calls once, from the first to the last in start order
// (a file of the calls' values, say), needs no copy of them. A stream makes a private call
// database whose settings, contacts and call types are the local database's and whose
// OutBoundData is read from the server while the report engine reads it: its rows are numbered
// as they come, in start order, and the highest number is known from the start (the server
// counts the calls in the same snapshot of the log before it sends them). Only this process can
// read that table, and only once from its first row; a second reading fails, and so does any
// other order than the one it comes in, which the engine's own sort then gives.
class CallStream
{
public:
    // Makes target (which must not exist) and starts reading the server; returns once the server
    // has counted the calls. Null with a message for the user in error.
    static std::unique_ptr<CallStream> open(
        const QString& localPath, const QString& target, const CentralSelection& selection, QString* error);
    // Stops reading the server, if it still reads.
    ~CallStream();
    CallStream(const CallStream&) = delete;
    CallStream& operator=(const CallStream&) = delete;

    // Gives up the reading, from any thread: the report reading the table then fails soon after.
    void cancel();
    qint64 count() const;
    // Why the calls could not all be read, in the user's words; empty while nothing went wrong.
    QString failure() const;

    struct Shared;

private:
    CallStream() = default;
    std::shared_ptr<Shared> m_shared;
    std::thread m_reader;
};

} // namespace tallicor::central
