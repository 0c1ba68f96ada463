// The preview window: shown without blocking, only the page on screen laid out and painted,
// navigation and zoom, and printing the same pages that it shows.
#include "ReportFixture.h"
#include "RunReport.h"
#include "gui/common/Icons.h"
#include "gui/common/MessageBox.h"
#include "reports/ReportEngine.h"
#include "gui/reports/ReportPreview.h"
#include "support/TestMain.h"

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>

using namespace reportfixture;
using tallicor::reports::ReportEngine;
using tallicor::reports::PageLines;
using tallicor::reports::ReportPages;
using tallicor::reports::ReportPreview;

namespace {

int pdfPages(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), {path});
    if (!p.waitForFinished(30000))
        return -1;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Pages:")))
            return line.mid(6).trimmed().toInt();
    }
    return -1;
}

// The share of the image's pixels that are not white.
double inked(const QImage& image)
{
    qint64 n = 0;
    const QImage img = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < img.height(); y += 2) {
        const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); x += 2)
            n += qGray(line[x]) < 128;
    }
    return double(n) / (double(img.width() / 2) * (img.height() / 2));
}

// "Calls by Date" over the test's log, to the preview.
void setUpByDateToWindow(ReportEngine& e, const TestDatabase& db)
{
    e.setClock(printedAt);
    e.setReportFileName(bundledTemplate(QStringLiteral("All by Date.rpt")));
    e.setDataFiles(0, db.path());
    e.setSelectionFormula(windowFormula());
    e.setDestination(ReportEngine::ToWindow);
}

// The print dialog's answer: two copies into a PDF file.
void printTwoCopiesTo(const QString& pdf)
{
    ReportPreview::setPrinterChooser([pdf](QPrinter& printer, QWidget*) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        printer.setCopyCount(2);
        return true;
    });
}

} // namespace

class TestReportPreview : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void showsFirstPageWithoutLayingOutTheOthers();
    void fitsTheScreen();
    void navigates();
    void zooms();
    void printsThePagesItShows();
    void backgroundReportShowsCountsAndPrintsOffTheThread();
    void closeDestroysItAndItsReport();

private:
    std::unique_ptr<TestDatabase> m_db;
    QPointer<ReportPreview> m_preview;
};

void TestReportPreview::initTestCase()
{
    tallicor::MessageBox::setRecording(true);
    tallicor::reports::installReportPreview();
}

void TestReportPreview::init()
{
    m_db = std::make_unique<TestDatabase>();
    QVERIFY(m_db->exec(QStringLiteral("UPDATE System SET \"Registered Name\" = ?"), {QString::fromLatin1(kOwner)}));
    QVERIFY(addManyCalls(*m_db, 2000, at(1998, 3, 1), 0.1, 13));
    ReportEngine e;
    setUpByDateToWindow(e, *m_db);
    QVERIFY2(e.run(), qPrintable(e.lastErrorText()));
    // run() has returned with the window open: it does not wait for the user.
    m_preview = openPreview();
    QVERIFY(m_preview);
}

void TestReportPreview::cleanup()
{
    delete m_preview;
    m_db.reset();
    QVERIFY(tallicor::MessageBox::takeRecorded().isEmpty());
}

void TestReportPreview::showsFirstPageWithoutLayingOutTheOthers()
{
    const int pages = m_preview->pageCount();
    QVERIFY2(pages > 20, qPrintable(QString::number(pages)));
    QCOMPARE(m_preview->windowTitle(), QStringLiteral("Calls by Date"));
    QCOMPARE(m_preview->findChild<QLabel*>(QStringLiteral("pageCount"))->text(), QStringLiteral("of %1").arg(pages));
    QCOMPARE(m_preview->findChild<QSpinBox*>(QStringLiteral("pageNumber"))->value(), 1);
    QCOMPARE(m_preview->currentPage(), 0);
    QCOMPARE(m_preview->pages().pagesLaidOut(), 1);

    // The page on screen carries ink: it was painted.
    QWidget* view = m_preview->findChild<QWidget*>(QStringLiteral("pageView"));
    QVERIFY(view);
    const double ink = inked(view->grab().toImage());
    QVERIFY2(ink > 0.005, qPrintable(QString::number(ink)));
    QCOMPARE(m_preview->pages().pagesLaidOut(), 1);
}

// On a small screen the whole window, its page area and buttons, stays on the screen; it
// carries the program's icon.
void TestReportPreview::fitsTheScreen()
{
    const QRect room = m_preview->screen()->availableGeometry();
    QVERIFY2(room.contains(m_preview->geometry()),
             qPrintable(QStringLiteral("%1,%2 %3x%4 in %5x%6")
                            .arg(m_preview->x())
                            .arg(m_preview->y())
                            .arg(m_preview->width())
                            .arg(m_preview->height())
                            .arg(room.width())
                            .arg(room.height())));
    QCOMPARE(m_preview->windowIcon().pixmap(32).toImage(), tallicor::icons::wristWatch().pixmap(32).toImage());
}

void TestReportPreview::navigates()
{
    const int last = m_preview->pageCount() - 1;
    auto* first = m_preview->findChild<QToolButton*>(QStringLiteral("firstPage"));
    auto* previous = m_preview->findChild<QToolButton*>(QStringLiteral("previousPage"));
    auto* next = m_preview->findChild<QToolButton*>(QStringLiteral("nextPage"));
    auto* lastButton = m_preview->findChild<QToolButton*>(QStringLiteral("lastPage"));
    auto* box = m_preview->findChild<QSpinBox*>(QStringLiteral("pageNumber"));
    QVERIFY(!first->isEnabled() && !previous->isEnabled() && next->isEnabled());

    next->click();
    QCOMPARE(m_preview->currentPage(), 1);
    QCOMPARE(box->value(), 2);
    lastButton->click();
    QCOMPARE(m_preview->currentPage(), last);
    QVERIFY(!next->isEnabled() && !lastButton->isEnabled());
    QTest::keyClick(m_preview, Qt::Key_PageUp);
    QCOMPARE(m_preview->currentPage(), last - 1);
    box->setValue(5);
    QCOMPARE(m_preview->currentPage(), 4);
    QTest::keyClick(m_preview, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(m_preview->currentPage(), 0);
    // Only the pages shown were laid out.
    QCOMPARE(m_preview->pages().pagesLaidOut(), 6);
}

void TestReportPreview::zooms()
{
    auto* zoom = m_preview->findChild<QComboBox*>(QStringLiteral("zoom"));
    QWidget* view = m_preview->findChild<QWidget*>(QStringLiteral("pageView"));
    zoom->setCurrentText(QStringLiteral("100%"));
    QCOMPARE(m_preview->zoom(), 1.0);
    const int at100 = view->width();
    zoom->setCurrentText(QStringLiteral("200%"));
    QCOMPARE(m_preview->zoom(), 2.0);
    // A4 is 595 pt wide: at 96 dpi and 200%, 1587 pixels, plus the border round the paper.
    QVERIFY(qAbs(view->width() - (595.0 * 96 / 72 * 2 + 24)) < 3);
    QVERIFY(view->width() > 2 * at100 - 30);
    zoom->setCurrentText(QStringLiteral("Whole Page"));
    QVERIFY(m_preview->zoom() < 1.0);
}

void TestReportPreview::printsThePagesItShows()
{
    if (QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty())
        QSKIP("pdfinfo (poppler-utils) is not installed");
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("preview.pdf"));
    printTwoCopiesTo(pdf);
    const bool printed = m_preview->print();
    ReportPreview::setPrinterChooser({});
    QVERIFY(printed);
    // PDF output makes no copies itself, so the pages were drawn twice.
    QCOMPARE(pdfPages(pdf), 2 * m_preview->pageCount());
}

// The preview of a run made off the window's thread (as the report window runs it): it shows the
// first page before the rest are counted, offers the pages as they are counted, and prints on
// the report's own thread the same pages as a preview made at once.
void TestReportPreview::backgroundReportShowsCountsAndPrintsOffTheThread()
{
    if (QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty())
        QSKIP("pdfinfo (poppler-utils) is not installed");
    const int pages = m_preview->pageCount();
    PageLines lastAtOnce;
    QString error;
    QVERIFY(m_preview->pages().document()->page(pages - 1, &lastAtOnce, &error));
    delete m_preview;

    ReportEngine e;
    setUpByDateToWindow(e, *m_db);
    int finished = 0;
    QVERIFY(e.start([&](bool ok) { finished = ok ? 1 : -1; }));
    QVERIFY(e.isRunning());
    QVERIFY(QTest::qWaitFor([&] { return finished != 0; }, 20000));
    QCOMPARE(finished, 1);
    m_preview = openPreview();
    QVERIFY(m_preview);
    QVERIFY(QTest::qWaitFor([&] { return m_preview->pages().isComplete(); }, 20000));
    QCOMPARE(m_preview->pageCount(), pages);
    QCOMPARE(m_preview->findChild<QLabel*>(QStringLiteral("pageCount"))->text(), QStringLiteral("of %1").arg(pages));

    // The last page, laid out on the report's thread from where it starts, is the same page.
    auto* reportPages = const_cast<ReportPages*>(&m_preview->pages());
    PageLines lastShown;
    connect(reportPages, &ReportPages::pageReady, this, [&](int index, const PageLines& lines, const QString&) {
        if (index == pages - 1)
            lastShown = lines;
    });
    QSignalSpy shown(m_preview.data(), &ReportPreview::pageShown);
    m_preview->showPage(pages - 1);
    QVERIFY(shown.wait(10000));
    QCOMPARE(m_preview->shownPage(), pages - 1);
    const auto text = [](const PageLines& lines) {
        QStringList out;
        for (const auto& l : lines) {
            for (const auto& c : l.cells)
                out.append(c.text);
        }
        return out;
    };
    QVERIFY(text(lastShown).contains(QStringLiteral("2000 calls in all")));
    QCOMPARE(text(lastShown), text(lastAtOnce));

    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("background.pdf"));
    printTwoCopiesTo(pdf);
    QSignalSpy printed(reportPages, &ReportPages::printed);
    const bool started = m_preview->print();
    ReportPreview::setPrinterChooser({});
    QVERIFY(started);
    QVERIFY(printed.wait(30000));
    QCOMPARE(printed.first().at(0).toBool(), true);
    QCOMPARE(pdfPages(pdf), 2 * pages);
}

void TestReportPreview::closeDestroysItAndItsReport()
{
    m_preview->findChild<QPushButton*>(QStringLiteral("close"))->click();
    QVERIFY(QTest::qWaitFor([&] { return m_preview.isNull(); }, 1000));
}

TALLICOR_TEST_MAIN(TestReportPreview)
#include "test_report_preview.moc"
