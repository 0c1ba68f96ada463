#pragma once

#include "reports/ReportDocument.h"
#include "reports/ReportWorker.h"

#include <QObject>
#include <atomic>
#include <memory>

class QPrinter;

namespace tallicor::reports {

// A report as its preview window sees it: pages asked for by number and delivered by
// pageReady(), the number of pages counted so far, and printing.
//
// A report made on the window's own thread is counted already and answers at once. A report
// made by a background run keeps its connection on the run's thread: there the rows are
// sorted once into the connection's own table and the pages are counted, while the window
// shows the pages counted so far; asked-for pages are laid out between the counted ones.
class ReportPages : public QObject
{
    Q_OBJECT
public:
    explicit ReportPages(std::shared_ptr<ReportDocument> doc, QObject* parent = nullptr);
    ReportPages(std::shared_ptr<ReportDocument> doc, std::unique_ptr<ReportWorker> worker,
                std::shared_ptr<RunControl> control, QObject* parent = nullptr);
    ~ReportPages() override;

    // The template as the window reads it (the document's own may widen its number columns on
    // the counting thread).
    const ReportTemplate& reportTemplate() const { return m_template; }
    QString title() const { return m_template.title; }
    int pageCount() const { return m_pageCount; }
    bool isComplete() const { return m_complete; }
    // How many pages have been laid out with their lines.
    int pagesLaidOut() const { return m_pagesLaidOut; }
    // The document itself, for a report used on this thread only.
    std::shared_ptr<ReportDocument> document() const { return m_worker ? nullptr : m_doc; }

    // Starts counting the pages (a background report); countChanged() tells how it goes.
    void start();
    // Lays out a page; pageReady() follows, at once for a report used on this thread.
    void requestPage(int index);
    // Prints every page, once every page is counted; printed() follows.
    void print(std::unique_ptr<QPrinter> printer, int copies);
    bool isPrinting() const { return m_printing; }
    // The printing's progress, and a request to stop it.
    const RunControl* printControl() const { return m_printControl.get(); }
    void cancelPrinting();

signals:
    void pageReady(int index, const tallicor::reports::PageLines& lines, const QString& error);
    void countChanged(int pages, bool complete);
    void failed(const QString& error);
    void printed(bool ok, const QString& error);

private:
    // A page's lines, or why it could not be read.
    static QString layOut(const ReportDocument& doc, int index, PageLines* lines);
    // On the worker: lays out the page last asked for, if any, and sends it to this thread.
    void deliverWanted(const ReportDocument& doc, std::atomic<int>& wanted);
    void counted(int pages, bool complete);

    std::shared_ptr<ReportDocument> m_doc;
    ReportTemplate m_template;
    std::unique_ptr<ReportWorker> m_worker;
    std::shared_ptr<RunControl> m_control;
    std::shared_ptr<std::atomic<int>> m_wanted = std::make_shared<std::atomic<int>>(-1);
    std::shared_ptr<RunControl> m_printControl;
    int m_pageCount = 0;
    bool m_complete = false;
    bool m_printing = false;
    int m_pagesLaidOut = 0;
};

} // namespace tallicor::reports
