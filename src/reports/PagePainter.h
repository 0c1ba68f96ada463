#pragma once

#include "reports/ReportDocument.h"
#include "reports/ReportTemplate.h"

class QPainter;

namespace tallicor::reports {

// Draws one laid-out page. The painter's units are points with the origin at the paper's
// top-left corner; the caller scales it to the device (printer, preview, image).
void paintPage(QPainter& painter, const ReportTemplate& t, const PageLines& lines);

// The scale from points to a device's pixels.
double pointsToPixels(int logicalDpi);

} // namespace tallicor::reports
