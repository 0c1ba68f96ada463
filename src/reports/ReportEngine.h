#pragma once

#include "reports/ReportDocument.h"
#include "reports/ReportError.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>

namespace tallicor::reports {

// Tallicor's report engine: the report window sets its properties and asks it to run.
//
// A property keeps its value until it is set again. A run reads the named template, selects
// the calls of the named database by the selection formula, and sends the report to the
// destination: 0 (or an empty value) the preview window, 1 the default printer with the number
// of copies, 2 a file of the output file type. Every failure is reported by run() returning
// false, with a message for the user in lastErrorText(); nothing is half written.
class ReportEngine
{
public:
    enum Destination { ToWindow = 0, ToPrinter = 1, ToFile = 2 };

    // Shows a laid-out report in a preview window, without blocking; false with a reason when
    // it cannot. The window keeps the document for as long as it is open.
    using PreviewHandler = std::function<bool(std::shared_ptr<ReportDocument>, QString* error)>;
    using Clock = std::function<QDateTime()>;

    ReportEngine();

    // The properties, one setter for each.
    void setReportFileName(const QString& path); // the template's full path
    void setPrintFileName(const QString& path); // the output file, File destination
    void setSelectionFormula(const QString& formula);
    void setCopiesToPrinter(const QVariant& copies); // a whole number from 1 to 999, or its text
    void setDestination(const QVariant& destination); // 0, 1, 2, or an empty value (the window)
    void setPrintFileType(int code); // 0 to 4 or 6
    void setDataFiles(int index, const QString& path); // entry 0: the call database
    // The run action: 1 runs the report now; any other value does nothing.
    bool setAction(int action);

    QString reportFileName() const { return m_reportFileName; }
    QString printFileName() const { return m_printFileName; }
    QString selectionFormula() const { return m_selectionFormula; }
    QVariant copiesToPrinter() const { return m_copies; }
    QVariant destination() const { return m_destination; }
    QVariant printFileType() const { return m_printFileType; }
    QString dataFiles(int index) const { return m_dataFiles.value(index); }

    bool run();
    QString lastErrorText() const { return m_failure.text; }
    ReportError lastError() const { return m_failure.code; }
    int lastErrorNumber() const { return int(m_failure.code); }

    // The time the report is printed at (the system's clock unless set).
    void setClock(Clock clock) { m_clock = std::move(clock); }
    // Where the window destination goes: this engine's handler if set, else the program's.
    void setPreviewHandler(PreviewHandler handler) { m_preview = std::move(handler); }
    static void setDefaultPreviewHandler(PreviewHandler handler);

    // The copies a value asks for, or 0 when it is not a whole number from 1 to 999.
    static int copiesFrom(const QVariant& value);

private:
    bool fail(ReportError code, const QString& text);

    QString m_reportFileName;
    QString m_printFileName;
    QString m_selectionFormula;
    QVariant m_copies;
    QVariant m_destination;
    QVariant m_printFileType;
    QStringList m_dataFiles;
    Clock m_clock;
    PreviewHandler m_preview;
    ReportFailure m_failure;
};

} // namespace tallicor::reports
