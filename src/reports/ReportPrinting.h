#pragma once

#include "reports/ReportDocument.h"
#include "reports/ReportError.h"

class QPrinter;

namespace tallicor::reports {

// Prints every page of the report the given number of times. Where the printer's driver makes
// the copies (CUPS does), the pages are drawn once and the driver is told how many copies to
// make; elsewhere (PDF output) the pages are drawn once for each copy.
bool printDocument(ReportDocument& doc, QPrinter& printer, int copies, ReportFailure* failure);

// Sets the printer to the report's page: its size and orientation, the whole sheet addressed.
void setUpPrinter(const ReportTemplate& t, QPrinter& printer);

// True when the system has a default printer.
bool hasDefaultPrinter();
// Prints to the system's default printer.
bool printToDefaultPrinter(ReportDocument& doc, int copies, ReportFailure* failure);

} // namespace tallicor::reports
