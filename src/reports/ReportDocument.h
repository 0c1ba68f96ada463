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
#include <optional>

namespace tallicor::reports {

class RunControl;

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
// starts (its first row and the totals so far: a few dozen bytes a page); a page's lines are
// made again from the database when it is asked for, so showing page 500 costs the same as
// showing page 1. A document is used from one thread at a time.
class ReportDocument
{
public:
    ReportDocument(ReportTemplate t, std::unique_ptr<ReportData> data, PageContext context);
    ~ReportDocument();

    // Counts the pages. keepPageStarts keeps where each page starts, for page() to use. The
    // same pass measures the numbers, so that a number column grows to its widest value.
    bool paginate(bool keepPageStarts, ReportFailure* failure);
    // Counts on from where the last call stopped, keeping page starts, for at most maxPages
    // pages (all when negative); isComplete() once every page is counted.
    bool countPages(int maxPages, ReportFailure* failure);
    // Sorts the rows once into the connection's own table, so that any page is read at once.
    bool keepRowsInOrder(ReportFailure* failure);
    // The run's cancel request and progress (rows read of totalRows); cancelling makes
    // the next row read fail with ReportError::Cancelled.
    void setControl(RunControl* control, qint64 totalRows);
    bool wasCancelled() const;
    // Tells the control how many rows have been read; true when the run has been cancelled.
    bool cancelled(qint64 rowsRead) const;

    int pageCount() const { return m_pageCount; } // counted so far
    bool isComplete() const { return m_complete; }
    const ReportTemplate& reportTemplate() const { return m_template; }
    const ReportData& data() const { return *m_data; }
    QString title() const { return m_template.title; }

    // The lines of one page (0-based): the first at any time, the others once counted with
    // their starts kept. {pages} reads "…" until every page is counted.
    bool page(int index, PageLines* out, QString* error) const;
    // Lays out the first page ahead of its asking, while the window that shows it is made; the
    // next page(0) hands it over, unless counting has gone on in between.
    void layOutFirstPageAhead();
    // Every page in order, in one pass over the rows; the callback returns false to stop.
    bool forEachPage(const std::function<bool(int index, const PageLines&)>& visit, QString* error) const;

    // How many pages have been laid out with their lines since the document was made.
    int pagesLaidOut() const { return m_pagesLaidOut; }

    // Fills a text's {placeholders} for a page.
    QString fill(const QString& text, int pageIndex, const QHash<QString, QString>& more = {}) const;

    struct State;
    struct PageStart;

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

    bool readFailed(ReportFailure* failure, const QString& error) const;
    bool countOn(int maxPages, ReportFailure* failure);

    ReportTemplate m_template; // its column widths as laid out, once every page is counted
    QList<int> m_templateWidths;
    QList<ColumnMeasure> m_measured; // each column's numbers so far
    std::unique_ptr<ReportData> m_data;
    PageContext m_context;
    int m_pageCount = 0;
    bool m_complete = false;
    bool m_keepStarts = false;
    std::vector<PageStart> m_pageStarts;
    std::vector<MoneyTotal> m_startSums; // each page's group sums, then its grand sums
    std::unique_ptr<Run> m_counter;
    RunControl* m_control = nullptr;
    qint64 m_totalRows = 0;
    mutable int m_pagesLaidOut = 0;
    mutable std::optional<PageLines> m_firstPage;
};

} // namespace tallicor::reports
