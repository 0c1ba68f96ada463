#pragma once

#include "monitor/CallState.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <algorithm>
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
    // Its length as measured on a clock that never jumps; none when only its times tell it (a
    // call read back from a file, or recovered after a crash).
    std::optional<qint64> seconds;
};

// Why a start and a finish read back from a file beside the call database cannot be those of a
// call this program saw: not numbers, infinite, outside the years 1970 to 2099 (before the
// system clock's first day, or past any date a real clock of this machine gives), or a finish
// before the start. Empty when they can be.
QString timesProblem(double start, double finish);

// The calls that ended but are not yet in the call log, oldest first. Each is also written at
// once to a plain-text file beside the database, flushed to the disk, so that a crash, a kill or
// the end of the session loses none of them; a call is crossed off the file only after its row
// is committed, and the file goes when the last one has gone.
//
// The file has one call a line, its fields separated by tabs: start and finish as a person
// reads them, the contact and the call type (a tab, a line break or a percent sign in them
// written as %09, %0A, %0D or %25), then start and finish as stored. Lines starting with '#' are
// notes for a person. Everything read back is checked before it is logged: a line that is not a
// call this program wrote (cut short, edited, garbage, times that are no call's) is never
// logged; the file as it was is kept aside under another name, once, and only its calls stay.
//
// At a full disk the file would be made empty, or not at all. So a reserve of fixed size, of
// blank lines, is kept ready beside it: when the disk refuses the file, the calls are written
// into the reserve's own blocks, which the disk has already given, and the reserve takes the
// file's name.
class KeptCalls
{
public:
    // The longest line a call of this program makes: two dates, four numbers and the two boxes'
    // texts with every character escaped fit well within it. A longer line is not read.
    static constexpr qsizetype kMaxLineBytes = 16 * 1024;
    // Past this much, the file is not read: far more calls than a long outage leaves.
    static constexpr qint64 kMaxFileBytes = 32 * 1024 * 1024;
    // The reserve beside the file.
    static constexpr qint64 kReserveBytes = 64 * 1024;

    // The file kept beside the call database at databasePath.
    static QString pathFor(const QString& databasePath);
    // Its reserve.
    static QString reservePathFor(const QString& keptPath);

    // An empty path keeps the calls in memory only.
    void setPath(const QString& path) { m_path = path; }
    QString path() const { return m_path; }

    bool isEmpty() const { return m_calls.empty(); }
    const FinishedCall& front() const { return m_calls.front(); }
    QList<FinishedCall> calls() const { return {m_calls.begin(), m_calls.end()}; }
    // The oldest count of them.
    QList<FinishedCall> first(qsizetype count) const
    {
        return {m_calls.begin(), m_calls.begin() + std::min<qsizetype>(count, qsizetype(m_calls.size()))};
    }
    qsizetype size() const { return qsizetype(m_calls.size()); }

    // Adds a call after the others. It is kept in memory whatever happens; false, with the reason,
    // when the file could not be written.
    bool add(const FinishedCall& call, QString* error);
    // Crosses off the oldest call, once its row is committed. False, with the reason, when the file
    // could not be rewritten (the call is then read back at the next start and found logged).
    bool removeFront(QString* error) { return removeFirst(1, error); }
    // Crosses off the oldest count calls at once, with one rewrite of the file, once their rows
    // are committed together.
    bool removeFirst(qsizetype count, QString* error);
    // Reads the calls that an earlier run left in the file, after any already kept, and makes
    // the reserve ready. False, with what was found and where it was kept, when the file held
    // anything that is not a call; its calls are read all the same.
    bool load(QString* error);
    // Forgets the calls held in memory; the file is left as it is.
    void clear() { m_calls.clear(); }

    // One call as a line of the file, without its line break, and back; why tells what is wrong
    // with a line that is not a call.
    static QString lineFor(const FinishedCall& call);
    static std::optional<FinishedCall> parseLine(const QString& line, QString* why = nullptr);

private:
    bool rewrite(QString* error);
    bool writeIntoReserve(QString* error);
    bool writeIntoPadding(const QByteArray& line);
    void makeReserve();

    QString m_path;
    std::deque<FinishedCall> m_calls;
    // The file holds lines that could not be set aside: it is only added to, never rewritten.
    bool m_onlyAdd = false;
    // Where the blank lines that end the file begin, when it was made from the reserve: lines
    // added there need no more room from the disk. -1: not known.
    qint64 m_padding = -1;
};

} // namespace tallicor
