#pragma once

#include "reports/ReportDocument.h"
#include "reports/ReportError.h"

#include <QString>

namespace tallicor::reports {

// The output file types and their codes (5 is not used).
enum class FileType : int {
    RecordFormat = 0,
    TabSeparated = 1,
    TextFormat = 2,
    DifFormat = 3,
    CommaSeparated = 4,
    TabSeparatedText = 6,
};

bool isFileType(int code);
// "Comma Separated" and so on; empty for a code that is no type.
QString fileTypeName(int code);

// Whether writing a file of the type reads the report's calls once, from the first to the last in
// the report's order: every type but DIF Format, which counts them before it writes them, and
// Record Format, which measures them first.
bool readsCallsOnce(FileType type);

// Writes the report to a file of the given type. A missing folder of the path is made; a file
// already there is replaced only once the new one is complete, and is left as it was when
// anything fails.
//   Record Format, Tab Separated, DIF Format, Comma Separated: the calls' values, one row per
//   call, in the report's order, without groups or totals.
//   Text Format, Tab Separated Text: the report's pages as they print.
bool writeReportFile(ReportDocument& doc, FileType type, const QString& path, ReportFailure* failure);
// Writes the report to an open descriptor (standard output) as its lines come: nothing is held
// back, so a failure leaves what was written so far. stopFd, when readable, ends a write that
// waits on a slow reader (see OutputFile).
bool writeReportStream(ReportDocument& doc, FileType type, int fd, int stopFd, ReportFailure* failure);

// One printed line as fixed-width text (Text Format), and as fields between tabs (Tab
// Separated Text; empty for a line that carries no text, such as a rule).
QString textLine(const ReportLine& line, int width);
QString tabLine(const ReportLine& line);

} // namespace tallicor::reports
