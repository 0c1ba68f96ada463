/*
 * Feeds a preview window with laid-out pages, a running page count and the outcome of printing,
 * from a report used either on the window's thread or on a worker. With a worker, the jobs work on
 * the document there and post plain values back, so the members the window reads change on the
 * window's own thread. A page request passes through one shared atomic slot, which the counting
 * loop and the queued jobs both empty. Without a worker the same calls answer before they return.
 */
#include "reports/ReportPages.h"

#include "reports/ReportPrinting.h"

#include <QElapsedTimer>
#include <QPrinter>

namespace tallicor::reports {

namespace {

// Pages counted between two looks at whether the window wants a page, and how often the
// window hears how far the count has got.
constexpr int kPagesPerStep = 8;
constexpr int kCountReportMs = 100;

} // namespace

ReportPages::ReportPages(std::shared_ptr<ReportDocument> doc, QObject* parent)
    : QObject(parent)
    , m_doc(std::move(doc))
    , m_template(m_doc->reportTemplate())
    , m_pageCount(m_doc->pageCount())
    , m_complete(m_doc->isComplete())
{
}

// The page count stays 0 and incomplete until start() is called and counted() brings the first
// result. The template is read from m_doc, since doc has been moved from by then; this relies on
// m_doc being declared before m_template.
ReportPages::ReportPages(std::shared_ptr<ReportDocument> doc, std::unique_ptr<ReportWorker> worker,
                         std::shared_ptr<RunControl> control, QObject* parent)
    : QObject(parent)
    , m_doc(std::move(doc))
    , m_template(m_doc->reportTemplate())
    , m_worker(std::move(worker))
    , m_control(std::move(control))
{
}

ReportPages::~ReportPages()
{
    if (!m_worker)
        return;
    // Stop counting or printing; the document and its connection go on the thread they live on.
    m_control->cancel();
    // Printing puts its own control on the document, so cancelling the count's control alone would
    // not stop it.
    if (m_printControl)
        m_printControl->cancel();
    m_worker->post([doc = std::move(m_doc)]() mutable { doc.reset(); });
    m_worker.reset();
}

void ReportPages::start()
{
    if (!m_worker)
        return;
    m_worker->post([this, doc = m_doc, control = m_control, wanted = m_wanted] {
        const auto serve = [&] { deliverWanted(*doc, *wanted); };
        // A page already asked for is laid out before the sorting, which the window would
        // otherwise have to wait for.
        serve();
        ReportFailure failure;
        bool ok = doc->keepRowsInOrder(&failure);
        QElapsedTimer sinceReport;
        sinceReport.start();
        while (ok && !doc->isComplete()) {
            ok = doc->countPages(kPagesPerStep, &failure);
            serve();
            if (ok && (doc->isComplete() || sinceReport.elapsed() >= kCountReportMs)) {
                // Read here and passed on by value, so that the window's thread does not ask a
                // document that is still being counted.
                const int pages = doc->pageCount();
                const bool complete = doc->isComplete();
                postTo(this, [this, pages, complete] { counted(pages, complete); });
                sinceReport.restart();
            }
        }
        if (!ok && failure.code != ReportError::Cancelled)
            postTo(this, [this, text = failure.text] { emit failed(text); });
    });
}

QString ReportPages::layOut(const ReportDocument& doc, int index, PageLines* lines)
{
    QString error;
    if (!doc.page(index, lines, &error))
        return QStringLiteral("This page could not be read: %1.").arg(error);
    return {};
}

void ReportPages::deliverWanted(const ReportDocument& doc, std::atomic<int>& wanted)
{
    // Takes the request and clears it in one step. If pages 5, 6 and 7 are asked for before a job
    // runs, the slot holds 7: the first job delivers it, and the other two find -1 and return.
    const int index = wanted.exchange(-1);
    if (index < 0)
        return;
    PageLines lines;
    const QString error = layOut(doc, index, &lines);
    postTo(this, [this, index, lines = std::move(lines), error] {
        ++m_pagesLaidOut;
        emit pageReady(index, lines, error);
    });
}

void ReportPages::counted(int pages, bool complete)
{
    m_pageCount = pages;
    m_complete = complete;
    emit countChanged(pages, complete);
}

void ReportPages::requestPage(int index)
{
    if (!m_worker) {
        PageLines lines;
        const QString error = layOut(*m_doc, index, &lines);
        ++m_pagesLaidOut;
        emit pageReady(index, lines, error);
        return;
    }
    // The latest request wins: turning pages quickly lays out only the page turned to.
    m_wanted->store(index);
    m_worker->post([this, doc = m_doc, wanted = m_wanted] { deliverWanted(*doc, *wanted); });
}

void ReportPages::print(std::unique_ptr<QPrinter> printer, int copies)
{
    m_printControl = std::make_shared<RunControl>();
    m_printing = true;
    const auto finish = [this](bool ok, const QString& error) {
        // Cleared before the signal, so that a slot connected to printed() already finds
        // isPrinting() false.
        m_printing = false;
        emit printed(ok, error);
    };
    if (!m_worker) {
        ReportFailure failure;
        m_doc->setControl(m_printControl.get(), 0);
        const bool ok = printDocument(*m_doc, *printer, copies, &failure);
        m_doc->setControl(nullptr, 0);
        finish(ok, failure.text);
        return;
    }
    // A QPrinter may be used on another thread once nothing else uses it; the painting, and the
    // rows it reads, stay off the window's thread.
    auto shared = std::shared_ptr<QPrinter>(std::move(printer));
    m_worker->post([this, doc = m_doc, control = m_printControl, p = std::move(shared), copies, finish] {
        ReportFailure failure;
        doc->setControl(control.get(), 0);
        const bool ok = doc->countPages(-1, &failure) && printDocument(*doc, *p, copies, &failure);
        // The document was given a bare pointer, so it is taken back before this job lets go of
        // its share of the control.
        doc->setControl(nullptr, 0);
        postTo(this, [finish, ok, text = failure.text, cancelled = failure.code == ReportError::Cancelled] {
            finish(ok, cancelled ? QString() : text);
        });
    });
}

void ReportPages::cancelPrinting()
{
    if (m_printControl)
        m_printControl->cancel();
}

} // namespace tallicor::reports
