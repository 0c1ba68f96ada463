#pragma once

#include <QString>

namespace tallicor::reports {

// What made a report run fail. The numbers are the engine's error numbers; 0 is success.
enum class ReportError : int {
    None = 0,
    NoTemplateNamed = 20501,
    TemplateMissing = 20502,
    TemplateMalformed = 20503,
    DatabaseMissing = 20504,
    DatabaseUnusable = 20505,
    BadFormula = 20506,
    UnknownDestination = 20507,
    NoDefaultPrinter = 20508,
    BadCopies = 20509,
    PrintFailed = 20510,
    NoOutputFileName = 20511,
    OutputUnwritable = 20512,
    UnknownFileType = 20513,
    NoPreview = 20514,
    Cancelled = 20515,
};

struct ReportFailure
{
    ReportError code = ReportError::None;
    QString text;

    bool failed() const { return code != ReportError::None; }
    void set(ReportError c, const QString& t)
    {
        code = c;
        text = t;
    }
};

} // namespace tallicor::reports
