/*
 * Shows a report one page at a time and prints it through the ReportPages object it shares. Each
 * way of turning pages ends in showPage, which records the page and requests its layout; the
 * result comes back through pageReady and goes to PageView, which paints it. The page count can
 * still grow meanwhile, and updateControls then adjusts the buttons and page box. Printing hands a
 * configured printer to the same object, with a RunProgress window alongside until printed
 * arrives.
 */
#include "gui/reports/ReportPreview.h"

#include "gui/common/Icons.h"
#include "gui/common/MessageBox.h"
#include "reports/PagePainter.h"
#include "reports/ReportEngine.h"
#include "reports/ReportPrinting.h"
#include "gui/reports/RunProgress.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

namespace tallicor::reports {

namespace {

ReportPreview::PrinterChooser& chooser()
{
    // Empty until setPrinterChooser is called, in which case print() shows the usual dialog.
    static ReportPreview::PrinterChooser c;
    return c;
}

// Fitting modes are negative so that they can share the zoom box's data with real factors, which
// are positive; eventFilter relies on the sign.
const double kFitWidth = -1;
const double kWholePage = -2;

} // namespace

// The page on screen, drawn by the same code that draws it on paper.
class PageView : public QWidget
{
public:
    explicit PageView(const ReportTemplate& t, QWidget* parent)
        : QWidget(parent)
        , m_t(t)
    {
        setObjectName(QStringLiteral("pageView"));
        // Qt does not clear the background for this widget, so paintEvent must cover its whole
        // area, which its first fillRect does.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    void setLines(PageLines lines, const QString& error)
    {
        m_lines = std::move(lines);
        m_error = error;
        update();
    }
    void setScale(double scale)
    {
        m_scale = scale;
        const QSizeF page = m_t.pageSizePoints() * pxPerPoint();
        // The border is added on both sides, 24 pixels in all, and applyZoom subtracts the same 24
        // from the viewport. Changing kBorder means changing that number too.
        setFixedSize(int(page.width()) + 2 * kBorder, int(page.height()) + 2 * kBorder);
        update();
    }
    double pxPerPoint() const { return m_scale * pointsToPixels(logicalDpiX()); }
    int paints() const { return m_paints; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        ++m_paints;
        QPainter p(this);
        p.fillRect(rect(), palette().color(QPalette::Dark));
        const QSizeF page = m_t.pageSizePoints() * pxPerPoint();
        const QRectF paper(kBorder, kBorder, page.width(), page.height());
        p.fillRect(paper.translated(3, 3), QColor(0, 0, 0, 90));
        p.fillRect(paper, Qt::white);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        if (!m_error.isEmpty()) {
            p.setPen(Qt::black);
            p.drawText(paper.adjusted(20, 20, -20, -20), Qt::AlignTop | Qt::TextWordWrap, m_error);
            // An error takes the place of the page, so the lines are not painted at all.
            return;
        }
        // Moved before scaling, because the border is in pixels; after the scaling, paintPage can
        // draw in points.
        p.translate(paper.topLeft());
        p.scale(pxPerPoint(), pxPerPoint());
        paintPage(p, m_t, m_lines);
    }

private:
    static constexpr int kBorder = 12;
    // Held by reference, so the template must stay alive for as long as this view is sized or
    // painted.
    const ReportTemplate& m_t;
    PageLines m_lines;
    QString m_error;
    double m_scale = 1;
    int m_paints = 0;
};

ReportPreview::ReportPreview(std::shared_ptr<ReportPages> pages, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_pages(std::move(pages))
{
    setObjectName(QStringLiteral("ReportPreview"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(m_pages->title());
    setWindowIcon(icons::wristWatch());

    const auto button = [this](const char* name, const QString& text, const QString& tip) {
        auto* b = new QToolButton(this);
        b->setObjectName(QLatin1String(name));
        b->setText(text);
        b->setToolTip(tip);
        b->setAutoRaise(true);
        return b;
    };
    m_first = button("firstPage", QStringLiteral("|<"), QStringLiteral("First page"));
    m_previous = button("previousPage", QStringLiteral("<"), QStringLiteral("Previous page (Page Up)"));
    m_next = button("nextPage", QStringLiteral(">"), QStringLiteral("Next page (Page Down)"));
    m_last = button("lastPage", QStringLiteral(">|"), QStringLiteral("Last page"));
    m_pageBox = new QSpinBox(this);
    m_pageBox->setObjectName(QStringLiteral("pageNumber"));
    // A spin box needs a valid range even while no page has been counted, hence at least 1.
    m_pageBox->setRange(1, qMax(1, pageCount()));
    // Reports a typed number only when it is finished, so typing 12 does not turn to page 1 on the
    // way.
    m_pageBox->setKeyboardTracking(false);
    m_ofPages = new QLabel(this);
    m_ofPages->setObjectName(QStringLiteral("pageCount"));
    m_zoom = new QComboBox(this);
    m_zoom->setObjectName(QStringLiteral("zoom"));
    m_zoom->addItem(QStringLiteral("Fit Width"), kFitWidth);
    m_zoom->addItem(QStringLiteral("Whole Page"), kWholePage);
    for (int percent : {50, 75, 100, 125, 150, 200, 300})
        m_zoom->addItem(QStringLiteral("%1%").arg(percent), percent / 100.0);
    auto* print = new QPushButton(QStringLiteral("Print..."), this);
    print->setObjectName(QStringLiteral("print"));
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("close"));

    auto* bar = new QHBoxLayout;
    bar->addWidget(m_first);
    bar->addWidget(m_previous);
    bar->addWidget(new QLabel(QStringLiteral("Page"), this));
    bar->addWidget(m_pageBox);
    bar->addWidget(m_ofPages);
    bar->addWidget(m_next);
    bar->addWidget(m_last);
    bar->addSpacing(16);
    bar->addWidget(m_zoom);
    bar->addStretch();
    bar->addWidget(print);
    bar->addWidget(close);

    m_view = new PageView(m_pages->reportTemplate(), this);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("pageArea"));
    m_scroll->setWidget(m_view);
    m_scroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_scroll->setBackgroundRole(QPalette::Dark);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(bar);
    layout->addWidget(m_scroll, 1);

    // The buttons need no range checks of their own, since showPage clamps the index.
    connect(m_first, &QToolButton::clicked, this, [this] { showPage(0); });
    connect(m_previous, &QToolButton::clicked, this, [this] { showPage(m_page - 1); });
    connect(m_next, &QToolButton::clicked, this, [this] { showPage(m_page + 1); });
    connect(m_last, &QToolButton::clicked, this, [this] { showPage(pageCount() - 1); });
    connect(m_pageBox, &QSpinBox::valueChanged, this, [this](int v) { showPage(v - 1); });
    connect(m_zoom, &QComboBox::currentIndexChanged, this, [this] { applyZoom(); });
    connect(print, &QPushButton::clicked, this, [this] { this->print(); });
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    // These connections have the window as receiver, so Qt drops them when it is destroyed, even
    // if someone else still shares the pages.
    connect(m_pages.get(), &ReportPages::pageReady, this, &ReportPreview::pageReady);
    connect(m_pages.get(), &ReportPages::printed, this, &ReportPreview::printed);
    connect(m_pages.get(), &ReportPages::countChanged, this, [this](int, bool complete) {
        updateControls();
        // The page on screen was laid out before {pages} was known.
        if (complete && m_page >= 0)
            m_pages->requestPage(m_page);
    });
    connect(m_pages.get(), &ReportPages::failed, this,
            [this](const QString& error) { tallicor::MessageBox::show(this, QStringLiteral("Tallicor"), error); });

    // Installed on the viewport, not the scroll area, since its size is the room the page really
    // has.
    m_scroll->viewport()->installEventFilter(this);
    // A page's width and most of its height, within the screen: the title bar and the frame
    // take some room of their own.
    const QRect room = screen()->availableGeometry();
    // On an available area of 1024 by 768 this gives 860 by 720, and the move below puts the
    // window 82 pixels from the left and 8 from the top.
    const QSize size(qMin(860, room.width() - 16), qMin(900, room.height() - 48));
    resize(size);
    move(room.left() + qMax(0, (room.width() - size.width()) / 2), room.top() + qMax(0, (room.height() - size.height() - 32) / 2));
    applyZoom();
    // m_page is still -1 here, so this first call passes the same-page check and requests the
    // first page.
    showPage(0);
}

ReportPreview::~ReportPreview() = default;

int ReportPreview::pageCount() const
{
    return m_pages->pageCount();
}

void ReportPreview::showPage(int index)
{
    index = qBound(0, index, qMax(0, pageCount() - 1));
    // Turning to the current page does nothing. To lay out the same page anew, call requestPage
    // directly, as the countChanged handler does once the count is complete.
    if (index == m_page)
        return;
    // Set before the request, because pageReady drops any page whose index is not m_page.
    m_page = index;
    updateControls();
    m_pages->requestPage(index);
}

void ReportPreview::pageReady(int index, const PageLines& lines, const QString& error)
{
    // A page turned past while it was being laid out is not shown.
    if (index != m_page)
        return;
    // The same page can arrive twice, for instance after the count completes. It is then redrawn,
    // but the scroll position stays and pageShown is not emitted again.
    const bool turned = index != m_shown;
    m_shown = index;
    m_view->setLines(lines, error);
    if (turned) {
        m_scroll->verticalScrollBar()->setValue(0);
        emit pageShown(index);
    }
}

double ReportPreview::zoom() const
{
    // Divides the screen's resolution back out, leaving the factor given to setScale, so a fitting
    // mode reports its actual zoom and not its negative code.
    return m_view->pxPerPoint() / pointsToPixels(m_view->logicalDpiX());
}

void ReportPreview::applyZoom()
{
    const double mode = m_zoom->currentData().toDouble();
    double scale = mode;
    // The page's size in pixels at a zoom of 1, the base for both fitting modes.
    const QSizeF page = m_pages->reportTemplate().pageSizePoints() * pointsToPixels(m_view->logicalDpiX());
    const QSize room = m_scroll->viewport()->size() - QSize(24, 24);
    // If the viewport is 824 wide and the page 1000 pixels at real size, the scale is 800 / 1000 =
    // 0.8, and the view with its border is again 824 wide.
    if (mode == kFitWidth)
        scale = room.width() / page.width();
    else if (mode == kWholePage)
        scale = qMin(room.width() / page.width(), room.height() / page.height());
    // The limits also catch a viewport smaller than the border, where the computed scale would be
    // zero or negative.
    m_view->setScale(qBound(0.1, scale, 5.0));
}

bool ReportPreview::eventFilter(QObject* watched, QEvent* event)
{
    // The fitting zooms follow the room the page has.
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize && m_zoom->currentData().toDouble() < 0)
        applyZoom();
    // The resize is only observed and still goes on to the viewport.
    return QWidget::eventFilter(watched, event);
}

void ReportPreview::updateControls()
{
    const int n = pageCount();
    m_first->setEnabled(m_page > 0);
    m_previous->setEnabled(m_page > 0);
    m_next->setEnabled(m_page < n - 1);
    m_last->setEnabled(m_page < n - 1);
    // The plus sign tells the user that counting is still under way.
    m_ofPages->setText(m_pages->isComplete() ? QStringLiteral("of %1").arg(n) : QStringLiteral("of %1+").arg(n));
    // Without the block, setting the range or value would emit valueChanged and call showPage from
    // inside this update.
    const QSignalBlocker block(m_pageBox);
    m_pageBox->setRange(1, qMax(1, n));
    m_pageBox->setValue(m_page + 1);
}

void ReportPreview::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_PageDown:
        showPage(m_page + 1);
        return;
    case Qt::Key_PageUp:
        showPage(m_page - 1);
        return;
    case Qt::Key_Home:
        // Only Ctrl+Home and Ctrl+End turn pages; without Ctrl the key goes on to the base class.
        if (event->modifiers() & Qt::ControlModifier) {
            showPage(0);
            return;
        }
        break;
    case Qt::Key_End:
        if (event->modifiers() & Qt::ControlModifier) {
            showPage(pageCount() - 1);
            return;
        }
        break;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

bool ReportPreview::print()
{
    // One print run at a time: the progress window and the two result flags serve a single run.
    if (m_pages->isPrinting())
        return false;
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    setUpPrinter(m_pages->reportTemplate(), *printer);
    bool chosen = false;
    if (chooser()) {
        chosen = chooser()(*printer, this);
    } else {
        QPrintDialog dialog(printer.get(), this);
        dialog.setWindowTitle(QStringLiteral("Print %1").arg(m_pages->title()));
        // The page range is not offered because print() passes on only the printer and the copies.
        dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
        chosen = dialog.exec() == QDialog::Accepted;
    }
    if (!chosen)
        return false;
    // Read now, because the printer is moved away in the print call below.
    const int copies = qMax(1, printer->copyCount());
    // The flags are reset and the progress window made before printing starts, since printed() may
    // already run inside m_pages->print() and would then set the flags and delete that window.
    m_printDone = false;
    m_printOk = false;
    delete m_printProgress;
    ReportPages* pages = m_pages.get();
    m_printProgress = new RunProgress(
        this, QStringLiteral("Printing %1...").arg(m_pages->title()), [pages] { return pages->printControl(); },
        [pages] { pages->cancelPrinting(); });
    m_pages->print(std::move(printer), copies);
    // If printing is still going on, true means only that it was started; printed() reports a
    // later failure to the user.
    return m_printDone ? m_printOk : true;
}

void ReportPreview::printed(bool ok, const QString& error)
{
    delete m_printProgress;
    // Cleared so that the delete at the next print() acts on null and not on a deleted object.
    m_printProgress = nullptr;
    m_printDone = true;
    m_printOk = ok;
    // A failure with an empty text ends without a message.
    if (!ok && !error.isEmpty())
        tallicor::MessageBox::show(this, QStringLiteral("Tallicor"), error);
}

void ReportPreview::setPrinterChooser(PrinterChooser c)
{
    chooser() = std::move(c);
}

void installReportPreview()
{
    ReportEngine::setDefaultPreviewHandler([](std::shared_ptr<ReportPages> pages, QString*) {
        // The window has no parent and deletes itself on closing, so nobody needs to keep this
        // pointer. It takes over the handler's share of the pages.
        auto* w = new ReportPreview(std::move(pages));
        w->show();
        w->raise();
        w->activateWindow();
        return true;
    });
}

} // namespace tallicor::reports
