/*
 * Builds log rows from calendar dates and minutes, deriving each call's finish and time texts from
 * its start, and finds the bundled report templates.
 */
#pragma once

#include "db/Values.h"
#include "support/TestDatabase.h"

#include <QDate>
#include <QTime>

// What the statistics tests share: calls put straight into a test database's log.
namespace statsfixture {

inline double at(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0)
{
    return tallicor::toDateDouble(QDate(y, m, d), QTime(hh, mm, ss));
}

inline bool addCall(const TestDatabase& db, const QString& name, double start, double minutes, const QString& type,
    const QVariant& cost)
{
    // Dates are counted in days, so a minute is 1/1440: 36 minutes add 0.025.
    const double finish = start + minutes / 1440.0;
    return db.exec(
        QStringLiteral("INSERT INTO OutBoundData (Name, Start, Finish, Length, TypeOfCall, StartTime, FinishTime, "
                       "LocalCall) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
        { name, start, finish, minutes, type, tallicor::shortTimeText(start), tallicor::shortTimeText(finish), cost });
}

inline QString bundledTemplate(const QString& name)
{
    // The environment variable wins; unset or empty, the folder fixed at compile time is used.
    const QString env = qEnvironmentVariable("TALLICOR_SOURCE_DIR");
    return (env.isEmpty() ? QStringLiteral(TALLICOR_TEST_SOURCE_DIR) : env) + QStringLiteral("/data/bundle/") + name;
}

} // namespace statsfixture
