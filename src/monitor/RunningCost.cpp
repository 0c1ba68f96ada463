/*
 * Keeps the charge and tariff of one contact and prices a call of growing length from them.
 * setContact does the database work and caches the result; the text and cost methods then read
 * only that cache, so they can run on every tick. Two flags order the answers: until a lookup has
 * succeeded they are blank, and a name that is no contact costs nothing.
 */
#include "monitor/RunningCost.h"

#include "db/Database.h"
#include "db/Money.h"
#include "db/SchemaNames.h"
#include "db/TariffStore.h"
#include "db/Values.h"

#include <QSqlError>
#include <QSqlQuery>

namespace tallicor {

bool RunningCost::setContact(const QSqlDatabase& db, const QString& name, QString* error)
{
    if (m_known && name == m_name)
        return true;
    // The old contact is dropped before the lookup, so a failure shows nothing rather than another
    // contact's cost, and the same name is looked up again on the next call.
    m_known = false;
    m_found = false;
    m_charge = Charge();
    m_tariff = TariffUse();
    using namespace schema;
    const auto q = [](const QString& n) { return Database::quoteName(n); };
    const QString resolved = Database::resolveTable(db, table::OutBound);
    const QString contacts = resolved.isEmpty() ? QString(table::OutBound) : resolved;
    QSqlQuery find(db);
    find.setForwardOnly(true);
    find.prepare(QStringLiteral("SELECT %1, %2, %3 FROM %4")
                     .arg(q(field::Name), q(field::Timed), q(field::LocalCall), q(contacts)));
    if (!find.exec()) {
        *error = find.lastError().text();
        return false;
    }
    // The first contact of that name in any case, as the writer finds it.
    QString stored;
    while (find.next()) {
        if (!find.value(0).isNull() && find.value(0).toString().compare(name, Qt::CaseInsensitive) == 0) {
            m_found = true;
            stored = find.value(0).toString();
            // The columns are crossed: LocalCall (2) goes in first, Timed (1) second.
            m_charge = Charge{find.value(2), find.value(1)};
            break;
        }
    }
    find.finish();
    if (m_found) {
        tariffs::ContactPlan plan;
        // Asked with the name as stored, not as typed, since the match above ignores case.
        if (!tariffs::planForContact(db, stored, &plan, error))
            return false;
        m_tariff = plan;
    }
    m_name = name;
    m_known = true;
    return true;
}

QString RunningCost::tariffName() const
{
    return m_tariff.plan ? m_tariff.plan->tariff().name : QString();
}

QString RunningCost::tariffText() const
{
    if (!m_known)
        return QString();
    if (!m_found)
        return QStringLiteral("Not a contact: no charge");
    if (m_tariff.plan)
        return QStringLiteral("Tariff: %1").arg(m_tariff.plan->tariff().name);
    return QStringLiteral("No tariff");
}

QVariant RunningCost::costSoFar(double start, double now) const
{
    // An invalid value means not known, and costText turns it into an empty string; 0.0 is a real
    // answer, for a name that is no contact.
    if (!m_known)
        return QVariant();
    if (!m_found)
        return 0.0;
    const CallUsage usage{fromDateDouble(start), secondsBetween(start, now), 0};
    return costOf(m_charge, m_tariff, usage, lengthMinutes(start, now));
}

QString RunningCost::costText(double start, double now) const
{
    const QVariant cost = costSoFar(start, now);
    if (!cost.isValid())
        return QString();
    const std::optional<Money> m = Money::fromStored(cost);
    return QStringLiteral("Cost so far: %1").arg(m ? m->toString(2) : cost.toString());
}

} // namespace tallicor
