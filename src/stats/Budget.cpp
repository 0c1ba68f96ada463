/*
 * Keeps the monthly budget in one database row, together with the last warning given, and compares
 * the month's call costs with it. After a logged call, BudgetWatch reads that row, sums the month
 * through readCallFigures, stores a newly reached level and only then notifies. Storing a budget
 * clears the warning mark, so the next logged call is judged afresh.
 */
#include "stats/Budget.h"

#include "db/Database.h"
#include "db/Money.h"
#include "db/SchemaNames.h"
#include "db/SchemaUpgrade.h"
#include "db/Values.h"
#include "stats/CallFigures.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

namespace tallicor::stats {

namespace {

    QString name(const QString& tableOrField)
    {
        return Database::quoteName(tableOrField);
    }

    // The program's shared connection to the file, held for one use.
    class Connection
    {
    public:
        // The absolute path is kept so that the release names the same file as the acquire, even
        // if the working directory changes in between.
        explicit Connection(const QString& path)
            : m_path(QFileInfo(path).absoluteFilePath())
        {
            m_db = Database::acquire(m_path, &m_error);
        }
        ~Connection()
        {
            if (!m_db.isValid())
                return;
            // Our handle is let go first, so that the last release can close the connection.
            m_db = QSqlDatabase();
            Database::release(m_path);
        }
        bool isValid() const { return m_db.isValid(); }
        QSqlDatabase& db() { return m_db; }
        QString error() const { return m_error; }

    private:
        QString m_path;
        QString m_error;
        QSqlDatabase m_db;
    };

    QString monthKey(QDate month)
    {
        return month.toString(QStringLiteral("yyyy-MM"));
    }

    QString monthName(QDate month)
    {
        return text::monthName(toDateDouble(month, QTime(0, 0)));
    }

    bool storeWarned(const QString& path, QDate month, int percent, QString* error)
    {
        Connection c(path);
        if (!c.isValid()) {
            *error = c.error();
            return false;
        }
        // Declared after c and so destroyed before it: the query is gone when the connection is
        // released.
        QSqlQuery q(c.db());
        q.prepare(QStringLiteral("UPDATE %1 SET %2 = ?, %3 = ? WHERE rowid = (SELECT min(rowid) FROM %1)")
                      .arg(name(schema::table::Budget), name(schema::field::WarnedMonth),
                           name(schema::field::WarnedPercent)));
        q.addBindValue(monthKey(month));
        q.addBindValue(percent);
        if (!q.exec()) {
            *error = q.lastError().text();
            return false;
        }
        return true;
    }

} // namespace

bool readBudget(const QString& path, BudgetSettings* out, QString* error)
{
    *out = BudgetSettings();
    Connection c(path);
    if (!c.isValid()) {
        *error = c.error();
        return false;
    }
    if (Database::resolveTable(c.db(), schema::kBudgetTable).isEmpty())
        return true;
    out->available = true;
    QSqlQuery q(c.db());
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT %1, %2, %3 FROM %4 ORDER BY rowid LIMIT 1")
                    .arg(name(schema::field::MonthlyBudget), name(schema::field::WarnedMonth),
                         name(schema::field::WarnedPercent), name(schema::table::Budget)))) {
        *error = q.lastError().text();
        return false;
    }
    if (!q.next())
        return true;
    if (!q.value(0).isNull())
        out->amount = storedUnits(q.value(0));
    // An empty month becomes -01, which does not parse; the invalid date then tells callLogged
    // that no warning is on record.
    out->warnedMonth = QDate::fromString(q.value(1).toString() + QStringLiteral("-01"), QStringLiteral("yyyy-MM-dd"));
    out->warnedPercent = q.value(2).toInt();
    return true;
}

bool storeBudget(const QString& path, std::optional<qint64> amount, QString* error)
{
    Connection c(path);
    if (!c.isValid()) {
        *error = c.error();
        return false;
    }
    if (Database::resolveTable(c.db(), schema::kBudgetTable).isEmpty()) {
        *error = schema::upgradeHint(path);
        return false;
    }
    QSqlQuery q(c.db());
    // The table holds one row; a row removed by other means is put back.
    if (!q.exec(QStringLiteral("INSERT INTO %1 (%2) SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM %1)")
                    .arg(name(schema::table::Budget), name(schema::field::WarnedPercent)))) {
        *error = q.lastError().text();
        return false;
    }
    // The mark is cleared in the same statement that sets the amount, so a new budget cannot end
    // up beside the old one's warning level.
    q.prepare(QStringLiteral("UPDATE %1 SET %2 = ?, %3 = NULL, %4 = 0 WHERE rowid = (SELECT min(rowid) FROM %1)")
                  .arg(name(schema::table::Budget), name(schema::field::MonthlyBudget), name(schema::field::WarnedMonth),
                       name(schema::field::WarnedPercent)));
    // No budget is bound as a null text and stored as NULL, which readBudget leaves as an empty
    // amount.
    q.addBindValue(
        amount ? QVariant(Money::fromUnits(*amount).toPlainText()) : QVariant(QMetaType(QMetaType::QString)));
    if (!q.exec()) {
        *error = q.lastError().text();
        return false;
    }
    return true;
}

// Today counts as a full day and must be a valid date, because its day number is the divisor. On
// 20 December a cost of 452000 units gives 452000 * 31 / 20 = 700600, a forecast of 70.06.
MonthStanding monthStanding(QDate today, qint64 costSoFar, std::optional<qint64> budget)
{
    MonthStanding s;
    s.month = QDate(today.year(), today.month(), 1);
    s.cost = costSoFar;
    s.budget = budget;
    const qint64 days = today.daysInMonth();
    const qint64 sofar = today.day();
    // Rounded half away from zero, in whole units.
    const qint64 num = costSoFar * days;
    s.forecast = num >= 0 ? (num + sofar / 2) / sofar : -((-num + sofar / 2) / sofar);
    return s;
}

QString standingText(const MonthStanding& s)
{
    QString text = QStringLiteral("%1 so far: %2").arg(monthName(s.month), amountText(s.cost));
    // The percentage is rounded down and is left out for a budget of 0, which cannot be a divisor.
    if (s.budget && *s.budget > 0)
        text += QStringLiteral(" of the budget of %1 (%2%)").arg(amountText(*s.budget)).arg(s.cost * 100 / *s.budget);
    else if (s.budget)
        text += QStringLiteral(" of the budget of %1").arg(amountText(*s.budget));
    text += QStringLiteral("; forecast for the month: %1").arg(amountText(s.forecast));
    if (!s.budget)
        text += QStringLiteral("; no monthly budget is set");
    return text;
}

BudgetWatch::BudgetWatch(QString databasePath)
    : m_path(std::move(databasePath))
{
}

// The stored mark tells what was already warned, and a fresh sum of the month decides whether a
// higher level is reached. A failed read or write ends the call quietly, as error is not passed
// on.
void BudgetWatch::callLogged(double start)
{
    BudgetSettings settings;
    QString error;
    // Warnings are a help, not a duty: a database that cannot tell leaves them out.
    if (!readBudget(m_path, &settings, &error) || !settings.available || !settings.amount)
        return;
    const QDate day = fromDateDouble(text::dayOf(start)).date();
    const QDate month(day.year(), day.month(), 1);
    // Stays 0 when no warning is stored or the stored one is from an earlier month, so a new month
    // starts over.
    int warned = 0;
    if (settings.warnedMonth.isValid()) {
        if (month < settings.warnedMonth)
            return; // a late call of a month already past
        if (month == settings.warnedMonth)
            warned = settings.warnedPercent;
    }
    // The month is summed again from the log, so the call must already be in the database when
    // callLogged runs.
    CallFigures figures;
    if (!readCallFigures(m_path, { month, month }, &figures, &error))
        return;
    const qint64 cost = figures.total.cost;
    const qint64 budget = *settings.amount;
    int reached = 0;
    // Comparing products avoids a rounded share: with a budget of 1000000 units, a cost of 799999
    // stays below 80% and 800000 reaches it.
    if (cost * 100 >= budget * 100)
        reached = 100;
    else if (cost * 100 >= budget * 80)
        reached = 80;
    // A month that jumps from 70% straight past 100% gets the one warning for 100; the one for 80
    // is skipped.
    if (reached <= warned)
        return;
    if (!storeWarned(m_path, month, reached, &error))
        return; // told again after the next call, rather than told without being kept
    if (!m_notify)
        return;
    // The share as it stands, in whole per cent rounded down: a call that takes the month from
    // 70% to 85% says 85%, and 79.9% is never called 80%.
    const qint64 share = cost * 100 / budget;
    const QString message = reached == 100
        ? QStringLiteral("The calls of %1 have cost %2: the monthly budget of %3 is used up.")
        : QStringLiteral("The calls of %1 have cost %2: %4% of the monthly budget of %3 is used.");
    // The three texts fill %1 to %3 in one pass, which leaves %4 for the share in the 80% message.
    m_notify(QStringLiteral("Tallicor: monthly budget"),
        reached == 100 ? message.arg(monthName(month), amountText(cost), amountText(budget))
                       : message.arg(monthName(month), amountText(cost), amountText(budget)).arg(share));
}

} // namespace tallicor::stats
