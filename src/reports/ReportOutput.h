#pragma once

#include <QString>
#include <optional>

namespace tallicor {

// The report output settings accepted in the printer and print-to-file dialogs, held in memory
// for the whole run of the program and read by the report run. Each field is unset until its
// dialog's Accept button is first pressed; nothing clears it.
struct ReportOutput
{
    std::optional<QString> Copies; // the number of copies as typed
    std::optional<QString> FileName; // the output file with its path, as typed
    std::optional<qint16> FileType; // an output file type code
};

// The program's one instance.
ReportOutput& reportOutput();

} // namespace tallicor
