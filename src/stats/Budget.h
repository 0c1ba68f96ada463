#pragma once

#include <QDate>
#include <QString>
#include <functional>
#include <optional>

// The monthly budget: what it is, how the month stands against it, and the warnings given when
// the month's calls pass 80% and 100% of it.
namespace tallicor::stats {

struct BudgetSettings
{
    bool available = false; // the database has the Budget table (older ones need an upgrade)
    std::optional<qint64> amount; // in units of 1/10,000; none when no budget is set
    QDate warnedMonth; // the month of the last warning given (its first day)
    int warnedPercent = 0; // the highest warning given in that month: 0, 80 or 100
};

// Reads the budget of the database at path. A database without the Budget table reads as
// not available, with no error.
bool readBudget(const QString& path, BudgetSettings* out, QString* error);
// Stores a new budget (none: no budget). The warnings start again, as for a new budget.
bool storeBudget(const QString& path, std::optional<qint64> amount, QString* error);

// The month so far against the budget.
struct MonthStanding
{
    QDate month; // first day
    qint64 cost = 0; // the month's calls so far
    qint64 forecast = 0; // cost per day so far times the days of the month
    std::optional<qint64> budget;
};

MonthStanding monthStanding(QDate today, qint64 costSoFar, std::optional<qint64> budget);
// "December 2026 so far: 45.20 of the budget of 100.00 (45%); forecast for the month: 70.06"
QString standingText(const MonthStanding& s);

// Watches the month's cost after each logged call and warns once when it reaches 80% of the
// budget and once when it reaches 100%, in the month of the call's start. What was warned is
// kept in the database, so a restart does not warn again in the same month.
class BudgetWatch
{
public:
    using Notify = std::function<void(const QString& title, const QString& message)>;

    explicit BudgetWatch(QString databasePath);
    void setNotify(Notify notify) { m_notify = std::move(notify); }
    void setDatabasePath(const QString& path) { m_path = path; }

    // A call that started at start (a stored date-time) has been logged.
    void callLogged(double start);

private:
    QString m_path;
    Notify m_notify;
};

} // namespace tallicor::stats
