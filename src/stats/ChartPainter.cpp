/*
 * Draws call figures as two bar charts, a ranking and a split bar, lays the same figures out as
 * table rows, and writes both to PNG, SVG or PDF. paintCharts turns the months into two Bars and
 * divides its box among the four charts, each of which takes its title strip first and measures
 * text on the target device. exportStatistics chooses the format: PNG and SVG get one sheet with
 * the table below the charts, a PDF gets further pages from statisticsTablePages. Both table
 * layouts start from tableRows, and statisticsTablePages also repeats its row order, so the two
 * must change together.
 */
#include "stats/ChartPainter.h"

#include "db/Money.h"
#include "db/Values.h"
#include "reports/PagePainter.h"
#include "reports/ReportOutput.h"
#include "reports/ReportDocument.h"
#include "reports/ReportTemplate.h"

#include <QDir>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QIODevice>
#include <QSvgGenerator>
#include <QTemporaryFile>

#include <cmath>

namespace tallicor::stats {

namespace {

    // A fixed distance in the painter's units; it does not grow with the font, unlike the
    // distances taken from lineHeight.
    constexpr double kGap = 6;

    double lineHeight(const QPainter& p)
    {
        // Measured for the painter's device, because the same font can have another height at
        // another resolution.
        return QFontMetricsF(p.font(), p.device()).height();
    }

    void text(QPainter& p, const QRectF& box, const QString& s, Qt::Alignment align)
    {
        reports::drawFittedText(p, box, s, align);
    }

    // The title at the top of a chart; returns what is left below it.
    QRectF titled(QPainter& p, const QRectF& box, const QString& title, const ChartColours& c)
    {
        QFont bold = p.font();
        bold.setBold(true);
        p.save();
        p.setFont(bold);
        p.setPen(c.text);
        // Taken after the bold font is set, so that the strip fits the title itself; the caller's
        // own font is back before the rest of the chart is measured.
        const double h = lineHeight(p);
        text(p, QRectF(box.left(), box.top(), box.width(), h), title, Qt::AlignLeft);
        p.restore();
        return box.adjusted(0, h + kGap / 2, 0, 0);
    }

    // The top of a scale from zero: 1, 2 or 5 times a power of ten, in four steps or fewer.
    qint64 niceStep(qint64 largest)
    {
        // With nothing to show the step is still 1, so paintBars can divide by it and gets a scale
        // from 0 to 1.
        if (largest <= 0)
            return 1;
        const double raw = double(largest) / 4.0;
        // The power of ten at or below a quarter of the largest value. For 700, raw is 175 and
        // magnitude 100; 100 is too small, 200 is enough, so the step is 200 and four steps reach
        // 800.
        const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
        for (double m : { 1.0, 2.0, 5.0, 10.0 }) {
            if (m * magnitude >= raw)
                return qMax<qint64>(1, qint64(std::llround(m * magnitude)));
        }
        return qint64(std::llround(10 * magnitude));
    }

    QString percentText(qint64 part, qint64 whole)
    {
        if (whole <= 0)
            return QStringLiteral("–");
        // Works in tenths of a percent with integers; adding half of the whole rounds to the
        // nearest. 2 of 3 gives (2000 + 1) / 3 = 667, shown as 66.7%.
        const qint64 tenths = (part * 1000 + whole / 2) / whole;
        return QStringLiteral("%1.%2%").arg(tenths / 10).arg(tenths % 10);
    }

    QString minutesText(qint64 m)
    {
        return QString::number(m);
    }

    QString costText(qint64 units)
    {
        return amountText(units);
    }

    // The scale's labels in whole amounts where the step allows.
    QString costScaleText(qint64 units)
    {
        // Decided for each label by itself, so zero is "0" even on a scale whose other labels need
        // decimals.
        return units % Money::kScale == 0 ? QString::number(units / Money::kScale) : amountText(units);
    }

} // namespace

ChartColours ChartColours::from(const QPalette& palette)
{
    ChartColours c;
    c.background = palette.color(QPalette::Base);
    c.text = palette.color(QPalette::Text);
    c.grid = palette.color(QPalette::Mid);
    c.first = palette.color(QPalette::Highlight);
    // The second series: the first's hue turned, as light as the first against the background.
    QColor s = c.first.toHsv();
    // A grey has no hue and Qt reports -1 for it, so 210 stands in. The lower limits on saturation
    // and value keep the second colour visible when the highlight is pale or very dark.
    s.setHsv((s.hsvHue() < 0 ? 210 : s.hsvHue() + 150) % 360, qMax(120, s.hsvSaturation()), qMax(140, s.value()));
    c.second = QColor(s.rgb()); // to 8 bits a channel, as devices keep colours
    // The budget line in red, dark on a light background and light on a dark one.
    c.line = c.background.lightnessF() > 0.5 ? QColor(200, 0, 0) : QColor(255, 110, 110);
    return c;
}

QColor ChartColours::share(int n) const
{
    QColor base = first.toHsv();
    // 67 and 360 have no common factor, so hues repeat only after 360 shares. From hue 210 the
    // shares go 210, 277, 344, then 411 % 360 = 51; odd ones are also 40 darker, which separates
    // neighbours further.
    const int hue = ((base.hsvHue() < 0 ? 210 : base.hsvHue()) + n * 67) % 360;
    return QColor(QColor::fromHsv(hue, qMax(110, base.hsvSaturation()), qMax(150, base.value()) - (n % 2) * 40).rgb());
}

QString shortMonth(QDate month)
{
    static const char* const kShort[]
        = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    // The names are English in every locale. The date must be valid: an invalid QDate has month 0,
    // which would index before the array.
    return QLatin1String(kShort[month.month() - 1]);
}

void paintBars(QPainter& p, const QRectF& box, const Bars& bars, const ChartColours& c)
{
    p.save();
    QRectF area = titled(p, box, bars.title, c);
    const double lh = lineHeight(p);
    const bool twoLines = !bars.subLabels.isEmpty();
    qint64 largest = 0;
    for (qint64 v : bars.values)
        largest = qMax(largest, v);
    // The scale reaches the line too, so that it is seen however far below it the bars stay.
    if (bars.line && *bars.line > 0)
        largest = qMax(largest, *bars.line);
    const qint64 step = niceStep(largest);
    // Rounds up, so the top of the scale is a whole number of steps at or above the largest value:
    // 700 with step 200 gives (700 + 199) / 200 = 4 steps. At least one step keeps top above zero
    // for the divisions below.
    const int steps = int(qMax<qint64>(1, (largest + step - 1) / step));
    const qint64 top = step * steps;

    // The scale's labels at the left, as wide as the widest.
    const QFontMetricsF fm(p.font(), p.device());
    // Measured through the same valueText that draws the labels, for every step, since the top
    // label need not be the widest.
    double scaleWidth = 0;
    for (int i = 0; i <= steps; ++i)
        scaleWidth = qMax(scaleWidth, fm.horizontalAdvance(bars.valueText(step * i)));
    scaleWidth += kGap;
    // Half a line stays free above the plot because the top label is centred on the highest grid
    // line. Below it there is room for one line of labels, or two when subLabels are given.
    const QRectF plot(area.left() + scaleWidth, area.top() + lh / 2, area.width() - scaleWidth,
        area.height() - lh / 2 - lh * (twoLines ? 2 : 1) - kGap / 2);
    // Too small a box shows only its title. Leaving here also keeps slot above zero, which the
    // label spacing divides by; like each early return it has to undo the save first.
    if (plot.width() < 4 || plot.height() < 4) {
        p.restore();
        return;
    }
    QPen grid(c.grid);
    // Width zero is a cosmetic pen in Qt: one device pixel wide whatever the painter's scale.
    grid.setWidthF(0);
    for (int i = 0; i <= steps; ++i) {
        const double y = plot.bottom() - plot.height() * i / steps;
        p.setPen(grid);
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        p.setPen(c.text);
        text(p, QRectF(area.left(), y - lh / 2, scaleWidth - kGap, lh), bars.valueText(step * i), Qt::AlignRight);
    }
    const int n = int(bars.values.size());
    // Without values the title, grid and scale remain, and the division by n is not reached.
    if (n == 0) {
        p.restore();
        return;
    }
    const double slot = plot.width() / n;
    const double barWidth = qMax(1.0, slot * 0.7);
    // Labels as many as fit: every one, else every other, and so on.
    double labelWidth = 0;
    for (const QString& l : bars.labels)
        labelWidth = qMax(labelWidth, fm.horizontalAdvance(l));
    // How many slots one label needs. With labels 27 wide, slots of 20 and a spacing of 3, 30 / 20
    // rounds up to 2, so every other bar is labelled.
    const int every = qMax(1, int(std::ceil((labelWidth + kGap / 2) / slot)));
    for (int i = 0; i < n; ++i) {
        // A value of 700 under a top of 800 fills 175 of a plot 200 high. Zero and negative values
        // give no height and draw no bar, but keep their slot and label.
        const double h = top > 0 ? plot.height() * double(bars.values.at(i)) / double(top) : 0;
        const double x = plot.left() + slot * i + (slot - barWidth) / 2;
        if (h > 0)
            p.fillRect(QRectF(x, plot.bottom() - h, barWidth, h), bars.colour);
        p.setPen(c.text);
        // The box covers as many slots as the label may use and is moved left by half of the extra
        // ones, so the text stays centred under its own bar.
        const QRectF labelBox(
            plot.left() + slot * i - slot * (every - 1) / 2.0, plot.bottom() + kGap / 2, slot * every, lh);
        if (i % every == 0 && i < bars.labels.size())
            text(p, labelBox, bars.labels.at(i), Qt::AlignHCenter);
        // The year starts under its first month's bar and may run on under the next ones.
        if (twoLines && i < bars.subLabels.size() && !bars.subLabels.at(i).isEmpty())
            text(p,
                QRectF(plot.left() + slot * i, labelBox.top() + lh,
                    qMax(slot * 3, plot.right() - plot.left() - slot * i), lh),
                bars.subLabels.at(i), Qt::AlignLeft);
    }
    if (bars.line && *bars.line > 0 && top > 0) {
        // Uses the same scale as the bars, and comes after them so that the line lies on top. The
        // level is never above top, because it took part in the search for the largest value.
        const double y = plot.bottom() - plot.height() * double(*bars.line) / double(top);
        QPen pen(c.line);
        // The thickness follows the text height, so the dashes stay visible at high resolutions
        // where 1.5 units would be thin.
        pen.setWidthF(qMax(1.5, lh / 8));
        pen.setStyle(Qt::DashLine);
        p.setPen(pen);
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        if (!bars.lineLabel.isEmpty()) {
            p.setPen(c.text);
            text(p, QRectF(plot.left(), y - lh - 1, plot.width(), lh), bars.lineLabel, Qt::AlignRight);
        }
    }
    p.restore();
}

void paintRanking(
    QPainter& p, const QRectF& box, const QString& title, const QList<NamedFigures>& items, const ChartColours& c)
{
    p.save();
    const QRectF area = titled(p, box, title, c);
    const double lh = lineHeight(p);
    const int lines = int(items.size());
    if (lines == 0) {
        p.setPen(c.text);
        text(p, QRectF(area.left(), area.top(), area.width(), lh), QStringLiteral("No calls"), Qt::AlignLeft);
        p.restore();
        return;
    }
    // A line per item as high as fits, never lower than the text.
    const double rowHeight = qMax(lh, qMin(lh * 1.6, area.height() / lines));
    const double nameWidth = area.width() * 0.32;
    const double valueWidth = QFontMetricsF(p.font(), p.device()).horizontalAdvance(QStringLiteral("00000.00")) + kGap;
    // What is left after the name, the value and the gap. The value is written just past the end
    // of its bar, so even the longest bar must leave this room.
    const double barRoom = qMax(0.0, area.width() - nameWidth - valueWidth - kGap);
    qint64 largest = 0;
    // Looks at all items, including those the loop may have no room for. The items are drawn in
    // the order given; nothing is sorted here.
    for (const NamedFigures& f : items)
        largest = qMax(largest, f.figures.cost);
    for (int i = 0; i < lines; ++i) {
        const double y = area.top() + i * rowHeight;
        // The half unit absorbs rounding, so a last row that fits exactly is not lost.
        if (y + lh > area.bottom() + 0.5)
            break;
        const NamedFigures& f = items.at(i);
        p.setPen(c.text);
        text(p, QRectF(area.left(), y, nameWidth - kGap, rowHeight), f.name, Qt::AlignLeft);
        const double w = largest > 0 ? barRoom * double(qMax<qint64>(0, f.figures.cost)) / double(largest) : 0;
        if (w > 0)
            p.fillRect(QRectF(area.left() + nameWidth, y + rowHeight * 0.15, w, rowHeight * 0.7),
                f.name == kOthers ? c.grid : c.first);
        text(p, QRectF(area.left() + nameWidth + w + kGap / 2, y, valueWidth, rowHeight), costText(f.figures.cost),
            Qt::AlignLeft);
    }
    p.restore();
}

void paintShares(
    QPainter& p, const QRectF& box, const QString& title, const QList<NamedFigures>& items, const ChartColours& c)
{
    p.save();
    const QRectF area = titled(p, box, title, c);
    const double lh = lineHeight(p);
    // Negative costs count as zero here, in the bar and in the percentages alike, so the pieces
    // together fill exactly the full width: costs of 300 and 100 on a width of 400 take 300 and
    // 100.
    qint64 whole = 0;
    for (const NamedFigures& f : items)
        whole += qMax<qint64>(0, f.figures.cost);
    const double barHeight = qMax(lh, qMin(lh * 2, area.height() / 5));
    double x = area.left();
    for (int i = 0; i < items.size() && whole > 0; ++i) {
        const double w = area.width() * double(qMax<qint64>(0, items.at(i).figures.cost)) / double(whole);
        p.fillRect(QRectF(x, area.top(), w, barHeight), c.share(i));
        x += w;
    }
    // With no cost to divide, an empty frame keeps the bar's place; the key below still lists the
    // items, with a dash for each percentage.
    if (whole <= 0) {
        p.setPen(c.grid);
        p.drawRect(QRectF(area.left(), area.top(), area.width(), barHeight));
    }
    // The key: two columns where one would not fit.
    const double keyTop = area.top() + barHeight + kGap;
    // Can be zero or negative in a low box; the key is then skipped, which also keeps the division
    // by rows below valid.
    const int rows = int(std::floor((area.bottom() - keyTop) / lh));
    const int columns = rows > 0 && items.size() > rows ? 2 : 1;
    const double colWidth = area.width() / columns;
    for (int i = 0; i < items.size() && rows > 0; ++i) {
        // Fills the first column downwards, then the second. With 4 rows and 6 items, items 0 to 3
        // go left and 4 and 5 right; a ninth item would fall in a third column and ends the loop.
        const int col = i / rows;
        if (col >= columns)
            break;
        const double y = keyTop + (i % rows) * lh;
        const double left = area.left() + col * colWidth;
        const double swatch = lh * 0.7;
        // The same index into share as the piece of the bar has, which is what ties a key line to
        // its piece.
        p.fillRect(QRectF(left, y + (lh - swatch) / 2, swatch, swatch), c.share(i));
        p.setPen(c.text);
        const NamedFigures& f = items.at(i);
        // All three texts go into one arg call, which replaces the markers in a single pass, so a
        // name that itself contains "%3" is left as it is.
        text(p, QRectF(left + swatch + kGap / 2, y, colWidth - swatch - kGap, lh),
            QStringLiteral("%1  %2 (%3)")
                .arg(percentText(qMax<qint64>(0, f.figures.cost), whole), f.name, costText(f.figures.cost)),
            Qt::AlignLeft);
    }
    p.restore();
}

void paintCharts(QPainter& p, const QRectF& box, const CallFigures& figures, const ChartColours& c,
    std::optional<qint64> monthlyBudget)
{
    p.save();
    p.fillRect(box, c.background);
    Bars cost;
    cost.title = QStringLiteral("Cost per month");
    cost.valueText = costScaleText;
    cost.colour = c.first;
    if (monthlyBudget && *monthlyBudget > 0) {
        cost.line = monthlyBudget;
        cost.lineLabel = QStringLiteral("budget %1").arg(costScaleText(*monthlyBudget));
    }
    Bars minutes;
    minutes.title = QStringLiteral("Minutes per month");
    minutes.valueText = minutesText;
    minutes.colour = c.second;
    for (int i = 0; i < figures.months.size(); ++i) {
        const MonthFigures& m = figures.months.at(i);
        // The year stands under the first month and under every January: November to February
        // shows it under November and again under January.
        const QString year = i == 0 || m.month.month() == 1 ? QString::number(m.month.year()) : QString();
        // Both charts get the same labels in the same pass, so their months line up one above the
        // other.
        for (Bars* b : { &cost, &minutes }) {
            b->labels.append(shortMonth(m.month));
            b->subLabels.append(year);
        }
        cost.values.append(m.figures.cost);
        minutes.values.append(m.figures.minutes);
    }
    const QRectF inner = box.adjusted(kGap, kGap, -kGap, -kGap);
    // The outer margin is one gap, the space between charts two. A box of 1120 by 640 leaves 1108
    // by 628 inside, so each chart is 548 by 308.
    const double half = (inner.width() - 2 * kGap) / 2;
    const double rowHeight = (inner.height() - 2 * kGap) / 2;
    const QRectF leftTop(inner.left(), inner.top(), half, rowHeight);
    const QRectF rightTop(inner.left() + half + 2 * kGap, inner.top(), half, rowHeight);
    paintBars(p, leftTop, cost, c);
    paintBars(p, leftTop.translated(0, rowHeight + 2 * kGap), minutes, c);
    paintRanking(p, rightTop, QStringLiteral("Contacts by cost"), figures.contacts, c);
    paintShares(
        p, rightTop.translated(0, rowHeight + 2 * kGap), QStringLiteral("Share of each call type"), figures.types, c);
    p.restore();
}

QList<TableRow> tableRows(const CallFigures& figures)
{
    using Kind = TableRow::Kind;
    QList<TableRow> rows;
    // Every share, in all three parts, is taken of the total cost.
    const qint64 whole = figures.total.cost;
    // Decimal megabytes where network lines counted them: by month only, as Call Traffic is kept.
    const auto megabytes = [](const Figures& f) {
        // A negative count means that no bytes were counted and leaves the cell empty, while a
        // true zero shows "0.00"; 1500000 bytes show as "1.50".
        return f.bytes < 0 ? QString() : QString::number(double(f.bytes) / 1e6, 'f', 2);
    };
    const auto item = [&](Kind kind, const QString& name, const Figures& f, bool data) {
        rows.append({ kind,
            { name, QString::number(f.calls), QString::number(f.minutes), amountText(f.cost),
                percentText(f.cost, whole), data ? megabytes(f) : QString() } });
    };
    const auto heading = [&](const QString& name, bool data) {
        // Always six cells, as in the other rows, with the last one empty where there are no
        // megabytes, so that code laying out columns can go by position.
        rows.append({ Kind::Heading,
            { name, QStringLiteral("Calls"), QStringLiteral("Minutes"), QStringLiteral("Cost"),
                QStringLiteral("Share"), data && figures.total.bytes >= 0 ? QStringLiteral("MB") : QString() } });
    };
    heading(QStringLiteral("Month"), true);
    for (const MonthFigures& m : figures.months)
        item(Kind::Item, QStringLiteral("%1 %2").arg(shortMonth(m.month)).arg(m.month.year()), m.figures, true);
    item(Kind::Total, QStringLiteral("Total"), figures.total, true);
    heading(QStringLiteral("Contact"), false);
    for (const NamedFigures& f : figures.contacts)
        item(Kind::Item, f.name, f.figures, false);
    item(Kind::Total, QStringLiteral("Total"), figures.total, false);
    heading(QStringLiteral("Call type"), false);
    for (const NamedFigures& f : figures.types)
        item(Kind::Item, f.name, f.figures, false);
    item(Kind::Total, QStringLiteral("Total"), figures.total, false);
    return rows;
}

namespace {

    // The table as lines of a report page, so that it prints as the reports do.
    reports::PageLines tableLines(const QString& heading, const CallFigures& figures, const reports::ReportTemplate& t)
    {
        using reports::LineCell;
        using reports::ReportLine;
        // Widths in characters, one for each cell of a TableRow in the same order; a further cell
        // in tableRows needs a further width here, or the loop below reads past the end.
        const int widths[] = { 28, 8, 9, 12, 8, 10 };
        reports::PageLines lines;
        ReportLine title;
        title.kind = ReportLine::Kind::Bold;
        title.cells.append(LineCell { 0, t.charsPerLine(), 5, LineCell::Align::Left, heading });
        lines.append(title);
        for (const TableRow& r : tableRows(figures)) {
            // One blank line before each of the three headings; together with the title these are
            // the four extra lines that tableHeightPixels counts.
            if (r.kind == TableRow::Kind::Heading)
                lines.append(ReportLine { ReportLine::Kind::Blank, {} });
            ReportLine l;
            l.kind = r.kind == TableRow::Kind::Item ? ReportLine::Kind::Text : ReportLine::Kind::Bold;
            int x = 0;
            for (int i = 0; i < r.cells.size(); ++i) {
                QString s = r.cells.at(i);
                // One character is given up for the ellipsis, so a shortened text is exactly as
                // wide as its column.
                if (s.size() > widths[i])
                    s = s.left(widths[i] - 1) + QChar(0x2026);
                l.cells.append(
                    LineCell { x, widths[i], 1, i == 0 ? LineCell::Align::Left : LineCell::Align::Right, s });
                x += widths[i] + reports::ReportTemplate::kColumnGap;
            }
            lines.append(l);
        }
        return lines;
    }

    reports::ReportTemplate tableTemplate()
    {
        reports::ReportTemplate t;
        t.pageSize = QPageSize::A4;
        t.orientation = QPageLayout::Landscape;
        t.fontSize = 9;
        // No margin of its own: paintSheet moves the table into place, and in a PDF the page
        // layout supplies the margins.
        t.marginMm = 0;
        return t;
    }

    // Charts above, the table below, in device pixels; the table's lines in points.
    void paintSheet(QPainter& p, const QSizeF& size, double chartHeight, const QString& heading,
        const CallFigures& figures, bool tableBelow, std::optional<qint64> budget = std::nullopt)
    {
        // Fixed colours on white instead of the desktop's palette, so that an exported file looks
        // the same whatever scheme is in use.
        ChartColours c;
        c.background = Qt::white;
        c.text = Qt::black;
        c.grid = QColor(160, 160, 160);
        c.first = QColor(48, 96, 176);
        c.second = QColor(224, 128, 32);
        p.fillRect(QRectF(QPointF(0, 0), size), Qt::white);
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(13);
        p.setFont(f);
        c.line = QColor(200, 0, 0);
        paintCharts(p, QRectF(0, 0, size.width(), chartHeight), figures, c, budget);
        if (!tableBelow)
            return;
        const reports::ReportTemplate t = tableTemplate();
        p.save();
        const double scale = reports::pointsToPixels(p.device()->logicalDpiY());
        // Moved before scaling, so these distances are still in pixels; after the scaling, the
        // page's points become pixels.
        p.translate(24, chartHeight + 12);
        p.scale(scale, scale);
        reports::paintPage(p, t, tableLines(heading, figures, t));
        p.restore();
    }

    double tableHeightPixels(const CallFigures& figures, int dpi)
    {
        const reports::ReportTemplate t = tableTemplate();
        // Must agree with tableLines and paintSheet: a line per row, the title and three blank
        // lines, then 24 pixels for the 12 above the table and as many below. If the table grows
        // without this, its end is cut off.
        return (tableRows(figures).size() + 4) * t.lineHeight() * reports::pointsToPixels(dpi) + 24;
    }

} // namespace

QString groupedAmountText(qint64 units, const QLocale& locale)
{
    // The rounding is amountText's, the grouping the locale's.
    QString plain = amountText(units);
    // The sign is taken off first because a number such as "-0.50" would lose it when "-0" is read
    // as an integer.
    const bool negative = plain.startsWith(QLatin1Char('-'));
    if (negative)
        plain.remove(0, 1);
    const qsizetype point = plain.indexOf(QLatin1Char('.'));
    const QString whole = point < 0 ? plain : plain.left(point);
    const QString fraction = point < 0 ? QString() : plain.mid(point + 1);
    // Only the whole part is grouped; the decimals are carried over as text, so no floating point
    // can change them. "-1234.50" becomes "1,234", then "1,234.50", then gets its sign back in
    // en_US.
    QString out = locale.toString(whole.toLongLong());
    if (!fraction.isEmpty())
        out += locale.decimalPoint() + fraction;
    return negative ? locale.negativeSign() + out : out;
}

QList<reports::PageLines> statisticsTablePages(const QString& heading, const CallFigures& figures,
    int charsPerLine, int linesPerPage, const QLocale& locale)
{
    using reports::LineCell;
    using reports::ReportLine;
    constexpr int gap = reports::ReportTemplate::kColumnGap;
    // The numbers keep their room; the names take the rest of the line.
    int widths[] = { 0, 10, 12, 18, 8 };
    // Four gaps separate five columns. The name keeps at least 16 characters, so on a very short
    // line the row becomes wider than charsPerLine.
    widths[0] = qMax(16, charsPerLine - (widths[1] + widths[2] + widths[3] + widths[4]) - 4 * gap);
    // Counts are read back from the plain digits tableRows wrote and then grouped. Headings pass
    // through unchanged, as they hold words.
    const auto cellsOf = [&](const TableRow& r) {
        if (r.kind == TableRow::Kind::Heading)
            return r.cells;
        return QStringList { r.cells.at(0), locale.toString(r.cells.at(1).toLongLong()),
            locale.toString(r.cells.at(2).toLongLong()), r.cells.at(3), r.cells.at(4) };
    };
    // The amounts again from the figures, so that the grouping is exact, not re-read from text.
    QList<qint64> costs;
    {
        const auto add = [&](const Figures& f) { costs.append(f.cost); };
        // Stands in for a heading row. The list runs parallel to tableRows: heading, items, total,
        // three times over; any other order would put amounts beside the wrong names.
        costs.append(-1);
        for (const MonthFigures& m : figures.months)
            add(m.figures);
        add(figures.total);
        costs.append(-1);
        for (const NamedFigures& f : figures.contacts)
            add(f.figures);
        add(figures.total);
        costs.append(-1);
        for (const NamedFigures& f : figures.types)
            add(f.figures);
        add(figures.total);
    }
    ReportLine title;
    title.kind = ReportLine::Kind::Bold;
    title.cells.append(LineCell { 0, charsPerLine, 5, LineCell::Align::Left, heading });

    QList<reports::PageLines> pages;
    reports::PageLines page;
    const auto startPage = [&] {
        // Nothing to store on the first call. Each page begins with two lines, the title and a
        // blank, so a size above 2 means that it already holds table rows.
        if (!page.isEmpty())
            pages.append(page);
        page.clear();
        page.append(title);
        page.append(ReportLine { ReportLine::Kind::Blank, {} });
    };
    startPage();
    const QList<TableRow> rows = tableRows(figures);
    for (int i = 0; i < rows.size(); ++i) {
        const TableRow& r = rows.at(i);
        QStringList cells = cellsOf(r);
        if (r.kind != TableRow::Kind::Heading && i < costs.size() && costs.at(i) >= 0)
            cells[3] = groupedAmountText(costs.at(i), locale);
        // A part's heading starts on a page where at least one of its rows fits under it.
        const int need = r.kind == TableRow::Kind::Heading ? 3 : 1;
        // The second condition keeps a page without rows from being closed, so each page takes at
        // least one row even when linesPerPage is tiny.
        if (page.size() + need > linesPerPage && page.size() > 2)
            startPage();
        if (r.kind == TableRow::Kind::Heading && page.size() > 2)
            page.append(ReportLine { ReportLine::Kind::Blank, {} });
        ReportLine l;
        l.kind = r.kind == TableRow::Kind::Item ? ReportLine::Kind::Text : ReportLine::Kind::Bold;
        int x = 0;
        // Stops at five columns: heading rows still carry the sixth cell, for megabytes, which has
        // no width here.
        for (int c = 0; c < cells.size() && c < 5; ++c) {
            QString s = cells.at(c);
            if (s.size() > widths[c])
                s = s.left(widths[c] - 1) + QChar(0x2026);
            l.cells.append(LineCell { x, widths[c], 1, c == 0 ? LineCell::Align::Left : LineCell::Align::Right, s });
            x += widths[c] + gap;
        }
        page.append(l);
    }
    // The last page is still open when the rows end; there is always at least this one.
    pages.append(page);
    return pages;
}

bool exportStatistics(const QString& path, const QString& heading, const CallFigures& figures, QString* error,
    const ExportDetails& details)
{
    // The ending alone decides the format, in upper or lower case, and is checked before anything
    // is opened. error is written without a test, so it must point to a string.
    const QString suffix = QFileInfo(path).suffix().toLower();
    const QString shown = QDir::toNativeSeparators(path);
    if (suffix != QLatin1String("png") && suffix != QLatin1String("svg") && suffix != QLatin1String("pdf")) {
        *error = QStringLiteral("\"%1\" cannot be written: the statistics are saved as .png, .svg or .pdf files.")
                     .arg(shown);
        return false;
    }
    // Written beside the file and put in its place once complete, so a failure leaves any file
    // already there as it was; written as report files are (a link planted in /tmp refused).
    OutputFile file(path);
    QString why;
    if (!file.open(&why)) {
        *error = QStringLiteral("\"%1\" cannot be written: %2.").arg(shown, why);
        return false;
    }
    QIODevice& out = *file.device();
    constexpr int kDpi = 96;
    const double width = 1120;
    const double chartHeight = 640;
    bool painted = false;
    if (suffix == QLatin1String("pdf")) {
        QPdfWriter pdf(&out);
        // From here on one painter unit is 1/96 inch, the resolution the page's size is asked in
        // below.
        pdf.setResolution(kDpi);
        pdf.setTitle(heading);
        pdf.setCreator(QStringLiteral("Tallicor"));
        // Set before painting begins so that it holds for the first page too. The margins are in
        // points, the constructor's default unit.
        pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(10, 10, 10, 10)));
        QPainter p;
        if (p.begin(&pdf)) {
            // The painter's origin is the corner inside the margins, so this is the area within
            // them: A4 across less 10 points a side is about 822 by 575 points, or 1096 by 767
            // pixels.
            const QSizeF page = pdf.pageLayout().paintRectPixels(kDpi).size();
            p.fillRect(QRectF(QPointF(0, 0), page), Qt::white);
            // The first page: what the figures are and whose, then the charts.
            QFont big(QStringLiteral("DejaVu Sans"));
            big.setPixelSize(22);
            big.setBold(true);
            QFont small(QStringLiteral("DejaVu Sans"));
            small.setPixelSize(13);
            p.setPen(Qt::black);
            p.setFont(big);
            const double bigLine = QFontMetricsF(big, p.device()).height();
            const double smallLine = QFontMetricsF(small, p.device()).height();
            reports::drawFittedText(p, QRectF(0, 0, page.width(), bigLine), heading, Qt::AlignLeft);
            p.setFont(small);
            QStringList about;
            if (!details.owner.trimmed().isEmpty())
                about.append(QStringLiteral("Registered to: %1").arg(details.owner.trimmed()));
            if (details.made.isValid())
                about.append(QStringLiteral("Made on %1").arg(details.locale.toString(details.made, QLocale::LongFormat)));
            double y = bigLine + 4;
            for (const QString& line : about) {
                reports::drawFittedText(p, QRectF(0, y, page.width(), smallLine), line, Qt::AlignLeft);
                y += smallLine;
            }
            y += 8;
            p.save();
            p.translate(0, y);
            // The charts take whatever height the heading and the lines about the owner and date
            // left over. The table is not asked for here because it gets pages of its own.
            paintSheet(p, QSizeF(page.width(), page.height() - y), page.height() - y, heading, figures, false,
                details.monthlyBudget);
            p.restore();
            // The table over the pages that follow, in a size that spreads it across the page.
            reports::ReportTemplate t = tableTemplate();
            // Set before the pitch and line height are read, so that the columns and page breaks
            // are worked out for the size that is painted.
            t.fontSize = 11;
            const double pointsWide = page.width() * 72.0 / kDpi;
            const double pointsHigh = page.height() * 72.0 / kDpi;
            const int chars = int(pointsWide / t.charPitch());
            const int lines = qMax(8, int(pointsHigh / t.lineHeight()));
            const double scale = reports::pointsToPixels(p.device()->logicalDpiY());
            for (const reports::PageLines& lines_ : statisticsTablePages(heading, figures, chars, lines, details.locale)) {
                // Comes before each table page, the first included, because the charts are on the
                // current one. The background is filled before scaling, since page is in pixels.
                pdf.newPage();
                p.fillRect(QRectF(QPointF(0, 0), page), Qt::white);
                p.save();
                p.scale(scale, scale);
                reports::paintPage(p, t, lines_);
                p.restore();
            }
            // Ending the painter completes the document on the device, so it has to happen before
            // the file is committed.
            painted = p.end();
        }
    } else {
        // The height is worked out from the figures beforehand, because neither an image nor an
        // SVG can grow while it is painted.
        const QSize size(int(width), int(chartHeight + tableHeightPixels(figures, kDpi)));
        if (suffix == QLatin1String("svg")) {
            QSvgGenerator svg;
            svg.setOutputDevice(&out);
            svg.setSize(size);
            svg.setViewBox(QRect(QPoint(0, 0), size));
            // paintSheet scales the table by the device's resolution, so it must be the one the
            // height was worked out for.
            svg.setResolution(kDpi);
            svg.setTitle(heading);
            QPainter p;
            if (p.begin(&svg)) {
                paintSheet(p, size, chartHeight, heading, figures, true, details.monthlyBudget);
                painted = p.end();
            }
        } else {
            QImage image(size, QImage::Format_RGB32);
            // For the same reason the image is given 96 dots per inch, which is 3779 per metre, in
            // place of the default resolution.
            image.setDotsPerMeterX(int(kDpi / 0.0254));
            image.setDotsPerMeterY(int(kDpi / 0.0254));
            QPainter p;
            if (p.begin(&image)) {
                p.setRenderHint(QPainter::Antialiasing);
                paintSheet(p, size, chartHeight, heading, figures, true, details.monthlyBudget);
                painted = p.end();
            }
            // Painting only fills memory; the file's bytes are written here, so a failed save
            // counts as a failed picture.
            painted = painted && image.save(&out, "PNG");
        }
    }
    QString failure;
    // The file is committed only after a complete picture; a failure in drawing or in committing
    // ends in the same message and cancel.
    if (!painted)
        failure = out.errorString().isEmpty() ? QStringLiteral("the picture could not be drawn") : out.errorString();
    else if (!file.commit(&why))
        failure = why;
    if (!failure.isEmpty()) {
        file.cancel();
        *error = QStringLiteral("\"%1\" could not be written: %2.").arg(shown, failure);
        return false;
    }
    return true;
}

} // namespace tallicor::stats
