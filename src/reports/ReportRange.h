#pragma once

#include <QString>
#include <QStringList>

// The dates the report window starts with, shared by the window and the command line.
namespace tallicor::reports {

// The reports the report window lists, in its order; with central, also those of the central
// log's calls alone (they group or select by the machine a call was made on).
QStringList reportNames(bool central = false);
// True for a report that only the central log's calls can run ("Calls by Machine").
bool isCentralReport(const QString& reportName);
// The template a report name runs: "All by Name.rpt" for "Calls by Name", and so on, compared
// exactly and as a whole; any other name runs the template of every call, "ocxmdb.rpt".
QString templateFor(const QString& reportName);
inline const QString kAllCallsTemplate = QStringLiteral("ocxmdb.rpt");

// The first year the report window lists.
inline constexpr int kFirstReportYear = 1996;

// "1996", "1997", ... up to the current year (1996 alone should the clock be earlier).
QStringList reportYears(int currentYear);

// "{OutBoundData.Start}": the call log's start as the selection formula names it.
QString startReference();

// The report window's selection formula for 1 January 1996 to 31 December of the current year.
QString initialFormula(int currentYear);

} // namespace tallicor::reports
