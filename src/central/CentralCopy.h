#pragma once

#include <QString>
#include <atomic>

// Reports over the central log run on the program's one report engine: the calls are fetched
// into a private call database, and the engine reads that as it reads the machine's own log.
namespace tallicor::central {

// The extra column of the private copy's OutBoundData, so that a report can group or select by
// the machine a call was made on.
inline const QString kMachineField = QStringLiteral("machine");

// Makes a new call database at target (which must not exist) holding the central log's calls,
// those of every machine or, with machine given, of that one, with the settings, contacts and
// call types of the call database at localPath, whose central log it reads. The number of
// calls goes to copied. False with a message for the user in error.
//
// With control given, the copy counts the calls copied so far into it and gives up, false with
// cancelled() set, soon after another thread cancels it (within a tenth of a second of the
// server's answer, or of the connect time limit while it is still connecting).
class CopyControl
{
public:
    void cancel() { m_cancelled.store(true, std::memory_order_relaxed); }
    bool cancelled() const { return m_cancelled.load(std::memory_order_relaxed); }
    const std::atomic<bool>* flag() const { return &m_cancelled; }
    void setCopied(qint64 calls) { m_copied.store(calls, std::memory_order_relaxed); }
    qint64 copied() const { return m_copied.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> m_cancelled { false };
    std::atomic<qint64> m_copied { 0 };
};

bool copyCentralCalls(const QString& localPath, const QString& target, const QString& machine, qint64* copied,
    QString* error, CopyControl* control = nullptr);

// The message of a copy given up at the user's word.
inline const QString kCopyCancelled = QStringLiteral("The central log's calls were not fetched: cancelled.");

} // namespace tallicor::central
