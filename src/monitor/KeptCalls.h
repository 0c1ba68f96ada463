#pragma once

#include "monitor/CallState.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <deque>
#include <optional>

namespace tallicor {

// What the New call dialog's two boxes hold when a call is logged.
struct CallChoice
{
    QString name; // the contact called, as typed or picked
    QString type; // the type of call

    bool operator==(const CallChoice&) const = default;
};

// A call that has ended and is to be logged.
struct FinishedCall
{
    double start = 0;
    double finish = 0;
    CallChoice choice;
    std::optional<LineTraffic> traffic; // what it moved, on a network line
    // Read back from the kept-calls file: its row may already be in the log, when the program was
    // stopped between storing it and crossing it off.
    bool fromFile = false;
};

// The calls that ended but are not yet in the call log, oldest first. Each is also written at
// once to a plain-text file beside the database, flushed to the disk, so that a crash, a kill or
// the end of the session loses none of them; a call is crossed off the file only after its row
// is committed, and the file goes when the last one has gone.
//
// The file has one call a line, its fields separated by tabs: start and finish as a person
// reads them, the contact and the call type (a tab, a line break or a percent sign in them
// written as %09, %0A, %0D or %25), then start and finish as stored. Lines starting with '#' are
// notes for a person; a line that cannot be read is left in the file as it is.
class KeptCalls
{
public:
    // The file kept beside the call database at databasePath.
    static QString pathFor(const QString& databasePath);

    // An empty path keeps the calls in memory only.
    void setPath(const QString& path) { m_path = path; }
    QString path() const { return m_path; }

    bool isEmpty() const { return m_calls.empty(); }
    const FinishedCall& front() const { return m_calls.front(); }
    QList<FinishedCall> calls() const { return {m_calls.begin(), m_calls.end()}; }

    // Adds a call after the others. It is kept in memory whatever happens; false, with the reason,
    // when the file could not be written.
    bool add(const FinishedCall& call, QString* error);
    // Crosses off the oldest call, once its row is committed. False, with the reason, when the file
    // could not be rewritten (the call is then read back at the next start and found logged).
    bool removeFront(QString* error);
    // Reads the calls that an earlier run left in the file, after any already kept. True when
    // there is no file.
    bool load(QString* error);
    // Forgets the calls held in memory; the file is left as it is.
    void clear() { m_calls.clear(); }

    // One call as a line of the file, without its line break, and back.
    static QString lineFor(const FinishedCall& call);
    static std::optional<FinishedCall> parseLine(const QString& line);

private:
    bool rewrite(QString* error);

    QString m_path;
    std::deque<FinishedCall> m_calls;
    QStringList m_unreadable; // lines of the file that are not calls, kept for a person to read
};

} // namespace tallicor
