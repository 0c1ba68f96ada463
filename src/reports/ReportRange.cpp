#include "reports/ReportRange.h"

namespace tallicor::reports {

QStringList reportYears(int currentYear)
{
    QStringList years;
    for (int y = kFirstReportYear; y <= qMax(currentYear, kFirstReportYear); ++y)
        years.append(QString::number(y));
    return years;
}

QString initialFormula(int currentYear)
{
    return QStringLiteral("{OutBoundData.Start} >= Date(%1,01,01) and {OutBoundData.Start} <= Date(%2,12,31)")
        .arg(kFirstReportYear)
        .arg(qMax(currentYear, kFirstReportYear));
}

} // namespace tallicor::reports
