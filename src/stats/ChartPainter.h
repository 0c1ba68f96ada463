#pragma once

#include "stats/CallFigures.h"

#include "reports/ReportDocument.h"

#include <QColor>
#include <QDateTime>
#include <QLocale>
#include <QFont>
#include <QList>
#include <QPalette>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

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
    QColor line; // a level across the bars (the budget)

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
    // A level drawn across the bars as a line, named at its end (the monthly budget).
    std::optional<qint64> line;
    QString lineLabel;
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
// that cost most and the share of each call type. A monthly budget is drawn across the cost
// chart as a line.
void paintCharts(QPainter& p, const QRectF& box, const CallFigures& figures, const ChartColours& colours,
    std::optional<qint64> monthlyBudget = std::nullopt);

// The statistics table: a line per month, contact and call type, each part with its total.
struct TableRow
{
    enum class Kind { Heading, Item, Total };
    Kind kind = Kind::Item;
    QStringList cells; // name, calls, minutes, cost, share of the cost, megabytes (months only)
};
QList<TableRow> tableRows(const CallFigures& figures);

// What an export says beyond the figures: whose calls they are, when it was made, the budget
// drawn on the cost chart, and the locale whose digit grouping the PDF's table uses.
struct ExportDetails
{
    QString owner;
    QDateTime made;
    std::optional<qint64> monthlyBudget;
    QLocale locale;
};

// Writes the charts and the table to a file: .png, .svg or .pdf by its name's ending. The
// heading names the range. A PDF has the heading, the owner and the date above the charts on
// its first page and the table laid out across the pages that follow. False with a message for
// the user.
bool exportStatistics(const QString& path, const QString& heading, const CallFigures& figures, QString* error,
    const ExportDetails& details = {});

// An amount with two decimals and the locale's grouping of thousands ("1,234.50" in en_US,
// "1.234,50" in de_DE), half away from zero as everywhere.
QString groupedAmountText(qint64 units, const QLocale& locale);

// The lines of the PDF's table pages: the heading first, every row of the table in columns
// spread over a line of charsPerLine characters, amounts and counts grouped by the locale.
// Split into pages of at most linesPerPage lines, each page after the first repeating the
// heading.
QList<reports::PageLines> statisticsTablePages(const QString& heading, const CallFigures& figures,
    int charsPerLine, int linesPerPage, const QLocale& locale);

// "Jan", "Feb" ... for the month of a date.
QString shortMonth(QDate month);

} // namespace tallicor::stats
