/*
 * Prints a report through a QPrinter, page by page, and turns each way it can end into a
 * ReportFailure the caller can show. printToDefaultPrinter() finds the printer and hands over to
 * printDocument(), which paginates if nothing is counted yet, sets the page and the copies, and
 * only then starts the painter, because those settings have to be in place when the job begins.
 */
#include "reports/ReportPrinting.h"

#include "reports/PagePainter.h"

#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

namespace tallicor::reports {

void setUpPrinter(const ReportTemplate& t, QPrinter& printer)
{
    printer.setDocName(t.title);
    printer.setFullPage(true);
    const QPageLayout layout(QPageSize(t.pageSize), t.orientation, QMarginsF(0, 0, 0, 0));
    // A layout refused as a whole is set in two steps instead, so that a size or an orientation
    // the printer does accept still takes effect.
    if (!printer.setPageLayout(layout)) {
        printer.setPageSize(QPageSize(t.pageSize));
        printer.setPageOrientation(t.orientation);
    }
}

bool printDocument(ReportDocument& doc, QPrinter& printer, int copies, ReportFailure* failure)
{
    const QString name = printer.printerName().isEmpty() ? printer.outputFileName() : printer.printerName();
    const auto failed = [&](const QString& why) {
        failure->set(ReportError::PrintFailed, QStringLiteral("The report could not be printed on \"%1\": %2.").arg(name, why));
        return false;
    };
    if (doc.pageCount() == 0 && !doc.paginate(false, failure))
        return false;
    setUpPrinter(doc.reportTemplate(), printer);
    printer.setCopyCount(copies);
    const bool driverCopies = printer.supportsMultipleCopies();
    if (!driverCopies)
        printer.setCopyCount(1);
    // For 3 copies, a driver that makes them gets a copy count of 3 and one pass; otherwise the
    // count is 1 and the pages are drawn in 3 passes.
    const int passes = driverCopies ? 1 : copies;

    QPainter painter;
    if (!painter.begin(&printer))
        return failed(QStringLiteral("the printer could not be started"));
    painter.scale(pointsToPixels(printer.logicalDpiX()), pointsToPixels(printer.logicalDpiY()));
    // Starting the painter already opens the first page. The flag spans the passes, so 3 pages in
    // 2 passes call newPage() 5 times and no blank sheet comes out.
    bool first = true;
    QString error;
    bool ok = true;
    for (int pass = 0; pass < passes && ok; ++pass) {
        // The trailing "&& ok" is evaluated after the pages, so a false set inside the callback is
        // kept whatever forEachPage() returns.
        ok = doc.forEachPage(
                 [&](int, const PageLines& lines) {
                     if (!first && !printer.newPage()) {
                         ok = false;
                         return false;
                     }
                     first = false;
                     paintPage(painter, doc.reportTemplate(), lines);
                     return true;
                 },
                 &error)
            && ok;
    }
    if (!ok) {
        // The abort comes before end(), which would otherwise finish the job in the ordinary way.
        printer.abort();
        painter.end();
        if (doc.wasCancelled()) {
            failure->set(ReportError::Cancelled,
                         QStringLiteral("The printing was cancelled; nothing was sent to \"%1\".").arg(name));
            return false;
        }
        return failed(error.isEmpty() ? QStringLiteral("the printer stopped taking pages") : error);
    }
    if (!painter.end() || printer.printerState() == QPrinter::Error)
        return failed(QStringLiteral("the printer refused the job"));
    return true;
}

bool hasDefaultPrinter()
{
    return !QPrinterInfo::defaultPrinter().isNull();
}

bool printToDefaultPrinter(ReportDocument& doc, int copies, ReportFailure* failure)
{
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull()) {
        failure->set(ReportError::NoDefaultPrinter,
                     QStringLiteral("There is no default printer, so the report cannot be printed. Set up a printer as the "
                                    "default, or send the report to the window or to a file."));
        return false;
    }
    QPrinter printer(info, QPrinter::HighResolution);
    return printDocument(doc, printer, copies, failure);
}

} // namespace tallicor::reports
