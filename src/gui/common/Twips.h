#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>

class QWidget;

// Layouts are given in twips (1440 to the inch); they become pixels through the screen's
// logical dots per inch.
namespace tallicor::twips {

int toPixelsX(int twips);
int toPixelsY(int twips);
int toTwipsX(int pixels);
int toTwipsY(int pixels);
QRect rect(int left, int top, int width, int height);
QSize size(int width, int height);
// Places a control within its parent at a position given in twips.
void place(QWidget* widget, int left, int top, int width, int height);
// A window's client area in twips; the window keeps that size.
void setClientSize(QWidget* window, int width, int height);
// Moves a top-level window to a screen position given in twips.
void moveWindow(QWidget* window, int left, int top);

} // namespace tallicor::twips

namespace tallicor {

// A font as the window tables name it: family, size in points, bold.
QFont tableFont(const QString& family, double points, bool bold = false);
// Sets a control's background and its text colour; without a text colour, black or white,
// whichever reads better on that background. Disabled text is a paler shade of the same.
void setColours(QWidget* widget, const QColor& background, const QColor& text = QColor());
// The contrast of two colours as the web's accessibility guidelines reckon it: 1 to 21.
double contrastRatio(const QColor& a, const QColor& b);
// Black or white, whichever reads better on the background.
QColor readableTextOn(const QColor& background);

} // namespace tallicor

namespace tallicor {

// The program's fonts: the toolkit's default becomes "MS Sans Serif" 8.25 pt, and the window
// tables' Windows font names map to the nearest metric-compatible fonts of this platform.
void applyProgramFonts();

} // namespace tallicor
