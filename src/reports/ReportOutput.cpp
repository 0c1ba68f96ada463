#include "reports/ReportOutput.h"

namespace tallicor {

ReportOutput& reportOutput()
{
    static ReportOutput output;
    return output;
}

} // namespace tallicor
