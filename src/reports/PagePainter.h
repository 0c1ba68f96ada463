#pragma once

#include "reports/ReportDocument.h"
#include "reports/ReportTemplate.h"

#include <QRectF>
#include <QString>

class QPainter;

namespace tallicor::reports {

// Draws one laid-out page. The painter's units are points with the origin at the paper's
// top-left corner; the caller scales it to the device (printer, preview, image).
void paintPage(QPainter& painter, const ReportTemplate& t, const PageLines& lines);

// Draws one line of text in a box, elided where it is wider than the box by more than slack; the
// report's cells and the statistics' charts are labelled alike.
void drawFittedText(QPainter& painter, const QRectF& box, const QString& text, Qt::Alignment alignment,
                    double slack = 0);

// The scale from points to a device's pixels.
double pointsToPixels(int logicalDpi);

} // namespace tallicor::reports
