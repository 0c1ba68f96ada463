#pragma once

#include "db/Cost.h"
#include "db/Tariff.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// Tariffs, holidays, the contacts' tariffs and the data each call moved, in tables of their own
// beside the call log's: a file without them is still a whole call database, and older
// versions never see them.
//
//   "Tariff"         (Name, Connection Fee, First Unit, Minimum Charge, Per MB)
//   "Tariff Rate"    (Tariff, Days, From, To, Unit Seconds, Per Unit)
//   "Holiday"        (Date "YYYY-MM-DD", Name)
//   "Contact Tariff" (Name of a contact, Tariff)
//   "Call Traffic"   (Start as the call's Start, Sent, Received in bytes)
//
// Every function returns false with the engine's text in error when the database refuses.
namespace tallicor::tariffs {

// The statements that make the tables; each leaves a table that already exists alone.
QStringList createStatements();
// The tables above that the database lacks.
QStringList missingTables(const QSqlDatabase& db);
// Makes whichever of the tables the database lacks, in one transaction.
bool createTables(QSqlDatabase& db, QString* error);

// Every tariff with its rates, by name. A tariff whose stored rows do not make a whole tariff
// (edited by hand) is still returned, so that it can be shown and mended; TariffPlan::make says
// what is wrong with it.
bool loadTariffs(const QSqlDatabase& db, QList<Tariff>* tariffs, QString* error);
// The tariff of that name (case ignored); found false when there is none.
bool loadTariff(const QSqlDatabase& db, const QString& name, Tariff* tariff, bool* found, QString* error);
// Stores a tariff whole, replacing one of the same name, or refuses it (TariffPlan::make's
// words) and changes nothing.
bool storeTariff(QSqlDatabase& db, const Tariff& tariff, QString* error);
// Removes a tariff and its rates. Contacts that used it keep the name and are costed by their
// own cost again until a tariff of that name is stored.
bool removeTariff(QSqlDatabase& db, const QString& name, QString* error);

bool loadHolidays(const QSqlDatabase& db, QList<Holiday>* holidays, QString* error);
// Adds a holiday, or renames the one on that date.
bool storeHoliday(QSqlDatabase& db, const Holiday& holiday, QString* error);
bool removeHoliday(QSqlDatabase& db, QDate date, QString* error);

// The tariff a contact uses (case ignored); empty when none.
bool contactTariff(const QSqlDatabase& db, const QString& contact, QString* tariff, QString* error);
// Gives a contact a tariff; an empty tariff takes it away.
bool setContactTariff(QSqlDatabase& db, const QString& contact, const QString& tariff, QString* error);
// The contacts that use a tariff, by name.
bool contactsUsing(const QSqlDatabase& db, const QString& tariff, QStringList* contacts, QString* error);

// The tariff a contact's calls are costed by, with the holidays it is used with. None (and
// true) where the file has no tariff tables, the contact has no tariff, or its tariff has gone
// or no longer makes a whole tariff: the contact's own cost then applies, as for every contact
// without one. why says which, for the user.
struct ContactPlan : TariffUse
{
    QString why; // empty when there is a plan
};
bool planForContact(const QSqlDatabase& db, const QString& contact, ContactPlan* result, QString* error);

struct CallTraffic
{
    double start = 0; // the call's Start
    qint64 sent = 0;
    qint64 received = 0;
};
bool storeCallTraffic(QSqlDatabase& db, const CallTraffic& traffic, QString* error);

// The data the calls of each calendar month moved, from the month of first to the month of
// last, every month in order, those without traffic too. A call belongs to the month it started.
struct MonthTraffic
{
    QDate month; // its first day
    qint64 sent = 0;
    qint64 received = 0;
    int calls = 0; // calls with their traffic counted

    // Decimal megabytes, 1,000,000 bytes each.
    double megabytes() const { return double(sent + received) / 1e6; }
    bool operator==(const MonthTraffic&) const = default;
};
bool trafficByMonth(const QSqlDatabase& db, QDate first, QDate last, QList<MonthTraffic>* months, QString* error);

} // namespace tallicor::tariffs
