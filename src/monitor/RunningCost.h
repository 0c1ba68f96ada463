#pragma once

#include "db/Cost.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>

namespace tallicor {

// What a call in progress has cost so far, worked out by the rule the writer will log it by: the
// contact's tariff where it has one, else its own charge. The contact is looked up when its name
// changes, not on every tick.
class RunningCost
{
public:
    // The contact the New call dialog's box names (case ignored). False, with the engine's
    // text, when it cannot be looked up; nothing is then shown.
    bool setContact(const QSqlDatabase& db, const QString& name, QString* error);

    bool isContact() const { return m_found; }
    // The contact's tariff; empty when it is costed by its own charge.
    QString tariffName() const;
    // "Tariff: Peak", "No tariff" (its own charge), "Not a contact: no charge".
    QString tariffText() const;
    // The cost of the call so far, from start until now (both as the call log keeps them).
    QVariant costSoFar(double start, double now) const;
    // "Cost so far: 0.14"; a stored charge that is no amount is shown as it is.
    QString costText(double start, double now) const;

private:
    QString m_name;
    bool m_known = false;
    bool m_found = false;
    Charge m_charge;
    TariffUse m_tariff;
};

} // namespace tallicor
