#pragma once

#include "reports/ReportPages.h"

#include <QWidget>
#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QPrinter;
class QScrollArea;
class QSpinBox;
class QToolButton;

namespace tallicor::reports {

class PageView;
class RunProgress;

// The report engine's preview window: one page at a time, laid out exactly as it prints, with
// page navigation, zoom and printing. Only the page on screen is laid out and painted; the
// window holds its report (and the report's connection to the database) until it is closed.
// While the pages of a long report are still being counted, the window shows the first ones
// and offers the others as they are counted ("of 120+").
class ReportPreview : public QWidget
{
    Q_OBJECT
public:
    // Asks which printer to print on; false when the user cancels.
    using PrinterChooser = std::function<bool(QPrinter& printer, QWidget* parent)>;

    explicit ReportPreview(std::shared_ptr<ReportPages> pages, QWidget* parent = nullptr);
    ~ReportPreview() override;

    const ReportPages& pages() const { return *m_pages; }
    int pageCount() const;
    int currentPage() const { return m_page; } // 0-based, the page turned to
    int shownPage() const { return m_shown; } // the page on screen, once laid out
    void showPage(int index);
    // The zoom as a factor of the page's real size; fit modes follow the window's size.
    double zoom() const;
    // Prints every page on a printer the chooser gives, off the window's thread, with a progress
    // window that can cancel it; false when not chosen or, where printing ends at once, failed
    // (the user is told why).
    bool print();

    // Replaces the print dialog (tests print to a PDF file through it).
    static void setPrinterChooser(PrinterChooser chooser);

signals:
    void pageShown(int index);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateControls();
    void applyZoom();
    void pageReady(int index, const PageLines& lines, const QString& error);
    void printed(bool ok, const QString& error);

    std::shared_ptr<ReportPages> m_pages;
    int m_page = -1;
    int m_shown = -1;
    bool m_printDone = false;
    bool m_printOk = false;
    RunProgress* m_printProgress = nullptr;
    QToolButton* m_first = nullptr;
    QToolButton* m_previous = nullptr;
    QToolButton* m_next = nullptr;
    QToolButton* m_last = nullptr;
    QSpinBox* m_pageBox = nullptr;
    QLabel* m_ofPages = nullptr;
    QComboBox* m_zoom = nullptr;
    QScrollArea* m_scroll = nullptr;
    PageView* m_view = nullptr;
};

// Makes the engine's window destination open a ReportPreview.
void installReportPreview();

} // namespace tallicor::reports
