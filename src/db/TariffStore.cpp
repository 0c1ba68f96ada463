/*
 * Stores tariffs with their rates, holidays, each contact's tariff and the bytes of calls in the
 * call database. One list, tableTexts, feeds both the making of the tables and the test for
 * missing ones. Changes that take several statements run in a Transaction, which undoes them on an
 * early return, and loaders gather rows in local values before handing them over. planForContact
 * ties the parts together: from the contact to a tariff's name, to its row and rates, through
 * TariffPlan::make, and then to the holidays if the plan needs them.
 */
#include "db/TariffStore.h"

#include "db/Database.h"
#include "db/SchemaNames.h"
#include "db/Values.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace tallicor::tariffs {

namespace {

    using namespace schema;

    // Table and column names have to be written into the SQL, because a bound parameter can stand
    // only for a value.
    QString nm(const QString& name)
    {
        return Database::quoteName(name);
    }

    // The tables in the order they are made; amounts are MONEY numbers, as the call log's costs
    // are; names compare without regard to case, as contacts are found.
    struct TableText
    {
        QLatin1String name;
        QString create;
    };

    // The primary keys decide what INSERT OR REPLACE overwrites: a tariff or a contact by name, a
    // holiday by date, a call's traffic by its start. Rates have only a number of their own, so
    // they do not replace each other and have to be deleted by tariff name.
    QList<TableText> tableTexts()
    {
        using namespace field;
        return {
            { table::Tariff,
                QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2 TEXT PRIMARY KEY COLLATE NOCASE, %3 MONEY, "
                               "%4 INTEGER, %5 MONEY, %6 MONEY)")
                    .arg(nm(table::Tariff), nm(Name), nm(ConnectionFee), nm(FirstUnit), nm(MinimumCharge), nm(PerMB)) },
            { table::TariffRate,
                QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2 INTEGER PRIMARY KEY, %3 TEXT COLLATE NOCASE, "
                               "%4 TEXT, %5 TEXT, %6 TEXT, %7 INTEGER, %8 MONEY)")
                    .arg(nm(table::TariffRate), nm(Id), nm(field::Tariff), nm(Days), nm(From), nm(To), nm(UnitSeconds),
                        nm(PerUnit)) },
            { table::Holiday,
                QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2 TEXT PRIMARY KEY, %3 TEXT)")
                    .arg(nm(table::Holiday), nm(Date), nm(Name)) },
            { table::ContactTariff,
                QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2 TEXT PRIMARY KEY COLLATE NOCASE, %3 "
                               "TEXT COLLATE NOCASE)")
                    .arg(nm(table::ContactTariff), nm(Name), nm(field::Tariff)) },
            { table::CallTraffic,
                QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2 REAL PRIMARY KEY, %3 INTEGER, %4 INTEGER)")
                    .arg(nm(table::CallTraffic), nm(Start), nm(Sent), nm(Received)) },
        };
    }

    // Takes the text from the query that failed, and returns false so that a caller can report and
    // leave in one statement.
    bool failed(const QSqlQuery& q, QString* error)
    {
        *error = q.lastError().text();
        return false;
    }

    bool run(QSqlQuery& q, QString* error)
    {
        return q.exec() || failed(q, error);
    }

    // Values are bound by position, so their order must follow the question marks in sql. The
    // outcome of prepare is not tested here; a statement that could not be prepared fails when run
    // executes it. Forward-only is set before execution, as rows are read once from first to last.
    QSqlQuery prepared(const QSqlDatabase& db, const QString& sql, const QVariantList& values)
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        q.prepare(sql);
        for (int i = 0; i < values.size(); ++i)
            q.bindValue(i, values.at(i));
        return q;
    }

    Money money(const QVariant& stored)
    {
        // Written only as numbers by storeTariff; an unreadable hand edit reads as no charge, and
        // the tariff check then sees what else is wrong.
        return Money::fromStored(stored).value_or(Money());
    }

    // One transaction that is rolled back unless committed.
    class Transaction
    {
    public:
        // SQLite does not start a transaction inside another, so a caller that already has one
        // open gets isOpen() false. The object keeps a reference, so db must outlive it.
        explicit Transaction(QSqlDatabase& db)
            : m_db(db)
            , m_open(db.transaction())
        {
        }
        ~Transaction()
        {
            // Rolls back only what this object began. If it could not begin, a transaction of the
            // caller's is left alone.
            if (m_open)
                m_db.rollback();
        }
        bool isOpen() const { return m_open; }
        bool commit(QString* error)
        {
            // Cleared first so that the destructor does not roll back again after either outcome.
            m_open = false;
            if (m_db.commit())
                return true;
            *error = m_db.lastError().text();
            // The error is read before this call, because the rollback can replace the
            // connection's last error.
            m_db.rollback();
            return false;
        }

    private:
        QSqlDatabase& m_db;
        bool m_open;
    };

    // Adds the rates to those already in tariff, so it expects the name set and the list empty.
    // Ordering by Id returns them in the order storeTariff inserted them, which keeps the rate
    // numbers in make's messages steady.
    bool readRates(const QSqlDatabase& db, Tariff* tariff, QString* error)
    {
        QSqlQuery q = prepared(db,
            QStringLiteral("SELECT %1, %2, %3, %4, %5 FROM %6 WHERE %7 = ? ORDER BY %8")
                .arg(nm(field::Days), nm(field::From), nm(field::To), nm(field::UnitSeconds), nm(field::PerUnit),
                    nm(table::TariffRate), nm(field::Tariff), nm(field::Id)),
            { tariff->name });
        if (!run(q, error))
            return false;
        while (q.next()) {
            TariffRate r;
            r.days = q.value(0).toString();
            r.from = q.value(1).toString();
            r.to = q.value(2).toString();
            r.unitSeconds = q.value(3).toInt();
            r.perUnit = money(q.value(4));
            tariff->rates.append(r);
        }
        return true;
    }

    // Reads by position, so the columns must stay in the order of kSelectTariff. The query has to
    // stand on a row, and the rates are left for readRates.
    Tariff tariffFrom(const QSqlQuery& q)
    {
        Tariff t;
        t.name = q.value(0).toString();
        t.connectionFee = money(q.value(1));
        t.firstUnit = q.value(2).toInt();
        t.minimumCharge = money(q.value(3));
        t.perMB = money(q.value(4));
        return t;
    }

    const QString kSelectTariff = QStringLiteral("SELECT %1, %2, %3, %4, %5 FROM %6")
                                      .arg(nm(field::Name), nm(field::ConnectionFee), nm(field::FirstUnit),
                                          nm(field::MinimumCharge), nm(field::PerMB), nm(table::Tariff));

} // namespace

QStringList createStatements()
{
    QStringList all;
    for (const TableText& t : tableTexts())
        all << t.create;
    // The index comes last because it needs its table. It uses the same collation as the column,
    // so that the lookup by tariff name in readRates can use it.
    all << QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3 COLLATE NOCASE)")
               .arg(nm(table::TariffRate + QLatin1String(" by Tariff")), nm(table::TariffRate), nm(field::Tariff));
    return all;
}

QStringList missingTables(const QSqlDatabase& db)
{
    const QStringList present = db.tables();
    QStringList missing;
    for (const TableText& t : tableTexts()) {
        // SQLite takes table names without regard to case, so a table spelled differently still
        // counts as present.
        if (!present.contains(t.name, Qt::CaseInsensitive))
            missing << t.name;
    }
    return missing;
}

// Makes all the tables and the index or none: a return before commit rolls back the ones already
// made. Statements for what exists already do nothing, so calling it again is harmless.
bool createTables(QSqlDatabase& db, QString* error)
{
    Transaction tx(db);
    if (!tx.isOpen()) {
        *error = db.lastError().text();
        return false;
    }
    for (const QString& sql : createStatements()) {
        QSqlQuery q(db);
        if (!q.exec(sql))
            return failed(q, error);
    }
    return tx.commit(error);
}

// Tariffs are returned as stored, without passing through make, so a row edited by hand may come
// back unfit for costing. The caller's list is replaced only once the rates of every tariff have
// been read.
bool loadTariffs(const QSqlDatabase& db, QList<Tariff>* tariffs, QString* error)
{
    QSqlQuery q = prepared(db, kSelectTariff + QStringLiteral(" ORDER BY %1").arg(nm(field::Name)), {});
    if (!run(q, error))
        return false;
    QList<Tariff> read;
    // All tariff rows are read before the first rate query runs, so the two reads do not
    // interleave.
    while (q.next())
        read.append(tariffFrom(q));
    for (Tariff& t : read) {
        if (!readRates(db, &t, error))
            return false;
    }
    *tariffs = read;
    return true;
}

// A name that is not there is no failure: the result is true with found false, and tariff is left
// alone. The name matches in any case, and the returned tariff carries the stored spelling.
bool loadTariff(const QSqlDatabase& db, const QString& name, Tariff* tariff, bool* found, QString* error)
{
    QSqlQuery q = prepared(db, kSelectTariff + QStringLiteral(" WHERE %1 = ?").arg(nm(field::Name)), { name });
    if (!run(q, error))
        return false;
    *found = q.next();
    if (!*found)
        return true;
    Tariff t = tariffFrom(q);
    if (!readRates(db, &t, error))
        return false;
    *tariff = t;
    return true;
}

// The tariff is checked before anything is written, and what is saved is the plan's copy with the
// trimmed name. If a later step fails, the rollback brings back the old row and the old rates
// together.
bool storeTariff(QSqlDatabase& db, const Tariff& tariff, QString* error)
{
    const std::optional<TariffPlan> plan = TariffPlan::make(tariff, error);
    if (!plan)
        return false;
    const Tariff& t = plan->tariff();
    Transaction tx(db);
    if (!tx.isOpen()) {
        *error = db.lastError().text();
        return false;
    }
    // Replacing the tariff's row does not touch its rates. Without this delete a second save would
    // leave two sets, every minute would have two rates, and make would refuse the tariff from
    // then on. The comparison ignores case, so saving "peak" also clears the rates of "Peak".
    QSqlQuery removeRates = prepared(
        db, QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(nm(table::TariffRate), nm(field::Tariff)), { t.name });
    if (!run(removeRates, error))
        return false;
    QSqlQuery put = prepared(db,
        QStringLiteral("INSERT OR REPLACE INTO %1 (%2, %3, %4, %5, %6) VALUES (?, ?, ?, ?, ?)")
            .arg(nm(table::Tariff), nm(field::Name), nm(field::ConnectionFee), nm(field::FirstUnit),
                nm(field::MinimumCharge), nm(field::PerMB)),
        { t.name, t.connectionFee.toDouble(), t.firstUnit, t.minimumCharge.toDouble(), t.perMB.toDouble() });
    if (!run(put, error))
        return false;
    // Prepared once and bound anew for each rate. The rates go in by list order, which gives them
    // the rising numbers readRates sorts by.
    QSqlQuery rate(db);
    rate.prepare(QStringLiteral("INSERT INTO %1 (%2, %3, %4, %5, %6, %7) VALUES (?, ?, ?, ?, ?, ?)")
                     .arg(nm(table::TariffRate), nm(field::Tariff), nm(field::Days), nm(field::From), nm(field::To),
                         nm(field::UnitSeconds), nm(field::PerUnit)));
    for (const TariffRate& r : t.rates) {
        const QVariantList values
            = { t.name, r.days.trimmed(), r.from.trimmed(), r.to.trimmed(), r.unitSeconds, r.perUnit.toDouble() };
        for (int i = 0; i < values.size(); ++i)
            rate.bindValue(i, values.at(i));
        if (!run(rate, error))
            return false;
    }
    return tx.commit(error);
}

// A name that is not stored deletes nothing and still succeeds. Contacts that use the tariff keep
// its name, and planForContact then tells that it is no longer there; contactsUsing can list them
// beforehand.
bool removeTariff(QSqlDatabase& db, const QString& name, QString* error)
{
    Transaction tx(db);
    if (!tx.isOpen()) {
        *error = db.lastError().text();
        return false;
    }
    QSqlQuery rates = prepared(
        db, QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(nm(table::TariffRate), nm(field::Tariff)), { name });
    QSqlQuery tariff
        = prepared(db, QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(nm(table::Tariff), nm(field::Name)), { name });
    if (!run(rates, error) || !run(tariff, error))
        return false;
    return tx.commit(error);
}

// Dates are stored as YYYY-MM-DD text, so sorting the text also sorts by time.
bool loadHolidays(const QSqlDatabase& db, QList<Holiday>* holidays, QString* error)
{
    QSqlQuery q = prepared(db,
        QStringLiteral("SELECT %1, %2 FROM %3 ORDER BY %1").arg(nm(field::Date), nm(field::Name), nm(table::Holiday)),
        {});
    if (!run(q, error))
        return false;
    QList<Holiday> read;
    while (q.next()) {
        const QDate date = QDate::fromString(q.value(0).toString(), Qt::ISODate);
        if (date.isValid()) // a date typed in by hand that is no date marks no day
            read.append(Holiday { date, q.value(1).toString() });
    }
    *holidays = read;
    return true;
}

// A second holiday on the same date replaces the first one's name. One statement is atomic by
// itself, so no Transaction is needed.
bool storeHoliday(QSqlDatabase& db, const Holiday& holiday, QString* error)
{
    if (!holiday.date.isValid()) {
        *error = QStringLiteral("A holiday needs a date.");
        return false;
    }
    QSqlQuery q = prepared(db,
        QStringLiteral("INSERT OR REPLACE INTO %1 (%2, %3) VALUES (?, ?)")
            .arg(nm(table::Holiday), nm(field::Date), nm(field::Name)),
        { holiday.date.toString(Qt::ISODate), holiday.name });
    return run(q, error);
}

// The date is written in the same ISO form as in storeHoliday, since the match is on text. A date
// without a holiday is no error.
bool removeHoliday(QSqlDatabase& db, QDate date, QString* error)
{
    QSqlQuery q = prepared(db, QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(nm(table::Holiday), nm(field::Date)),
        { date.toString(Qt::ISODate) });
    return run(q, error);
}

// A contact without a row gives an empty string and true, so callers tell "no tariff" from a
// failed query by the return value.
bool contactTariff(const QSqlDatabase& db, const QString& contact, QString* tariff, QString* error)
{
    QSqlQuery q = prepared(db,
        QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
            .arg(nm(field::Tariff), nm(table::ContactTariff), nm(field::Name)),
        { contact });
    if (!run(q, error))
        return false;
    *tariff = q.next() ? q.value(0).toString() : QString();
    return true;
}

// A blank tariff name removes the contact's row, which contactTariff then reports as empty.
// Whether the tariff exists is not checked here, and contact is stored as given, without trimming.
bool setContactTariff(QSqlDatabase& db, const QString& contact, const QString& tariff, QString* error)
{
    QSqlQuery q = tariff.trimmed().isEmpty()
        ? prepared(db, QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(nm(table::ContactTariff), nm(field::Name)),
            { contact })
        : prepared(db,
            QStringLiteral("INSERT OR REPLACE INTO %1 (%2, %3) VALUES (?, ?)")
                .arg(nm(table::ContactTariff), nm(field::Name), nm(field::Tariff)),
            { contact, tariff.trimmed() });
    return run(q, error);
}

// Both the match on the tariff and the order of the names ignore case. The caller's list is
// replaced, not added to.
bool contactsUsing(const QSqlDatabase& db, const QString& tariff, QStringList* contacts, QString* error)
{
    QSqlQuery q = prepared(db,
        QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ? ORDER BY %1 COLLATE NOCASE")
            .arg(nm(field::Name), nm(table::ContactTariff), nm(field::Tariff)),
        { tariff });
    if (!run(q, error))
        return false;
    QStringList names;
    while (q.next())
        names << q.value(0).toString();
    *contacts = names;
    return true;
}

// There are three outcomes: false with error when the database fails, true with a plan, and true
// with no plan and the reason in why. A caller must therefore look at the plan even after true.
bool planForContact(const QSqlDatabase& db, const QString& contact, ContactPlan* result, QString* error)
{
    *result = ContactPlan();
    // The tables are checked before any query, because selecting from a missing one would come
    // back as a database error. None at all and only some missing give different reasons.
    if (missingTables(db).size() == tableTexts().size()) {
        result->why = QStringLiteral("This call database keeps no tariffs.");
        return true;
    }
    if (!missingTables(db).isEmpty()) {
        result->why = QStringLiteral("This call database lacks some of the tariff tables (%1).")
                          .arg(missingTables(db).join(QStringLiteral(", ")));
        return true;
    }
    QString name;
    if (!contactTariff(db, contact, &name, error))
        return false;
    if (name.isEmpty()) {
        result->why = QStringLiteral("\"%1\" has no tariff.").arg(contact);
        return true;
    }
    Tariff tariff;
    bool found = false;
    if (!loadTariff(db, name, &tariff, &found, error))
        return false;
    if (!found) {
        result->why = QStringLiteral("\"%1\" uses the tariff \"%2\", which is no longer there.").arg(contact, name);
        return true;
    }
    // The refusal goes to why and not to error: a stored tariff that cannot be costed is an answer
    // about the contact, not a failed read.
    QString refusal;
    std::optional<TariffPlan> plan = TariffPlan::make(tariff, &refusal);
    if (!plan) {
        result->why = refusal;
        return true;
    }
    QList<Holiday> holidays;
    // A plan without holiday rates charges holidays as weekdays, so the query is skipped and the
    // set stays empty.
    if (plan->hasHolidayRates() && !loadHolidays(db, &holidays, error))
        return false;
    // The plan is handed over only after the holidays were read, so a false return leaves the
    // blank result set at the top.
    result->plan = std::move(plan);
    result->holidays = Holidays(holidays);
    return true;
}

// Start is the key, so storing traffic again for the same start replaces the earlier counts
// instead of adding to them.
bool storeCallTraffic(QSqlDatabase& db, const CallTraffic& traffic, QString* error)
{
    QSqlQuery q = prepared(db,
        QStringLiteral("INSERT OR REPLACE INTO %1 (%2, %3, %4) VALUES (?, ?, ?)")
            .arg(nm(table::CallTraffic), nm(field::Start), nm(field::Sent), nm(field::Received)),
        { traffic.start, traffic.sent, traffic.received });
    return run(q, error);
}

// Counts whole months, whatever days first and last fall on: 2026-01-15 to 2026-03-02 covers
// January 1 up to, but not including, April 1. If last lies in an earlier month than first, the
// list is empty.
bool trafficByMonth(const QSqlDatabase& db, QDate first, QDate last, QList<MonthTraffic>* months, QString* error)
{
    const QDate from(first.year(), first.month(), 1);
    const QDate after = QDate(last.year(), last.month(), 1).addMonths(1);
    QList<MonthTraffic> result;
    // Every month gets its entry in advance, so months without calls appear with their starting
    // values and the position in the list is the distance from the first month.
    for (QDate m = from; m < after; m = m.addMonths(1))
        result.append(MonthTraffic { m });
    // Start is a number, so the bounds are converted to the same form. The upper bound is left
    // out, which keeps a call at midnight on the first of the next month from being counted.
    QSqlQuery q = prepared(db,
        QStringLiteral("SELECT %1, %2, %3 FROM %4 WHERE %1 >= ? AND %1 < ? ORDER BY %1")
            .arg(nm(field::Start), nm(field::Sent), nm(field::Received), nm(table::CallTraffic)),
        { toDateDouble(from, QTime(0, 0)), toDateDouble(after, QTime(0, 0)) });
    if (!run(q, error))
        return false;
    while (q.next()) {
        const QDate day = dateOf(q.value(0).toDouble());
        // Counts months across year ends: from November 2025, a call in February 2026 gives 12 + 2
        // - 11 = 3.
        const int i = (day.year() - from.year()) * 12 + day.month() - from.month();
        // The date is converted back from a floating-point number, so the position is checked
        // before it is used as an index.
        if (i < 0 || i >= result.size())
            continue;
        // A call counts wholly in the month it started, even if it ran into the next one.
        result[i].sent += q.value(1).toLongLong();
        result[i].received += q.value(2).toLongLong();
        ++result[i].calls;
    }
    *months = result;
    return true;
}

} // namespace tallicor::tariffs
