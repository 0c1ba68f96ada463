/*
 * Supplies the report window's fixed choices: the report names with their template files, the
 * years, and the first selection formula. The names, the central flag and the files come from the
 * one table, so a new report needs only a row there.
 */
#include "reports/ReportRange.h"

#include "db/SchemaNames.h"

namespace tallicor::reports {

namespace {

struct Report
{
    const char* name;
    const char* file;
    bool central = false; // reads the machine column, which only the central log's calls have
};

const Report kReports[] = {
    {"Calls by Date", "All by Date.rpt"},
    {"Calls by Name", "All by Name.rpt"},
    {"Calls by Call Type", "All by Call Type.rpt"},
    {"Calls by Month", "All by Month.rpt"},
    {"Data by Month", "Data by Month.rpt"},
    {"Calls by Machine", "All by Machine.rpt", true},
};

} // namespace

QStringList reportNames(bool central)
{
    QStringList names;
    for (const Report& r : kReports) {
        // A central report is left out unless asked for; the others are listed either way, in the
        // table's order.
        if (!r.central || central)
            names.append(QString::fromLatin1(r.name));
    }
    return names;
}

bool isCentralReport(const QString& reportName)
{
    for (const Report& r : kReports) {
        if (reportName == QLatin1String(r.name))
            return r.central;
    }
    return false;
}

QString templateFor(const QString& reportName)
{
    for (const Report& r : kReports) {
        if (reportName == QLatin1String(r.name))
            return QString::fromLatin1(r.file);
    }
    return kAllCallsTemplate;
}

QStringList reportYears(int currentYear)
{
    QStringList years;
    // With 1998 this gives 1996, 1997 and 1998; with 1990 the upper end is raised to 1996, which
    // leaves that one year.
    for (int y = kFirstReportYear; y <= qMax(currentYear, kFirstReportYear); ++y)
        years.append(QString::number(y));
    return years;
}

QString startReference()
{
    return QStringLiteral("{%1.%2}").arg(schema::table::OutBoundData, schema::field::Start);
}

QString initialFormula(int currentYear)
{
    // Both %1 are filled by the first arg(). For 2024 the formula ends in "<= Date(2024,12,31)".
    return QStringLiteral("%1 >= Date(%2,01,01) and %1 <= Date(%3,12,31)")
        .arg(startReference())
        .arg(kFirstReportYear)
        .arg(qMax(currentYear, kFirstReportYear));
}

} // namespace tallicor::reports
