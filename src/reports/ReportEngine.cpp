/*
 * Runs a report from stored properties and sends it to a window, the default printer, a file or an
 * open stream. The setters only store values; prepare() checks them and copies them into a Job,
 * and execute() works from that Job without touching the engine's fields, so it serves both ways
 * of running. run() does everything on the caller's thread and counts the pages before showing
 * them. start() gives the Job to a worker thread, whose result is posted back to finishRun() on
 * the engine's own thread; for a window, the worker is then passed on to the preview's pages.
 */
#include "reports/ReportEngine.h"

#include "reports/ReportData.h"
#include "reports/ReportFiles.h"
#include "reports/ReportPages.h"
#include "reports/ReportPrinting.h"
#include "reports/ReportTemplate.h"
#include "reports/ReportWorker.h"

#include <QDir>
#include <QFileInfo>

namespace tallicor::reports {

namespace {

// One handler shared by every engine that has none of its own. As a local static it exists by its
// first use, whatever order other static objects are built in, and it stays empty until
// setDefaultPreviewHandler() fills it.
ReportEngine::PreviewHandler& defaultPreview()
{
    static ReportEngine::PreviewHandler handler;
    return handler;
}

// What the engine uses when the report window has set no file type.
constexpr int kDefaultFileType = int(FileType::RecordFormat);

} // namespace

ReportEngine::ReportEngine()
    : m_context(std::make_unique<QObject>())
{
}

ReportEngine::~ReportEngine()
{
    // A run still going is stopped and waited for; its end is never heard.
    if (m_control)
        m_control->cancel();
    // The worker has to go before the context, because its job holds a bare pointer to the context
    // and posts the run's end to it.
    m_worker.reset();
    // An end posted but not yet heard is dropped here, while the control its report points at
    // is still there.
    m_context.reset();
    m_control.reset();
}

void ReportEngine::setReportFileName(const QString& path)
{
    m_reportFileName = path;
}

void ReportEngine::setPrintFileName(const QString& path)
{
    m_printFileName = path;
}

void ReportEngine::setPrintStream(int fd, int stopFd)
{
    m_streamFd = fd;
    // A negative fd turns the stream off, so the stop descriptor is dropped with it and prepare()
    // goes back to the print file name.
    m_stopFd = fd >= 0 ? stopFd : -1;
}

void ReportEngine::setSelectionFormula(const QString& formula)
{
    m_selectionFormula = formula;
}

void ReportEngine::setCopiesToPrinter(const QVariant& copies)
{
    // Kept as given, not converted, so that prepare() can quote the bad value in its message.
    m_copies = copies;
}

void ReportEngine::setDestination(const QVariant& destination)
{
    m_destination = destination;
}

void ReportEngine::setPrintFileType(int code)
{
    m_printFileType = code;
}

void ReportEngine::setDataFiles(int index, const QString& path)
{
    // An index outside 0 to 255 is ignored without an error. Setting index 2 on an empty list
    // first pads it to three empty paths; prepare() reads only index 0.
    if (index < 0 || index > 255)
        return;
    while (m_dataFiles.size() <= index)
        m_dataFiles.append(QString());
    m_dataFiles[index] = path;
}

// Only action 1 runs the report. Any other value does nothing, returns true and leaves the last
// failure as it was.
bool ReportEngine::setAction(int action)
{
    return action == 1 ? run() : true;
}

void ReportEngine::setDefaultPreviewHandler(PreviewHandler handler)
{
    defaultPreview() = std::move(handler);
}

// Returns 0 for anything that is not a whole number from 1 to 999, which the caller takes as a
// refusal. Text may have spaces around it but only digits within: " 12 " gives 12, while "1.5",
// "+5" and "0012" (over three characters) give 0. A number must survive the trip through an
// integer: 2.0 gives 2, but 2.5 becomes 2, differs, and gives 0.
int ReportEngine::copiesFrom(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return 0;
    qint64 n = 0;
    if (value.typeId() == QMetaType::QString) {
        const QString s = value.toString().trimmed();
        if (s.isEmpty() || s.size() > 3)
            return 0;
        for (QChar c : s) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return 0;
        }
        n = s.toInt();
    } else {
        bool ok = false;
        const double d = value.toDouble(&ok);
        if (!ok || d != double(qint64(d)))
            return 0;
        n = qint64(d);
    }
    return n >= 1 && n <= 999 ? int(n) : 0;
}

// Always returns false, so that a caller can record the failure and leave in one statement. It
// writes the engine's own field, so execute(), which may be on the worker's thread, fills the
// failure it is passed instead.
bool ReportEngine::fail(ReportError code, const QString& text)
{
    m_failure.set(code, text);
    return false;
}

bool ReportEngine::prepare(Job* job)
{
    int destination = ToWindow;
    // An unset, null or empty destination means the window. Text holding a number is accepted, so
    // "2" means a file, while "x" or 3 is refused.
    if (m_destination.isValid() && !m_destination.isNull() && !(m_destination.typeId() == QMetaType::QString && m_destination.toString().isEmpty())) {
        bool ok = false;
        destination = m_destination.toInt(&ok);
        if (!ok || destination < ToWindow || destination > ToFile)
            return fail(ReportError::UnknownDestination,
                        QStringLiteral("The destination \"%1\" is not known; it must be 0 (the window), 1 (the printer) or 2 (a file).")
                            .arg(m_destination.toString()));
    }
    job->destination = destination;

    // Copies matter only to the printer. If never set, the Job keeps its own default; if set to
    // null, they are refused like any other bad value.
    if (destination == ToPrinter && m_copies.isValid()) {
        job->copies = copiesFrom(m_copies);
        if (job->copies == 0)
            return fail(ReportError::BadCopies,
                        QStringLiteral("The number of copies \"%1\" is not a whole number from 1 to 999, so nothing was printed.")
                            .arg(m_copies.toString()));
    }
    if (destination == ToFile) {
        int fileType = kDefaultFileType;
        if (m_printFileType.isValid())
            fileType = m_printFileType.toInt();
        if (!isFileType(fileType))
            return fail(ReportError::UnknownFileType,
                        QStringLiteral("The output file type %1 is not known, so no file was written. The types are 0 (Record "
                                       "Format), 1 (Tab Separated), 2 (Text Format), 3 (DIF Format), 4 (Comma Separated) and 6 "
                                       "(Tab Separated Text).")
                            .arg(fileType));
        job->fileType = FileType(fileType);
        // An open stream wins over the print file name, which is then not even checked.
        if (m_streamFd >= 0) {
            job->streamFd = m_streamFd;
            job->stopFd = m_stopFd;
        } else {
            if (m_printFileName.trimmed().isEmpty())
                return fail(ReportError::NoOutputFileName,
                            QStringLiteral("No output file has been named, so the report cannot be written to a file."));
            // "~/" at the start means the home folder, as everywhere on Linux.
            QString name = m_printFileName;
            if (name.startsWith(QLatin1String("~/")))
                name = QDir::homePath() + name.mid(1);
            job->outputPath = QFileInfo(name).absoluteFilePath();
        }
    }

    if (m_reportFileName.isEmpty())
        return fail(ReportError::NoTemplateNamed, QStringLiteral("No report template has been named, so no report can run."));
    job->templatePath = QFileInfo(m_reportFileName).absoluteFilePath();
    const QString database = m_dataFiles.value(0);
    job->database = database.isEmpty() ? QString() : QFileInfo(database).absoluteFilePath();
    job->formula = m_selectionFormula;
    job->progressWatched = m_progressWatched;
    // The time is taken once, here, so the printed date is when the run was asked for, not when
    // the worker reached it.
    job->now = m_clock ? m_clock() : QDateTime::currentDateTime();
    return true;
}

bool ReportEngine::execute(const Job& job, RunControl* control, ReportFailure* failure,
                           std::shared_ptr<ReportDocument>* shown)
{
    ReportTemplate t;
    QString error;
    if (!ReportTemplate::load(job.templatePath, &t, &error)) {
        // The load error alone does not say which case it is: a file that exists but fails to load
        // is reported as malformed, otherwise as missing.
        const bool exists = QFileInfo::exists(job.templatePath);
        failure->set(exists ? ReportError::TemplateMalformed : ReportError::TemplateMissing, error);
        return false;
    }

    auto data = std::make_unique<ReportData>();
    if (!data->open(job.database, t, job.formula, failure, control))
        return false;

    if (job.destination == ToPrinter && !hasDefaultPrinter()) {
        failure->set(ReportError::NoDefaultPrinter,
                     QStringLiteral("There is no default printer, so the report cannot be printed. Set up a printer as "
                                    "the default, or send the report to the window or to a file."));
        return false;
    }

    // The owner and range are read now because the data is moved into the document below.
    PageContext context;
    context.owner = data->ownerName();
    context.range = data->rangeText();
    context.printed = job.now.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    // The number of rows only tells a watching window how far a run to the printer or a file
    // has got; a run to the window ends with its first page, and one streamed to a command's
    // output, or run by a command that says none watches, has no window watching.
    const bool watched = control && job.progressWatched && job.destination != ToWindow && job.streamFd < 0;
    const qint64 rows = watched ? data->rowCount(&error) : 0;
    auto doc = std::make_shared<ReportDocument>(std::move(t), std::move(data), context);
    doc->setControl(control, qMax<qint64>(0, rows));

    switch (job.destination) {
    case ToPrinter:
        return printToDefaultPrinter(*doc, job.copies, failure);
    case ToFile:
        if (job.streamFd >= 0)
            return writeReportStream(*doc, job.fileType, job.streamFd, job.stopFd, failure);
        return writeReportFile(*doc, job.fileType, job.outputPath, failure);
    default:
        *shown = std::move(doc);
        return true;
    }
}

const ReportEngine::PreviewHandler& ReportEngine::previewHandler() const
{
    return m_preview ? m_preview : defaultPreview();
}

// Calls the handler without testing it, so run() and start() check for an empty one first.
bool ReportEngine::show(std::shared_ptr<ReportPages> pages)
{
    QString error;
    if (!previewHandler()(std::move(pages), &error))
        return fail(ReportError::NoPreview, QStringLiteral("The report could not be shown: %1.").arg(error));
    return true;
}

bool ReportEngine::run()
{
    m_failure = ReportFailure{};
    Job job;
    if (!prepare(&job))
        return false;
    std::shared_ptr<ReportDocument> doc;
    if (!execute(job, nullptr, &m_failure, &doc))
        return false;
    if (job.destination != ToWindow)
        return true;
    if (!previewHandler())
        return fail(ReportError::NoPreview, QStringLiteral("This program has no preview window for reports."));
    // Page starts are kept so that the preview can open any page without reading from the first.
    if (!doc->paginate(true, &m_failure))
        return false;
    return show(std::make_shared<ReportPages>(doc));
}

// Returns false only when a run is already going, and then never calls finished. Otherwise it
// returns true, even for bad settings: those call finished(false) before this returns, so the
// caller must be ready for the callback straight away.
bool ReportEngine::start(Finished finished)
{
    if (isRunning())
        return false;
    m_failure = ReportFailure{};
    Job job;
    if (!prepare(&job)) {
        finished(false);
        return true;
    }
    if (job.destination == ToWindow && !previewHandler()) {
        fail(ReportError::NoPreview, QStringLiteral("This program has no preview window for reports."));
        finished(false);
        return true;
    }
    m_finished = std::move(finished);
    m_control = std::make_shared<RunControl>();
    m_worker = std::make_unique<ReportWorker>();
    // The Job is copied and the control shared, so setters called during the run do not affect it.
    m_worker->post([this, job, control = m_control, context = m_context.get()] {
        ReportFailure failure;
        std::shared_ptr<ReportDocument> doc;
        const bool ok = execute(job, control.get(), &failure, &doc);
        // This second pointer is needed because doc is moved into the posted call, yet the first
        // page is still to be laid out afterwards.
        const std::shared_ptr<ReportDocument> shown = ok ? doc : nullptr;
        // The engine hears of the end on its own thread, unless it is gone by then.
        postTo(context,
               [this, ok, failure, doc = std::move(doc)]() mutable { finishRun(ok, failure, std::move(doc)); });
        control->setWorkDone();
        // The first page is laid out here while the window's thread makes the preview, which
        // asks for it next.
        if (shown)
            shown->layOutFirstPageAhead();
    });
    return true;
}

void ReportEngine::finishRun(bool ok, const ReportFailure& failure, std::shared_ptr<ReportDocument> shown)
{
    m_failure = failure;
    if (ok && shown) {
        // The preview takes the run's thread, where the report's connection lives, and counts
        // the pages there while it shows them.
        auto pages = std::make_shared<ReportPages>(std::move(shown), std::move(m_worker), m_control);
        ok = show(pages);
        // Counting starts only once the handler has accepted the pages; a refused preview drops
        // them, and the worker with them.
        if (ok)
            pages->start();
    }
    // Already empty if the pages took the worker. The control is let go too, so later calls to
    // cancel() and the progress methods no longer reach this run.
    m_worker.reset();
    m_control.reset();
    // The callback is moved out and the run's state cleared before it is called, so that a new run
    // started from inside it does not have its own callback wiped.
    const Finished finished = std::move(m_finished);
    m_finished = nullptr;
    finished(ok);
}

// Only asks the run to stop and returns at once; the end still arrives through finishRun(). With
// no run going it does nothing.
void ReportEngine::cancel()
{
    if (m_control)
        m_control->cancel();
}

qint64 ReportEngine::progressDone() const
{
    return m_control ? m_control->done() : 0;
}

qint64 ReportEngine::progressTotal() const
{
    return m_control ? m_control->total() : 0;
}

} // namespace tallicor::reports
