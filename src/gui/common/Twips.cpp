#include "gui/common/Twips.h"

#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QWidget>
#include <cmath>

namespace tallicor::twips {

namespace {

double dpiX()
{
    const QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->logicalDotsPerInchX() : 96.0;
}

double dpiY()
{
    const QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->logicalDotsPerInchY() : 96.0;
}

} // namespace

int toPixelsX(int t) { return int(std::lround(t * dpiX() / 1440.0)); }
int toPixelsY(int t) { return int(std::lround(t * dpiY() / 1440.0)); }
int toTwipsX(int p) { return int(std::lround(p * 1440.0 / dpiX())); }
int toTwipsY(int p) { return int(std::lround(p * 1440.0 / dpiY())); }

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
    window->setFixedSize(size(width, height));
}

void moveWindow(QWidget* window, int left, int top)
{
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

void setColours(QWidget* widget, const QColor& background, const QColor& text)
{
    QPalette p = widget->palette();
    p.setColor(QPalette::Base, background);
    p.setColor(QPalette::Window, background);
    p.setColor(QPalette::Button, background);
    if (text.isValid()) {
        p.setColor(QPalette::Text, text);
        p.setColor(QPalette::WindowText, text);
        p.setColor(QPalette::ButtonText, text);
    }
    widget->setPalette(p);
    widget->setAutoFillBackground(true);
}

} // namespace tallicor

namespace tallicor {

void applyProgramFonts()
{
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Nimbus Sans Narrow"),
                                QStringLiteral("DejaVu Sans Condensed")});
    QFont::insertSubstitutions(QStringLiteral("Times New Roman"),
                               {QStringLiteral("Liberation Serif"), QStringLiteral("Nimbus Roman"),
                                QStringLiteral("DejaVu Serif")});
    QGuiApplication::setFont(tableFont(QStringLiteral("MS Sans Serif"), 8.25));
}

} // namespace tallicor
