#pragma once

#include <QByteArray>

namespace tallicor {

// The name under which the agreement document is kept with its window.
inline constexpr char kLicenseFileName[] = "License.RTF";

// The licence agreement, as the RTF document built into the program.
QByteArray licenseRtf();

} // namespace tallicor
