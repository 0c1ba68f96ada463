#pragma once

#include "db/SchemaNames.h"

#include <QList>
#include <QPageLayout>
#include <QPageSize>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <optional>

namespace tallicor::reports {

// A report template as read from its file: what the report shows and how it is laid out.
// The file format is plain text, one setting per line; README.md describes it for owners.
struct ReportTemplate
{
    enum class Format { Text, Date, Time, DateTime, Number };

    struct Column
    {
        QString field; // as written; resolved against the table when the report runs
        QString heading;
        int width = 10; // in characters
        Format format = Format::Text;
        int decimals = 0; // Number only
        bool alignRight = false;
        int line = 0;
    };

    struct SortKey
    {
        QString field;
        bool descending = false;
        int line = 0;
    };

    struct Group
    {
        QString field;
        bool byDay = false; // a date-time field grouped by its calendar day
        bool byMonth = false; // ... or by its calendar month
        int line = 0;
    };

    // A page header or footer line: up to three parts, at the left, the centre and the right.
    struct PageLine
    {
        QString left, centre, right;
        int line = 0;
    };

    QString path;
    QString title; // "report:"
    QString table = schema::table::OutBoundData;
    int tableLine = 0;
    QPageSize::PageSizeId pageSize = QPageSize::A4;
    QPageLayout::Orientation orientation = QPageLayout::Portrait;
    QString fontFamily = QStringLiteral("DejaVu Sans Mono");
    double fontSize = 9;
    double marginMm = 12.7;
    QString dateField = schema::field::Start; // the field whose range the report shows
    int dateFieldLine = 0;
    QList<SortKey> sort;
    std::optional<Group> group;
    QString titleLine; // "title:", drawn large and centred; empty for none
    QList<PageLine> pageHeader;
    QList<PageLine> pageFooter;
    QList<Column> columns;
    QList<int> totals; // indexes into columns, in column order
    QString groupHeader = QStringLiteral("{group}");
    QString groupFooter = QStringLiteral("{calls}");
    QString grandTotal = QStringLiteral("{calls} in all");
    QString emptyText = QStringLiteral("No calls were found.");

    // Reads and checks a template file. On failure returns false with a message that names the
    // file (and the line).
    static bool load(const QString& path, ReportTemplate* out, QString* error);
    // Reads template text; path is used in messages.
    static bool parse(const QString& text, const QString& path, ReportTemplate* out, QString* error);

    // The page in points and the character grid the layout uses.
    QSizeF pageSizePoints() const;
    double marginPoints() const;
    double lineHeight() const { return fontSize * 1.2; }
    // Characters are laid out on a grid as wide as a fixed-pitch font's characters.
    double charPitch() const { return fontSize * 0.6; }
    int linesPerPage() const;
    int charsPerLine() const;
    // Lines taken by the page header and the page footer, and what is left for the body.
    int headerLines() const;
    int footerLines() const;
    int bodyLines() const { return linesPerPage() - headerLines() - footerLines(); }
    // Where each column starts, in characters.
    QList<int> columnStarts() const;
    int columnsWidth() const;

    static constexpr int kColumnGap = 2;
    static constexpr int kMinimumBodyLines = 5;
};

} // namespace tallicor::reports
