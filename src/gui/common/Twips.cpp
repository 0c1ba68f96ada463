/*
 * Converts between twips and pixels with the primary screen's logical resolution, horizontal and
 * vertical apart, and places widgets by the result. It also chooses text colours by contrast and
 * sets the program's font, which an event filter then keeps in force. The resolution is read anew
 * at each conversion, so positions already set do not follow a later change of it.
 */
#include "gui/common/Twips.h"

#include "gui/common/ProgramWindows.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace tallicor::twips {

namespace {

double dpiX()
{
    const QScreen* s = QGuiApplication::primaryScreen();
    // Without a screen 96 dots per inch are assumed, which makes a pixel 15 twips.
    return s ? s->logicalDotsPerInchX() : 96.0;
}

double dpiY()
{
    const QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->logicalDotsPerInchY() : 96.0;
}

} // namespace

// Rounds to the nearest pixel, halves away from zero. Twips do not survive a round trip: at 96
// dots per inch 100 twips give 7 pixels, and those give back 105.
int toPixelsX(int t) { return int(std::lround(t * dpiX() / 1440.0)); }
int toPixelsY(int t) { return int(std::lround(t * dpiY() / 1440.0)); }
int toTwipsX(int p) { return int(std::lround(p * 1440.0 / dpiX())); }
int toTwipsY(int p) { return int(std::lround(p * 1440.0 / dpiY())); }

// Position and extent are rounded apart, so equal widths stay equal wherever they stand, but a
// right edge may be a pixel off. At 96 dots per inch, left 100 and width 100 end at 7 + 7 = 14,
// while 200 twips alone make 13.
QRect rect(int left, int top, int width, int height)
{
    return QRect(toPixelsX(left), toPixelsY(top), toPixelsX(width), toPixelsY(height));
}

QSize size(int width, int height)
{
    return QSize(toPixelsX(width), toPixelsY(height));
}

void place(QWidget* widget, int left, int top, int width, int height)
{
    widget->setGeometry(rect(left, top, width, height));
}

void setClientSize(QWidget* window, int width, int height)
{
    // With equal minimum and maximum sizes the window is also exempt from the shrinking that
    // keepOnScreen does.
    window->setFixedSize(size(width, height));
}

void moveWindow(QWidget* window, int left, int top)
{
    // For a top-level window move() places the frame, not the client area. It also marks the
    // window as moved, so keepOnScreen will pull it in when it is shown partly off the screen.
    window->move(toPixelsX(left), toPixelsY(top));
}

} // namespace tallicor::twips

namespace tallicor {

QFont tableFont(const QString& family, double points, bool bold)
{
    QFont f(family);
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

// Undoes the sRGB gamma of each channel, then weighs the channels by how bright the eye finds
// them. The weights add up to 1, so black gives 0 and white 1. Alpha is ignored.
double relativeLuminance(const QColor& colour)
{
    const auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const QColor rgb = colour.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

// The lighter colour goes on top, so the order of the arguments does not matter. The 0.05 keeps
// black from dividing by zero: white on black is 1.05 / 0.05 = 21.
double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A tie goes to black. Yellow has luminance 0.93, so black reaches about 19.6 and white 1.07:
// black wins. On pure blue, at 0.07, white wins with 8.6 against 2.4.
QColor readableTextOn(const QColor& background)
{
    const QColor black(Qt::black);
    const QColor white(Qt::white);
    return contrastRatio(black, background) >= contrastRatio(white, background) ? black : white;
}

void setColours(QWidget* widget, const QColor& background, const QColor& text)
{
    QPalette p = widget->palette();
    // Which role a widget paints its background with depends on its kind: Base for entry fields,
    // Window for labels, Button for buttons. All three are set so that one call suits each.
    p.setColor(QPalette::Base, background);
    p.setColor(QPalette::Window, background);
    p.setColor(QPalette::Button, background);
    // A background fixed here fixes its text too: the desktop's text colour belongs to the
    // desktop's background, and a dark scheme's white would vanish on yellow or cyan.
    const QColor ink = text.isValid() ? text : readableTextOn(background);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Text, ink);
        p.setColor(group, QPalette::WindowText, ink);
        p.setColor(group, QPalette::ButtonText, ink);
    }
    // Disabled text a shade toward the background, still well readable on it.
    const auto blend = [](double inkPart, double backPart) { return inkPart * 0.65 + backPart * 0.35; };
    // Black ink on yellow gives red and green 0.35 and blue 0, a dark olive.
    const QColor faded = QColor::fromRgbF(blend(ink.redF(), background.redF()), blend(ink.greenF(), background.greenF()),
                                          blend(ink.blueF(), background.blueF()));
    p.setColor(QPalette::Disabled, QPalette::Text, faded);
    p.setColor(QPalette::Disabled, QPalette::WindowText, faded);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, faded);
    p.setColor(QPalette::Disabled, QPalette::Base, background);
    p.setColor(QPalette::Disabled, QPalette::Window, background);
    p.setColor(QPalette::Disabled, QPalette::Button, background);
    widget->setPalette(p);
    // Labels and other plain widgets paint no background of their own; without this the colour
    // would not show on them.
    widget->setAutoFillBackground(true);
}

} // namespace tallicor

namespace tallicor {

namespace {

// A desktop's platform theme (qt6ct among them) sets its own font on the application once the
// program runs, and again when its settings change; the windows are laid out for the program's
// font, so it is put back each time.
class KeepProgramFont : public QObject
{
public:
    KeepProgramFont(const QFont& font, QObject* parent)
        : QObject(parent)
        , m_font(font)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Setting the font can raise this same event again. The comparison ends that: the second
        // time the font already matches.
        if (event->type() == QEvent::ApplicationFontChange && watched == QCoreApplication::instance()
            && QGuiApplication::font() != m_font)
            QGuiApplication::setFont(m_font);
        // The event is only watched, so it still reaches its receiver.
        return false;
    }

private:
    QFont m_font;
};

} // namespace

void applyProgramFonts()
{
    // Substitutes are tried in this order, and only where the family itself is not installed.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Nimbus Sans Narrow"),
                                QStringLiteral("DejaVu Sans Condensed")});
    QFont::insertSubstitutions(QStringLiteral("Times New Roman"),
                               {QStringLiteral("Liberation Serif"), QStringLiteral("Nimbus Roman"),
                                QStringLiteral("DejaVu Serif")});
    const QFont font = tableFont(QStringLiteral("MS Sans Serif"), 8.25);
    QGuiApplication::setFont(font);
    // The property keeps a second call from adding a second filter. Without an application object
    // the font is set but not guarded.
    if (QCoreApplication* app = QCoreApplication::instance(); app && !app->property("tallicorKeepsFont").toBool()) {
        filterProgramEvents(new KeepProgramFont(font, app), {QEvent::ApplicationFontChange});
        app->setProperty("tallicorKeepsFont", true);
    }
}

} // namespace tallicor
