#pragma once

#include "db/Cost.h"
#include "monitor/CallState.h"
#include "monitor/KeptCalls.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <utility>
#include <optional>

namespace tallicor {

class Clock;
class DataSource;

// The contact a logged call is costed against.
struct Contact
{
    bool found = false;
    QVariant name;
    QVariant timed;
    QVariant localCall;
    TariffUse tariff; // none: costed by localCall and timed
};

// One row of the call log, in the order its fields are written.
using CallRow = QList<QPair<QString, QVariant>>;

// WriteCall: ends the call in progress, looks up its contact and adds one row to the call log
// of the file the main window's `calldata` has open, in one transaction. The lookup and the
// INSERT are prepared once on the shared connection and reused for every call.
//
// A row that cannot be stored (read-only file, full disk, a locked or damaged database) is not
// lost: the call is kept, in memory and in the kept-calls file beside the database, and tried
// again on later ticks, oldest first, until it is stored. The user is told once when a failure
// begins, not on every retry, and once more when the calls are stored. A try meeting another
// program's lock waits only a moment (Database::setBusyTimeout), so the tick is never held up.
// A call is crossed off the kept ones only once its row is committed, and one read
// back from the file is first looked for in the log, so none is ever written twice.
class CallWriter
{
public:
    using Notify = std::function<void(const QString& message)>;
    using ReadChoice = std::function<CallChoice()>;

    enum class Result {
        NoCall, // no call was in progress
        Logged, // the call's row is stored
        Kept    // the call is kept, to be stored on a later tick
    };

    CallWriter(CallState& state, DataSource* callMaster, DataSource* calldata, const Clock& clock);
    ~CallWriter();

    // Where messages for the user go.
    void setNotify(Notify notify) { m_notify = std::move(notify); }
    // Told when the calls kept through a failure the user was told of are all stored.
    void setStoredNotify(std::function<void()> stored) { m_stored = std::move(stored); }
    // Keeps failed calls in this file too, and reads back those an earlier run left there. True
    // when there were none or they could be read.
    bool useKeptFile(const QString& path, QString* error);
    QString keptFile() const { return m_kept.path(); }
    // The user has been told already why calls cannot be stored (a database found damaged).
    void failureTold() { m_failing = true; }
    // Told of each call once its row is committed (a kept call too, when it is stored at last).
    void setLogged(std::function<void(const FinishedCall&)> logged) { m_logged = std::move(logged); }

    // WriteCall. Unless a call is in progress, only retries kept calls. Otherwise fixes the
    // call's finish at the current time, ends the call (InCall false before any database step),
    // reads the dialog's boxes through readChoice and logs the call.
    // A finish given (timed on the clocks that never jump, with its measured length) is used in
    // place of the current time.
    Result writeCall(const ReadChoice& readChoice, std::optional<double> finish = std::nullopt,
                     std::optional<qint64> seconds = std::nullopt);

    // Kept calls are stored so many at a time, each batch in one transaction and crossed off
    // with one rewrite of the kept-calls file, so that a long list left by an earlier run is
    // stored over a few ticks, the line probed every second meanwhile.
    static constexpr qsizetype kBatch = 100;
    // Tries the kept calls again, oldest first: one batch, or all of them, batch after batch,
    // stopping at the first batch that fails. True when none is left.
    bool retryKept(bool all = false);
    // The calls read back from the kept-calls file that were stored since the last asking (not
    // those found in the log already), each once, in order.
    QList<FinishedCall> takeStoredFromFile() { return std::exchange(m_storedFromFile, {}); }
    bool hasKept() const { return !m_kept.isEmpty(); }
    // Calls are kept, and the kept-calls file could not be written: they are in memory only.
    bool keptInMemoryOnly() const { return hasKept() && !m_keptFileError.isEmpty(); }
    QList<FinishedCall> kept() const { return m_kept.calls(); }
    // Forgets the kept calls (the program ends without logging); the kept-calls file stays.
    void dropKept() { m_kept.clear(); m_failing = false; }
    // Logs a call that ended earlier (one left in progress by a run that did not end in order)
    // as a call ending now is: kept when it cannot be stored yet.
    Result logCall(const FinishedCall& call);
    // Whether the log holds a call that started at start; false with error when it cannot be read.
    bool isLogged(double start, bool* logged, QString* error);
    // The start and finish of the call that started last in the log; none for an empty log (or
    // one that cannot be read, with error).
    std::optional<QPair<double, double>> lastLogged(QString* error);
    // The row a call was logged with, as it now stands: its contact, call type and cost. Found
    // by the call's start and finish (the last such row); false with error when it is not there.
    bool loggedRow(const FinishedCall& call, CallRow* row, QString* error);
    // Corrects the row of a call just logged to another choice: its contact and call type, and
    // its cost by the same rule as any call, in one statement. Nothing else of the row, and no
    // other row, changes. False with error when it cannot be stored (the row stays as it was).
    bool correctCall(const FinishedCall& call, const CallChoice& choice, CallRow* corrected, QString* error);

    // Lets go of the writer's statements and its hold on the connection, so that the sources
    // closing at the program's end close the file.
    void closeStatements();

    // The row logged for a call and the contact found for it.
    static CallRow rowFor(const FinishedCall& call, const Contact& contact);
    // The user's words for why a row could not be stored, from the engine's text.
    static QString reasonFor(const QString& engineText);
    // The engine's text says the file is damaged, which no retry mends.
    static bool isDamage(const QString& engineText);
    // A kept call as the user knows it: "Ann Smith, 05/03/2024 10:00:00 to 10:05:30".
    static QString describe(const FinishedCall& call);

private:
    struct Statements;

    bool prepare(QString* error);
    bool findContact(const QString& name, Contact* contact, QString* error);
    bool store(const FinishedCall& call, QString* error);
    bool storeBatch(const QList<FinishedCall>& calls, QList<FinishedCall>* stored, QString* error);
    void keep(const FinishedCall& call);
    void tellFailure(const QString& error);
    QString databasePath() const;

    CallState& m_state;
    DataSource* m_callMaster;
    DataSource* m_calldata;
    const Clock& m_clock;
    Notify m_notify;
    std::function<void(const FinishedCall&)> m_logged;
    std::unique_ptr<Statements> m_statements; // prepared once for the open file, then reused
    std::function<void()> m_stored;
    KeptCalls m_kept;
    QString m_keptFileError; // why the kept-calls file could not be written, while it cannot
    bool m_failing = false;  // the user has been told of the failure still going on
    QList<FinishedCall> m_storedFromFile;
    bool m_inBatch = false; // a batch's transaction is open: a store makes none of its own
};

} // namespace tallicor
