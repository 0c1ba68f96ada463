#pragma once

#include "monitor/CallState.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>
#include <deque>
#include <functional>

namespace tallicor {

class Clock;
class DataSource;

// What the New call dialog's two boxes hold when a call is logged.
struct CallChoice
{
    QString name; // the contact called, as typed or picked
    QString type; // the type of call
};

// A call that has ended and is to be logged.
struct FinishedCall
{
    double start = 0;
    double finish = 0;
    CallChoice choice;
};

// The contact a logged call is costed against.
struct Contact
{
    bool found = false;
    QVariant name;
    QVariant timed;
    QVariant localCall;
};

// One row of the call log, in the order its fields are written.
using CallRow = QList<QPair<QString, QVariant>>;

// WriteCall: ends the call in progress, looks up its contact and adds one row to the call log
// through the main window's `calldata`, in one transaction.
//
// A row that cannot be stored (read-only file, full disk, a database locked for too long) is not
// lost: the call is kept in memory and tried again on later ticks, oldest first, until it is
// stored. The user is told once when a failure begins, not on every retry. A call is removed
// from the kept ones only once its row is committed, so none is ever written twice.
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

    // Where messages for the user go.
    void setNotify(Notify notify) { m_notify = std::move(notify); }
    // Told of each call once its row is committed (a kept call too, when it is stored at last).
    void setLogged(std::function<void(const FinishedCall&)> logged) { m_logged = std::move(logged); }

    // WriteCall. Unless a call is in progress, only retries kept calls. Otherwise fixes the
    // call's finish at the current time, ends the call (InCall false before any database step),
    // reads the dialog's boxes through readChoice and logs the call.
    Result writeCall(const ReadChoice& readChoice);

    // Tries the kept calls again, oldest first, stopping at the first that still fails. True
    // when none is left.
    bool retryKept();
    bool hasKept() const { return !m_kept.empty(); }
    QList<FinishedCall> kept() const { return {m_kept.begin(), m_kept.end()}; }
    // Forgets the kept calls (the program ends without logging).
    void dropKept() { m_kept.clear(); m_failing = false; }

    // The row logged for a call and the contact found for it.
    static CallRow rowFor(const FinishedCall& call, const Contact& contact);
    // The user's words for why a row could not be stored, from the engine's text.
    static QString reasonFor(const QString& engineText);
    // A kept call as the user knows it: "Ann Smith, 05/03/2024 10:00:00 to 10:05:30".
    static QString describe(const FinishedCall& call);

private:
    bool findContact(const QString& name, Contact* contact, QString* error);
    bool store(const FinishedCall& call, QString* error);

    CallState& m_state;
    DataSource* m_callMaster;
    DataSource* m_calldata;
    const Clock& m_clock;
    Notify m_notify;
    std::function<void(const FinishedCall&)> m_logged;
    std::deque<FinishedCall> m_kept;
    bool m_failing = false; // the user has been told of the failure still going on
};

} // namespace tallicor
