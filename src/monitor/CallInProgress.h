#pragma once

#include "monitor/CallState.h"
#include "monitor/CallWriter.h"

#include <QString>
#include <functional>
#include <optional>

namespace tallicor {

// The call in progress, kept durably beside the call database so that a call survives the
// program being killed, crashing or losing its power: at the next start it is logged, or goes on
// if the line is still up.
//
// It is a small text file, not a row of the database: it must be refreshed while a call lasts
// even when another program holds the database locked, it needs no new table or field in a
// database made by an older tallicor-mkdb, and it can never be mistaken for a logged call.
// Every write replaces the file whole (a temporary file, synced, renamed over it, the folder
// synced), so a reader finds the old record or the new one, never half of one.
//
// The file is written when a call starts, when the New call dialog's boxes change and once a
// minute while the call lasts, never on every tick: a kill loses less than a minute of the
// call's length. It is removed once the call has been handed to the call record writer.
class CallInProgress
{
public:
    using Notify = std::function<void(const QString& message)>;

    // The longest the record's last-seen moment lags behind the line.
    static constexpr int kRefreshSeconds = 60;
    static const QString kFileName;
    // Beside the record, two files of blank lines kept ready so that it is still written at a
    // full disk, each far more than a record takes. Each write at a full disk takes one; the
    // space of the record it replaces makes that one anew.
    static constexpr qint64 kReserveBytes = 4096;
    static QString reservePathFor(const QString& path, int which = 1)
    {
        return path + (which == 1 ? QStringLiteral(".reserve") : QStringLiteral(".reserve%1").arg(which));
    }

    struct Record
    {
        double start = 0; // when the call was first seen connected
        double seen = 0;  // the last moment it was seen connected
        // The dialog's boxes; none while the dialog is not loaded (its close box unloaded it),
        // when the call is logged with what a freshly loaded dialog shows.
        std::optional<CallChoice> choice;
        // The line's byte counters at the call's start and when it was last seen; none on a line
        // that is no network interface.
        std::optional<LineTraffic> trafficStart;
        std::optional<LineTraffic> trafficSeen;

        bool operator==(const Record&) const = default;
    };

    // The record's file; empty: none is kept.
    void setPath(const QString& path) { m_path = path; }
    QString path() const { return m_path; }
    // Where a failure to keep the record is told, once while it lasts.
    void setNotify(Notify notify) { m_notify = std::move(notify); }

    // After each tick: writes the record when a call started, its boxes changed or a minute has
    // passed since the last write; removes it once no call is in progress.
    // endedCallUnsafe: the call that ended could be kept in memory only (neither the database
    // nor the kept-calls file took it), so its record stays until the next call's replaces it.
    void follow(const CallState& state, const std::optional<CallChoice>& choice, bool endedCallUnsafe = false);
    // Writes the record now, whatever was written last: the session is being saved, and the
    // program may be killed next without ending in order.
    void saveNow(const CallState& state, const std::optional<CallChoice>& choice);
    // Takes a record read at start-up as the one on disk (a call that goes on).
    void adopt(const Record& record) { m_saved = record; }

    // The record a run left; none when there is none. An unreadable file is set aside under
    // another name and reported through error. Makes the reserve ready.
    std::optional<Record> load(QString* error) const;
    bool save(const Record& record, QString* error);
    bool clear(QString* error);

    static QString textOf(const Record& record);
    // The record in text; none, with what is wrong in why, when it is not one this program wrote
    // for a call it saw (times that are no call's included).
    static std::optional<Record> parse(const QString& text, QString* why = nullptr);

private:
    void tell(bool ok, const QString& error);
    void makeReserves() const;

    QString m_path;
    Notify m_notify;
    std::optional<Record> m_saved; // what the file holds, as far as this run knows
    bool m_failing = false;        // the user has been told the record cannot be kept
};

} // namespace tallicor
