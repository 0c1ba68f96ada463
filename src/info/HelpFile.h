#pragma once

#include <QString>

namespace tallicor {

// The help file's 8.3 name, kept in the program's own folder.
inline constexpr char kHelpFileName[] = "TALLIC~1.HLP";

// The help file in the given folder: the folder, exactly one separator, then the file name.
// A folder that already ends in a separator (the root) gets none added, so the root gives
// "/TALLIC~1.HLP" and never "//TALLIC~1.HLP".
QString helpFilePathFor(const QString& programDir);

// Names the help file once for the whole program, from the folder the program runs from.
// Nothing is checked about the file: a missing file is for the help viewer to tell.
void SetUpHelp();

// The program's help file, as SetUpHelp named it (empty before then).
QString helpFilePath();
// Names the help file directly; for the viewer's tests.
void setHelpFilePath(const QString& path);

} // namespace tallicor
