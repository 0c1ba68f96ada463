#pragma once

#include "db/Money.h"
#include "reports/ReportData.h"
#include "reports/ReportError.h"
#include "reports/ReportTemplate.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVector>
#include <functional>
#include <memory>

namespace tallicor::reports {

// One cell of a laid-out line, on a grid of characters.
struct LineCell
{
    enum class Align { Left, Centre, Right };
    int x = 0;
    int width = 0;
    int span = 1; // how many of the report's columns the cell covers
    Align align = Align::Left;
    QString text; // already cut to the width
};

struct ReportLine
{
    enum class Kind { Blank, Text, Bold, Title, Rule };
    Kind kind = Kind::Text;
    QList<LineCell> cells;
    // A blank that only moves the page footer to the foot of the page.
    bool filler = false;
    // Lines of the page grid the line takes (the title takes two).
    int lineSlots() const { return kind == Kind::Title ? 2 : 1; }
};

using PageLines = QList<ReportLine>;

// What a report shows beside its rows.
struct PageContext
{
    QString owner;
    QString printed; // the date printed, as shown
    QString range; // the dates the report covers, as shown
};

// A report laid out into pages. The pages are counted once, keeping only where each page
// starts (a few hundred bytes a page); a page's lines are made again from the database when
// it is asked for, so showing page 500 costs the same as showing page 1 and memory does not
// grow with the log.
class ReportDocument
{
public:
    ReportDocument(ReportTemplate t, std::unique_ptr<ReportData> data, PageContext context);
    ~ReportDocument();

    // Counts the pages. keepPageStarts keeps where each page starts, for page() to use. The
    // same pass measures the numbers, so that a number column grows to its widest value.
    bool paginate(bool keepPageStarts, ReportFailure* failure);

    int pageCount() const { return m_pageCount; }
    const ReportTemplate& reportTemplate() const { return m_template; }
    const ReportData& data() const { return *m_data; }
    QString title() const { return m_template.title; }

    // The lines of one page (0-based); needs paginate(true).
    bool page(int index, PageLines* out, QString* error) const;
    // Every page in order, in one pass over the rows; the callback returns false to stop.
    bool forEachPage(const std::function<bool(int index, const PageLines&)>& visit, QString* error) const;

    // How many pages have been laid out with their lines since the document was made.
    int pagesLaidOut() const { return m_pagesLaidOut; }

    // Fills a text's {placeholders} for a page.
    QString fill(const QString& text, int pageIndex, const QHash<QString, QString>& more = {}) const;

    struct State;

private:
    class Run;
    // The widest text of a number column: its extreme amounts, and the width of any other text.
    struct ColumnMeasure
    {
        Money smallest;
        Money largest;
        int width = 0;
    };
    void fitColumns(const QList<ColumnMeasure>& measured);

    ReportTemplate m_template; // its column widths as laid out, after paginate()
    QList<int> m_templateWidths;
    std::unique_ptr<ReportData> m_data;
    PageContext m_context;
    int m_pageCount = 0;
    std::vector<std::shared_ptr<const State>> m_pageStarts;
    mutable int m_pagesLaidOut = 0;
};

} // namespace tallicor::reports
