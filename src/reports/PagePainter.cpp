/*
 * Paints a page of already laid-out lines from the top margin down, placing each cell by character
 * column times pitch. Fonts are sized so that one unit of the painter is one point on any device,
 * and regular text is spaced to the same pitch as the columns. Cells go through drawFittedText,
 * which shortens whatever would still overrun its box.
 */
#include "reports/PagePainter.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>
#include <QPen>

namespace tallicor::reports {

namespace {

// A font whose size is given in the painter's units (points), whatever the device's resolution.
QFont reportFont(const QPainter& p, const ReportTemplate& t, double scale, bool bold)
{
    QFont f(t.fontFamily);
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferNoHinting);
    const int dpi = p.device() ? p.device()->logicalDpiY() : 72;
    // Qt turns point sizes into pixels by the device's dpi, and the painter's scale would enlarge
    // them again; this cancels the first step. At 144 dpi a 10 point font is asked for as 5, which
    // Qt makes 10 pixels, that is 10 units.
    f.setPointSizeF(t.fontSize * scale * 72.0 / dpi);
    if (scale == 1.0) {
        // Keep the characters on the layout's grid whatever the font's own pitch.
        const double advance = QFontMetricsF(f, p.device()).horizontalAdvance(QLatin1Char('0'));
        // If '0' advances 5.5 and the pitch is 6, each character gets 0.5 more; a wider font gets
        // a negative spacing. Titles, at scale 1.5, keep their own spacing.
        if (advance > 0)
            f.setLetterSpacing(QFont::AbsoluteSpacing, t.charPitch() - advance);
    }
    return f;
}

Qt::Alignment alignment(LineCell::Align a)
{
    switch (a) {
    case LineCell::Align::Right:
        return Qt::AlignRight;
    case LineCell::Align::Centre:
        return Qt::AlignHCenter;
    default:
        return Qt::AlignLeft;
    }
}

} // namespace

void drawFittedText(QPainter& p, const QRectF& box, const QString& text, Qt::Alignment align, double slack)
{
    const QFontMetricsF fm(p.font(), p.device());
    // Slack only decides whether to cut; the cut is to the box itself. With a box of 60 and a
    // slack of 3, a text 62 wide is drawn whole, one 64 wide is elided to 60.
    const QString s =
        fm.horizontalAdvance(text) > box.width() + slack ? fm.elidedText(text, Qt::ElideRight, box.width()) : text;
    p.drawText(box, int(align | Qt::AlignVCenter | Qt::TextSingleLine), s);
}

double pointsToPixels(int logicalDpi)
{
    return logicalDpi / 72.0;
}

void paintPage(QPainter& p, const ReportTemplate& t, const PageLines& lines)
{
    p.save();
    const double margin = t.marginPoints();
    const double lh = t.lineHeight();
    const double pitch = t.charPitch();
    const double contentWidth = t.charsPerLine() * pitch;
    const QFont normal = reportFont(p, t, 1.0, false);
    const QFont bold = reportFont(p, t, 1.0, true);
    const QFont title = reportFont(p, t, 1.5, true);
    QPen rule(Qt::black);
    rule.setWidthF(0.5);
    p.setPen(Qt::black);

    double y = margin;
    for (const ReportLine& l : lines) {
        const double h = lh * l.lineSlots();
        switch (l.kind) {
        case ReportLine::Kind::Blank:
            break;
        case ReportLine::Kind::Rule:
            p.save();
            p.setPen(rule);
            p.drawLine(QPointF(margin, y + h / 2), QPointF(margin + contentWidth, y + h / 2));
            p.restore();
            break;
        default: {
            const QFont& f = l.kind == ReportLine::Kind::Title ? title : (l.kind == ReportLine::Kind::Bold ? bold : normal);
            p.setFont(f);
            for (const LineCell& c : l.cells) {
                if (c.text.isEmpty())
                    continue;
                // The layout has cut the text to its cell; a font wider than the grid is elided
                // rather than let run into the next column.
                drawFittedText(p, QRectF(margin + c.x * pitch, y, c.width * pitch, h), c.text, alignment(c.align),
                               pitch / 2);
            }
        }
        }
        // Blank lines and rules advance too. Nothing here checks the foot of the page, so the
        // lines passed in must already fit it.
        y += h;
    }
    p.restore();
}

} // namespace tallicor::reports
