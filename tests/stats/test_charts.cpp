// The charts drawn offscreen: bars as high as their values say, and colours that follow the
// palette, a dark one too.
#include "stats/ChartPainter.h"
#include "support/TestMain.h"

#include <QImage>
#include <QPainter>

using namespace tallicor::stats;

namespace {

// Fixed colours, pure and far apart, so the tests can find bars by exact pixel equality. The line
// colour is not set here; the budget test gives it a value of its own.
ChartColours plain()
{
    ChartColours c;
    c.background = Qt::white;
    c.text = Qt::black;
    c.grid = QColor(200, 200, 200);
    c.first = QColor(0, 0, 255);
    c.second = QColor(255, 0, 0);
    return c;
}

// The height in pixels of the run of a colour in each stretch of columns that holds it.
QList<int> barHeights(const QImage& image, const QColor& colour)
{
    // Counts the matching pixels in each column and keeps the largest count of each unbroken
    // stretch: column counts 0, 5, 7, 0, 3 give 7 and 3. The match is exact, so a blended edge
    // pixel does not count. At least one column without the colour must part two bars, or they
    // come out as one entry.
    QList<int> heights;
    bool inBar = false;
    for (int x = 0; x < image.width(); ++x) {
        int h = 0;
        for (int y = 0; y < image.height(); ++y)
            h += image.pixelColor(x, y) == colour ? 1 : 0;
        if (h > 0 && !inBar)
            heights.append(h);
        else if (h > 0)
            heights.last() = qMax(heights.last(), h);
        inBar = h > 0;
    }
    return heights;
}

// Weighs the red, green and blue parts as they stand, with no gamma correction. The weights add up
// to 1, so black gives 0 and white gives 1.
double luminance(const QColor& c)
{
    return 0.2126 * c.redF() + 0.7152 * c.greenF() + 0.0722 * c.blueF();
}

} // namespace

class TestCharts : public QObject
{
    Q_OBJECT
private slots:
    void barsHaveTheirValuesHeights_data()
    {
        QTest::addColumn<QList<qint64>>("values");
        QTest::addColumn<QSize>("size");
        // The 1 beside the 40s is the hard case: it must still show as a bar of its own, a
        // fortieth of the tallest.
        QTest::newRow("twelve months") << QList<qint64> { 10, 20, 40, 5, 30, 35, 1, 15, 25, 40, 12, 8 }
                                       << QSize(600, 320);
        QTest::newRow("small window") << QList<qint64> { 300, 150, 75, 600 } << QSize(230, 160);
        QTest::newRow("one bar, amounts in units") << QList<qint64> { 123456 } << QSize(300, 200);
    }

    void barsHaveTheirValuesHeights()
    {
        QFETCH(QList<qint64>, values);
        QFETCH(QSize, size);
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::white);
        Bars bars;
        bars.title = QStringLiteral("Cost per month");
        bars.values = values;
        for (int i = 0; i < values.size(); ++i)
            bars.labels.append(QString::number(i + 1));
        bars.valueText = [](qint64 v) { return QString::number(v); };
        bars.colour = plain().first;
        {
            // The inner block ends the painter, so the drawing is finished before the pixels are
            // read.
            QPainter p(&image);
            paintBars(p, QRectF(QPointF(0, 0), QSizeF(size)), bars, plain());
        }
        const QList<int> heights = barHeights(image, plain().first);
        // One stretch for each value, left to right, is what lets the loop below pair them by
        // index. A value of zero would have no pixels and shift the rest, so the data holds none.
        QCOMPARE(heights.size(), values.size());
        const qint64 largest = *std::max_element(values.begin(), values.end());
        // The scale is measured from the picture, not computed, so the test need not know how much
        // room the title and labels take.
        const int tallest = *std::max_element(heights.begin(), heights.end());
        QVERIFY(tallest > size.height() / 3);
        for (int i = 0; i < values.size(); ++i) {
            // With a tallest bar of 200 pixels for 40, a value of 10 should stand 50 pixels high.
            // The 1.5 pixels allowed cover rounding in this bar and in the tallest one.
            const double expected = double(tallest) * double(values.at(i)) / double(largest);
            QVERIFY2(qAbs(heights.at(i) - expected) <= 1.5,
                qPrintable(QStringLiteral("bar %1: %2 pixels, expected %3").arg(i).arg(heights.at(i)).arg(expected)));
        }
    }

    // The bars' colours stand out from the background and the text reads, light or dark.
    void coloursFollowThePalette_data()
    {
        QTest::addColumn<QColor>("base");
        QTest::addColumn<QColor>("text");
        QTest::addColumn<QColor>("highlight");
        QTest::newRow("light") << QColor(Qt::white) << QColor(Qt::black) << QColor(48, 140, 198);
        QTest::newRow("dark") << QColor(30, 30, 30) << QColor(230, 230, 230) << QColor(42, 130, 218);
    }

    void coloursFollowThePalette()
    {
        QFETCH(QColor, base);
        QFETCH(QColor, text);
        QFETCH(QColor, highlight);
        QPalette palette;
        palette.setColor(QPalette::Base, base);
        palette.setColor(QPalette::Text, text);
        palette.setColor(QPalette::Highlight, highlight);
        const ChartColours c = ChartColours::from(palette);
        QCOMPARE(c.background, base);
        QCOMPARE(c.text, text);
        QCOMPARE(c.first, highlight);
        QVERIFY(c.second != c.first);
        // Either a difference in brightness or one in hue is enough. Both bases are greys, for
        // which Qt gives the hue -1, so a coloured bar passes by hue from 30 degrees up: the dark
        // highlight has hue 210, which is 211 away. A grey bar has hue -1 too and must pass by
        // brightness.
        for (const QColor& bar : { c.first, c.second, c.share(0), c.share(1), c.share(2), c.share(3) })
            QVERIFY2(qAbs(luminance(bar) - luminance(base)) > 0.15 || qAbs(bar.hsvHue() - base.hsvHue()) > 30,
                qPrintable(bar.name()));
        QVERIFY(c.share(0) != c.share(1) && c.share(1) != c.share(2));

        CallFigures f;
        f.months.append({ QDate(2026, 1, 1), { 3, 10, 40000, 0 } });
        // This image is not filled first, unlike those of the other tests: the corner pixel
        // checked below has the base colour only if paintCharts lays the background itself.
        QImage image(500, 360, QImage::Format_RGB32);
        {
            QPainter p(&image);
            paintCharts(p, QRectF(0, 0, 500, 360), f, c);
        }
        QCOMPARE(image.pixelColor(1, 1), base);
        QVERIFY(barHeights(image, c.first).size() >= 1);
        QVERIFY(barHeights(image, c.second).size() >= 1);
    }

    // The budget is a line across the cost bars at its level; a budget above every bar raises
    // the scale to it, so the line is still drawn.
    void budgetLineAtItsLevel_data()
    {
        QTest::addColumn<qint64>("budget");
        QTest::newRow("within the bars") << qint64(150);
        QTest::newRow("above every bar") << qint64(500);
    }
    void budgetLineAtItsLevel()
    {
        QFETCH(qint64, budget);
        const QSize size(400, 300);
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::white);
        // The line gets a colour that neither the bars nor the text use, so counting its pixels
        // finds the line alone.
        ChartColours c = plain();
        c.line = QColor(0, 160, 0);
        Bars bars;
        bars.title = QStringLiteral("Cost per month");
        bars.values = { 100, 200 };
        bars.labels = { QStringLiteral("1"), QStringLiteral("2") };
        bars.valueText = [](qint64 v) { return QString::number(v); };
        bars.colour = c.first;
        bars.line = budget;
        {
            QPainter p(&image);
            paintBars(p, QRectF(QPointF(0, 0), QSizeF(size)), bars, c);
        }
        // The bars' common foot and the taller bar's top.
        int foot = -1, top200 = image.height();
        // Rows count downwards, so the foot is the largest row with bar colour and the top the
        // smallest. Only the right half counts for the top, where the bar of 200 stands. The
        // starting values make the check after the loops fail if no bar was drawn.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y) == c.first) {
                    foot = qMax(foot, y);
                    if (x > image.width() / 2)
                        top200 = qMin(top200, y);
                }
        QVERIFY(foot > 0 && top200 < foot);
        QList<int> lineRows;
        for (int y = 0; y < image.height(); ++y) {
            int n = 0;
            for (int x = 0; x < image.width(); ++x)
                n += image.pixelColor(x, y) == c.line ? 1 : 0;
            // A row belongs to the line only if over a quarter of its width has the colour. A
            // thick line gives several rows, and their middle is compared below.
            if (n > image.width() / 4)
                lineRows.append(y);
        }
        QVERIFY2(!lineRows.isEmpty(), "no line drawn");
        // The bar's height in pixels stands for 200, whatever the scale. With foot 249 and top 50
        // the bar is 200 high, and a budget of 150 belongs at 250 - 150 = 100. For a budget of 500
        // the bars are lower: with top 170 the bar is 80 high, and the line belongs at 250 - 200 =
        // 50.
        const double expected = foot + 1 - double(foot + 1 - top200) * double(budget) / 200.0;
        const double drawn = (lineRows.first() + lineRows.last()) / 2.0;
        QVERIFY2(qAbs(drawn - expected) <= 2.0, qPrintable(QStringLiteral("line at %1, expected %2").arg(drawn).arg(expected)));
        QVERIFY(drawn >= 0);
    }

    // The PDF's amounts carry the locale's grouping, rounded as everywhere.
    void groupedAmounts_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<qint64>("units");
        QTest::addColumn<QString>("shown");
        // Ten thousand units make one whole amount. Here 12345678950 is 1234567.895, a half cent
        // that goes up to .90; below, 1050 is 0.105 and becomes 0.11, and 9999999 is 999.9999,
        // which gains a grouping mark only once rounded.
        QTest::newRow("en_US") << "en_US" << qint64(12345678950) << "1,234,567.90";
        QTest::newRow("de_DE") << "de_DE" << qint64(12345678950) << "1.234.567,90";
        QTest::newRow("half away from zero") << "en_US" << qint64(1050) << "0.11";
        QTest::newRow("below a thousand") << "de_DE" << qint64(9999400) << "999,94";
        QTest::newRow("rounding up to a thousand") << "de_DE" << qint64(9999999) << "1.000,00";
        QTest::newRow("negative") << "en_US" << qint64(-25000000) << "-2,500.00";
    }
    void groupedAmounts()
    {
        QFETCH(QString, locale);
        QFETCH(qint64, units);
        QFETCH(QString, shown);
        QCOMPARE(groupedAmountText(units, QLocale(locale)), shown);
    }

    // The table's pages: laid out over the line, every row there once, none past its page.
    void tablePagesFillTheLine()
    {
        CallFigures f;
        for (int m = 1; m <= 12; ++m)
            f.months.append({ QDate(2025, m, 1), { 1000 + m, 20000 + m, 12345670000 + m, 0 } });
        for (int i = 0; i < 11; ++i)
            f.contacts.append({ QStringLiteral("Contact %1").arg(i), { 10, 100, 100000, 0 } });
        f.types.append({ QStringLiteral("Fax"), { 1, 2, 30000, 0 } });
        // The sum of the twelve months alone, for instance 12 * 1000 + 78 = 12078 calls. With 24
        // rows of months, contacts and types, 20 lines cannot hold the table on one page.
        f.total = { 12078, 240078, 148148040078, 0 };
        const int chars = 150, lines = 20;
        const QList<tallicor::reports::PageLines> pages
            = statisticsTablePages(QStringLiteral("Heading"), f, chars, lines, QLocale(QStringLiteral("en_US")));
        QVERIFY(pages.size() >= 2);
        int rows = 0;
        int widest = 0;
        bool grouped = false, countsGrouped = false;
        for (const tallicor::reports::PageLines& page : pages) {
            QVERIFY(page.size() <= lines);
            QCOMPARE(page.first().cells.first().text, QStringLiteral("Heading"));
            for (const tallicor::reports::ReportLine& l : page.mid(1)) {
                // Table rows are told from other lines by their five cells. Their number over all
                // pages must equal that of tableRows, so a row lost or repeated at a page break
                // shows.
                if (l.cells.size() != 5)
                    continue;
                ++rows;
                widest = qMax(widest, l.cells.last().x + l.cells.last().width);
                // January's 12345670001 units round to this amount, and its 1001 calls give the
                // count looked for in the next line.
                grouped = grouped || l.cells.at(3).text == QStringLiteral("1,234,567.00");
                countsGrouped = countsGrouped || l.cells.at(1).text == QStringLiteral("1,001");
            }
        }
        QCOMPARE(rows, int(tableRows(f).size()));
        QVERIFY2(widest >= chars * 9 / 10, qPrintable(QString::number(widest)));
        QVERIFY(grouped);
        QVERIFY(countsGrouped);
    }
};

TALLICOR_TEST_MAIN(TestCharts)
#include "test_charts.moc"
