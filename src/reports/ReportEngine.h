#pragma once

#include "reports/ReportDocument.h"
#include "reports/ReportError.h"
#include "reports/ReportFiles.h"
#include "reports/ReportWorker.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>

class QObject;

namespace tallicor::reports {

class ReportPages;
class ReportWorker;
class RunControl;

// Tallicor's report engine: the report window sets its properties and asks it to run.
//
// A property keeps its value until it is set again. A run reads the named template, selects
// the calls of the named database by the selection formula, and sends the report to the
// destination: 0 (or an empty value) the preview window, 1 the default printer with the number
// of copies, 2 a file of the output file type. Every failure is reported by run() returning
// false, with a message for the user in lastErrorText(); nothing is half written.
//
// run() does the work before it returns. start() does it on a thread of its own, so that the
// caller's thread (the program's windows and its once-a-second tick) never waits for it: the
// template, the query, the pages, the file and the print job are all made there, and the
// caller hears of the end on its own thread. A run to the window ends as soon as the first
// page can be shown; the pages are counted on while the preview is open.
class ReportEngine
{
public:
    enum Destination { ToWindow = 0, ToPrinter = 1, ToFile = 2 };

    // Shows a report in a preview window, without blocking; false with a reason when it cannot.
    // The window keeps the report for as long as it is open.
    using PreviewHandler = std::function<bool(std::shared_ptr<ReportPages>, QString* error)>;
    using Clock = std::function<QDateTime()>;
    using Finished = std::function<void(bool ok)>;

    ReportEngine();
    ~ReportEngine();
    ReportEngine(const ReportEngine&) = delete;
    ReportEngine& operator=(const ReportEngine&) = delete;

    // The properties, one setter for each.
    void setReportFileName(const QString& path); // the template's full path
    void setPrintFileName(const QString& path); // the output file, File destination
    // The File destination written as it comes to an open descriptor (a command's standard
    // output) in place of a named file; stopFd, when readable, ends a write that waits on its
    // reader. A negative fd goes back to the named file.
    void setPrintStream(int fd, int stopFd = -1);
    void setSelectionFormula(const QString& formula);
    void setCopiesToPrinter(const QVariant& copies); // a whole number from 1 to 999, or its text
    void setDestination(const QVariant& destination); // 0, 1, 2, or an empty value (the window)
    void setPrintFileType(int code); // 0 to 4 or 6
    void setDataFiles(int index, const QString& path); // entry 0: the call database
    // Whether anyone reads a background run's progress (true unless set): a command, with no
    // window watching, spares the pass that counts the report's rows, and progressTotal() stays 0.
    void setProgressWatched(bool watched) { m_progressWatched = watched; }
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
    // Runs the report off this thread with the properties as they are now; `finished` is
    // called on this thread once it is over, with lastErrorText() telling why it failed. False,
    // and nothing started, while a run is still going.
    bool start(Finished finished);
    bool isRunning() const { return bool(m_finished); }
    // True while a run's own work is over but its end has not yet been heard on this thread.
    bool isEndPending() const { return m_control && m_control->workDone(); }
    // Asks the running report to stop: it ends with ReportError::Cancelled, leaving no file or
    // print job behind.
    void cancel();
    // How far the running report has got: rows done, of how many (0 while not known).
    qint64 progressDone() const;
    qint64 progressTotal() const;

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
    // What one run does, read from the properties when it starts.
    struct Job
    {
        int destination = ToWindow;
        int copies = 1;
        FileType fileType = FileType::RecordFormat;
        QString outputPath;
        int streamFd = -1;
        int stopFd = -1;
        bool progressWatched = true;
        QString templatePath;
        QString database;
        QString formula;
        QDateTime now;
    };

    bool fail(ReportError code, const QString& text);
    bool prepare(Job* job);
    // The run's work, on whichever thread: for the window destination, the report to show.
    static bool execute(const Job& job, RunControl* control, ReportFailure* failure,
                        std::shared_ptr<ReportDocument>* shown);
    const PreviewHandler& previewHandler() const;
    bool show(std::shared_ptr<ReportPages> pages);
    void finishRun(bool ok, const ReportFailure& failure, std::shared_ptr<ReportDocument> shown);

    QString m_reportFileName;
    QString m_printFileName;
    int m_streamFd = -1;
    int m_stopFd = -1;
    QString m_selectionFormula;
    QVariant m_copies;
    QVariant m_destination;
    QVariant m_printFileType;
    QStringList m_dataFiles;
    bool m_progressWatched = true;
    Clock m_clock;
    PreviewHandler m_preview;
    ReportFailure m_failure;
    Finished m_finished;
    // The end of a run still to be heard holds its report, which points at the run's control:
    // the destructor lets the context go (and that report with it) before the control.
    std::shared_ptr<RunControl> m_control;
    std::unique_ptr<QObject> m_context; // hears of the end of a background run on this thread
    std::unique_ptr<ReportWorker> m_worker;
};

} // namespace tallicor::reports
