/*
 * Draws the program's pictures with QPainter on a grid of 32 by 32 units, scaled to the pixel size
 * wanted, so that one set of coordinates serves each size. The functions that return an icon loop
 * over a list of sizes, have a helper draw a fresh pixmap for each, and gather them in one QIcon,
 * from which Qt picks the best fit. Nothing is cached, so each call draws anew. As QPixmap
 * requires it, a QGuiApplication must exist before an icon is asked for.
 */
#include "gui/common/Icons.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace tallicor::icons {

namespace {

// A new QPixmap holds undefined pixels. The transparent fill gives it an alpha channel and leaves
// what lies outside the drawn shapes see-through.
QPixmap canvas(int size)
{
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    return pm;
}

// Sets neither scale nor antialiasing itself, because paintWristWatch does both on the painter it
// is given.
QPixmap drawWatch(int s)
{
    QPixmap pm = canvas(s);
    QPainter p(&pm);
    paintWristWatch(p, s);
    return pm;
}

QPixmap drawNote(int s)
{
    QPixmap pm = canvas(s);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Pen widths scale along with the shapes: a pen of 1 is half a pixel wide at size 16 and three
    // pixels at size 96.
    p.scale(s / 32.0, s / 32.0);
    p.setPen(QPen(QColor(128, 128, 0), 1));
    p.setBrush(QColor(255, 255, 0));
    p.drawRect(QRectF(4, 6, 24, 24));
    p.setPen(QPen(QColor(160, 160, 0), 1));
    // Four lines of writing, at y 14, 18, 22 and 26, within the sheet that ends at 30.
    for (int y = 14; y <= 26; y += 4)
        p.drawLine(QPointF(8, y), QPointF(24, y));
    p.setPen(QPen(Qt::black, 1));
    p.drawLine(QPointF(16, 8), QPointF(16, 4));
    p.setBrush(Qt::red);
    p.setPen(QPen(QColor(128, 0, 0), 1));
    p.drawEllipse(QRectF(12, 1, 8, 8));
    return pm;
}

// Builds the handset from fractions of r, so that it can be stretched to any proportion. The upper
// control point lies above r, but a quadratic curve goes only halfway to it: the arch peaks at
// 0.35 / 2 - 0.15 / 2 = 0.1 of the height. The ends reach down to 0.6, so the lowest 40 percent of
// r stays empty. The painter is left with this brush and a black pen, and callers set their own
// again where they need others.
void handset(QPainter& p, QRectF r, const QColor& colour)
{
    QPainterPath path;
    path.moveTo(r.left(), r.top() + r.height() * 0.35);
    path.quadTo(r.center().x(), r.top() - r.height() * 0.15, r.right(), r.top() + r.height() * 0.35);
    path.lineTo(r.right(), r.top() + r.height() * 0.6);
    path.lineTo(r.right() - r.width() * 0.22, r.top() + r.height() * 0.6);
    path.lineTo(r.right() - r.width() * 0.25, r.top() + r.height() * 0.4);
    path.quadTo(r.center().x(), r.top() + r.height() * 0.25, r.left() + r.width() * 0.25, r.top() + r.height() * 0.4);
    path.lineTo(r.left() + r.width() * 0.22, r.top() + r.height() * 0.6);
    path.lineTo(r.left(), r.top() + r.height() * 0.6);
    path.closeSubpath();
    p.setBrush(colour);
    p.setPen(QPen(Qt::black, 1));
    p.drawPath(path);
}

// A number outside 1 to 6 falls to the default case and gives a fully transparent pixmap, not a
// null one.
QPixmap drawToolbar(int n, int size)
{
    QPixmap pm = canvas(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 32-pixel grid, at the size asked for.
    p.scale(size / 32.0, size / 32.0);
    switch (n) {
    case 1: { // white question mark on a green disc
        p.setPen(QPen(QColor(0, 100, 0), 1));
        p.setBrush(QColor(0, 160, 0));
        p.drawEllipse(QRectF(2, 2, 28, 28));
        QFont f(QStringLiteral("Sans Serif"));
        // Sized in pixels, not points, so the letter follows the grid's scale and not the screen's
        // dots per inch: 22 units become 44 pixels at size 64.
        f.setPixelSize(22);
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRectF(2, 2, 28, 28), Qt::AlignCenter, QStringLiteral("?"));
        break;
    }
    case 2: { // blue letter i in a white speech bubble
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(2, 3, 28, 21), 8, 8);
        QPainterPath tail;
        // The tail starts at y 22, inside the bubble that ends at 24. The two shapes must overlap
        // for the union below to join them.
        tail.moveTo(8, 22);
        tail.lineTo(6, 30);
        tail.lineTo(15, 23);
        tail.closeSubpath();
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(Qt::white);
        // Drawn as one united outline, as two separate paths would leave a black line between the
        // bubble and its tail.
        p.drawPath(bubble.united(tail));
        QFont f(QStringLiteral("Serif"));
        f.setPixelSize(18);
        f.setBold(true);
        p.setFont(f);
        p.setPen(QColor(0, 0, 255));
        p.drawText(QRectF(2, 3, 28, 21), Qt::AlignCenter, QStringLiteral("i"));
        break;
    }
    case 3: { // sheet of lined paper
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(Qt::white);
        QPainterPath sheet;
        sheet.moveTo(6, 2);
        sheet.lineTo(21, 2);
        sheet.lineTo(27, 8);
        sheet.lineTo(27, 30);
        sheet.lineTo(6, 30);
        sheet.closeSubpath();
        p.drawPath(sheet);
        // The outline cuts the corner from (21, 2) to (27, 8). These two lines complete the
        // triangle, which then looks like a folded corner.
        p.drawLine(QPointF(21, 2), QPointF(21, 8));
        p.drawLine(QPointF(21, 8), QPointF(27, 8));
        p.setPen(QPen(QColor(100, 140, 255), 1));
        for (int y = 12; y <= 27; y += 3)
            p.drawLine(QPointF(9, y), QPointF(24, y));
        p.setPen(QPen(QColor(255, 80, 80), 1));
        p.drawLine(QPointF(11, 4), QPointF(11, 29));
        break;
    }
    case 4: { // a hand holding a telephone handset
        handset(p, QRectF(2, 4, 28, 14), QColor(40, 40, 40));
        p.setPen(QPen(QColor(150, 90, 50), 1));
        p.setBrush(QColor(240, 190, 150));
        QPainterPath hand;
        hand.moveTo(10, 31);
        hand.lineTo(10, 20);
        hand.quadTo(10, 14, 16, 14);
        hand.quadTo(23, 14, 23, 20);
        hand.lineTo(23, 31);
        hand.closeSubpath();
        p.drawPath(hand);
        // Lines at x 13, 16 and 19 part the hand into four fingers.
        for (int x = 13; x <= 20; x += 3)
            p.drawLine(QPointF(x, 15), QPointF(x, 20));
        break;
    }
    case 5: { // a telephone with a coiled cord
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(QColor(200, 0, 0));
        p.drawRoundedRect(QRectF(4, 16, 20, 13), 3, 3);
        handset(p, QRectF(2, 8, 24, 10), QColor(200, 0, 0));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(10, 19, 8, 8));
        p.setPen(QPen(Qt::black, 1));
        // Without this the coils would be filled with the dial's white and hide one another where
        // they meet.
        p.setBrush(Qt::NoBrush);
        // Five rings, 4 units high and 4 apart, so that they touch from y 10 down to 30. The odd
        // ones sit one unit to the right, which gives the cord its wobble.
        for (int i = 0; i < 5; ++i)
            p.drawEllipse(QRectF(24 + (i % 2), 10 + i * 4, 5, 4));
        break;
    }
    case 6: { // a desk telephone with a keypad
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(QColor(230, 230, 210));
        QPainterPath base;
        base.moveTo(3, 30);
        base.lineTo(7, 14);
        base.lineTo(25, 14);
        base.lineTo(29, 30);
        base.closeSubpath();
        p.drawPath(base);
        handset(p, QRectF(2, 3, 28, 11), QColor(230, 230, 210));
        p.setBrush(QColor(60, 60, 60));
        // Twelve keys in four rows and three columns. The last one ends at x 21.6 and y 28.1,
        // still inside the base, whose lower edge is at 30.
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 3; ++c)
                p.drawRect(QRectF(11 + c * 4, 16 + r * 3.3, 2.6, 2.2));
        break;
    }
    default:
        break;
    }
    return pm;
}

} // namespace

void paintWristWatch(QPainter& p, qreal size)
{
    // The painter is the caller's: scale, pen, brush and render hint are all put back by restore()
    // at the end. The scale is applied on top of the transform already set, so the watch lands at
    // the caller's own origin.
    p.save();
    p.scale(size / 32.0, size / 32.0);
    p.setRenderHint(QPainter::Antialiasing);
    // strap
    p.setPen(QPen(QColor(60, 30, 10), 1));
    p.setBrush(QColor(139, 69, 19));
    // The strap runs the full height and is painted first. The case then covers its middle, from y
    // 5 to 27, and leaves the two ends showing.
    p.drawRoundedRect(QRectF(11, 0, 10, 32), 2, 2);
    // case and face
    p.setBrush(QColor(192, 192, 192));
    p.setPen(QPen(Qt::black, 1.2));
    p.drawEllipse(QRectF(4, 5, 24, 22));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(7, 8, 18, 16));
    // crown
    p.setBrush(QColor(192, 192, 192));
    // The crown begins at x 28, where the case ends, and is centred on y 16 like the face.
    p.drawRect(QRectF(28, 14, 3, 4));
    // hands at ten past ten
    p.setPen(QPen(Qt::black, 1.6, Qt::SolidLine, Qt::RoundCap));
    // All three hands start at (16, 16), the centre of the face. The thin red one comes last and
    // so lies over the others.
    p.drawLine(QPointF(16, 16), QPointF(12, 12.5));
    p.drawLine(QPointF(16, 16), QPointF(21, 11));
    p.setPen(QPen(Qt::red, 0.8));
    p.drawLine(QPointF(16, 16), QPointF(16, 22));
    p.restore();
}

// Every picture is drawn at the sizes a screen of up to three device pixels a pixel asks for,
// so that none is an enlarged bitmap.
QIcon wristWatch()
{
    QIcon icon;
    for (const int s : {16, 24, 32, 48, 64, 96})
        icon.addPixmap(drawWatch(s));
    return icon;
}

QIcon wristWatchConnected()
{
    QIcon icon;
    for (const int s : {16, 24, 32, 48, 64, 96}) {
        QPixmap pm = drawWatch(s);
        // A new painter without the grid's scale: from here on the coordinates are real pixels.
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        // A green light with a white ring, at the lower right, where it reads at 16 pixels too.
        const qreal d = s * 0.5;
        // The light is half the icon wide and kept 2 percent off the edges. At size 16 it is 8
        // pixels wide and spans 7.68 to 15.68 both ways.
        const QRectF light(s - d - s * 0.02, s - d - s * 0.02, d, d);
        // The ring grows with the icon, from 1 pixel at size 16 to 6 at size 96, and would not go
        // below 1 if a smaller size were added.
        p.setPen(QPen(Qt::white, qMax(1.0, s / 16.0)));
        p.setBrush(QColor(0, 190, 0));
        p.drawEllipse(light);
        // Painting must end before the pixmap is handed to the icon, as a pixmap should not be
        // copied while a painter is active on it.
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

QIcon noteSheet()
{
    QIcon icon;
    for (const int s : {16, 32, 48, 64, 96})
        icon.addPixmap(drawNote(s));
    return icon;
}

// For a number without a picture the icon is blank but not null, so isNull() does not tell the two
// apart.
QIcon toolbarImage(int number)
{
    QIcon icon;
    for (const int s : {32, 48, 64, 96})
        icon.addPixmap(drawToolbar(number, s));
    return icon;
}

} // namespace tallicor::icons
