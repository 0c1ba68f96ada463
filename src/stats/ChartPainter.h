#pragma once

#include "stats/CallFigures.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QPalette>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <functional>

class QPainter;
class QPaintDevice;

// The statistics' charts, drawn with QPainter on any device: the window, an image, an SVG or a
// PDF file. Texts are set with the report engine's own text drawing.
namespace tallicor::stats {

// The charts' colours, taken from a palette so that they follow the desktop's scheme (dark ones
// too).
struct ChartColours
{
    QColor background;
    QColor text;
    QColor grid;
    QColor first; // the cost bars
    QColor second; // the minutes bars

    static ChartColours from(const QPalette& palette);
    // A colour for the n-th share, all of them told apart from each other and the background.
    QColor share(int n) const;
};

using ValueText = std::function<QString(qint64)>;

struct Bars
{
    QString title;
    QList<qint64> values;
    QStringList labels; // one per bar, under it
    QStringList subLabels; // a second line under some bars (the year), or empty
    ValueText valueText;
    QColor colour;
};

// Upright bars on a scale from zero; each bar's height is its value over the scale's top.
void paintBars(QPainter& p, const QRectF& box, const Bars& bars, const ChartColours& colours);
// One line per name, longest bar first, with its value at the right.
void paintRanking(QPainter& p, const QRectF& box, const QString& title, const QList<NamedFigures>& items,
    const ChartColours& colours);
// One bar split by each item's share of the cost, and a line per item with its share.
void paintShares(QPainter& p, const QRectF& box, const QString& title, const QList<NamedFigures>& items,
    const ChartColours& colours);

// The four charts of the statistics in a box: cost per month, minutes per month, the contacts
// that cost most and the share of each call type.
void paintCharts(QPainter& p, const QRectF& box, const CallFigures& figures, const ChartColours& colours);

// The statistics table: a line per month, contact and call type, each part with its total.
struct TableRow
{
    enum class Kind { Heading, Item, Total };
    Kind kind = Kind::Item;
    QStringList cells; // name, calls, minutes, cost, share of the cost, megabytes (months only)
};
QList<TableRow> tableRows(const CallFigures& figures);

// Writes the charts and the table to a file: .png, .svg or .pdf by its name's ending. The
// heading names the range. False with a message for the user.
bool exportStatistics(const QString& path, const QString& heading, const CallFigures& figures, QString* error);

// "Jan", "Feb" ... for the month of a date.
QString shortMonth(QDate month);

} // namespace tallicor::stats
