#include "reports/ReportDocument.h"

#include "db/Money.h"
#include "db/Values.h"
#include "reports/ReportWorker.h"
#include "reports/TextWidth.h"

#include <algorithm>
#include <cmath>

namespace tallicor::reports {

namespace {

using Format = ReportTemplate::Format;

struct Totals
{
    qint64 count = 0;
    QVector<MoneyTotal> sums; // exact, in ten-thousandths, with the values that could not be read
    int unreadable() const
    {
        int n = 0;
        for (const MoneyTotal& t : sums)
            n += t.unreadable;
        return n;
    }
};

// A band's place in the report: the row it comes with (the number of rows for the bands that
// close the report) and its phase among that row's bands: 0 the previous group's footer, 1 the
// group header (or the empty text), 2 the row itself (or the grand total).
struct Band
{
    enum class Kind { GroupHeader, Detail, GroupFooter, GrandTotal, Empty };
    Kind kind = Kind::Detail;
    qint64 row = 0;
    int phase = 2;
    QVector<QVariant> values; // a detail's
    QVariant key; // the group the band belongs to
};

constexpr int kCancelCheckRows = 1024;
// What a run that was cancelled reads as, inside the engine.
const QString kCancelled = QStringLiteral("cancelled");

// A group key: null, a number (a calendar day or the first day of a month when grouping by
// them) or a text. A missing and an empty text are the same group.
QVariant groupKey(const QVariant& v, const ReportTemplate::Group& g)
{
    if (!v.isValid() || v.isNull())
        return {};
    if (text::isNumeric(v)) {
        const double d = v.toDouble();
        return g.byMonth ? text::monthOf(d) : (g.byDay ? text::dayOf(d) : d);
    }
    const QString s = v.toString();
    return s.isEmpty() ? QVariant() : QVariant(s);
}

bool sameKey(const QVariant& a, const QVariant& b)
{
    if (!a.isValid() || !b.isValid())
        return a.isValid() == b.isValid();
    if (a.typeId() != b.typeId())
        return false;
    if (a.typeId() == QMetaType::Double)
        return a.toDouble() == b.toDouble();
    // Canonically equal texts are one group, shown as its first row has it.
    const QString x = a.toString(), y = b.toString();
    return x == y || x.normalized(QString::NormalizationForm_C) == y.normalized(QString::NormalizationForm_C);
}

QString oneLine(QString s)
{
    // Most texts hold no line break: they are passed on as they are, without a copy.
    const auto isBreak = [](QChar c) {
        return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t');
    };
    if (std::none_of(s.cbegin(), s.cend(), isBreak))
        return s;
    for (QChar& c : s) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t'))
            c = QLatin1Char(' ');
    }
    return s;
}

QString cut(const QString& s, int width)
{
    return textwidth::cut(s, width);
}

QString cellText(const QVariant& v, const ReportTemplate::Column& c)
{
    if (!v.isValid() || v.isNull())
        return {};
    const bool numeric = text::isNumeric(v);
    switch (c.format) {
    case Format::Text:
        return numeric ? text::shortest(v.toDouble()) : oneLine(v.toString());
    case Format::Date:
        return numeric ? text::isoDate(v.toDouble()) : oneLine(v.toString());
    case Format::Time:
        return numeric ? text::isoTime(v.toDouble()) : oneLine(v.toString());
    case Format::DateTime:
        return numeric ? text::isoDateTime(v.toDouble(), false) : oneLine(v.toString());
    case Format::Number:
        // One reading of an amount everywhere; what cannot be read is shown as it is stored.
        if (const std::optional<Money> m = Money::fromStored(v))
            return m->toString(c.decimals);
        return oneLine(v.toString());
    }
    return {};
}

QString callsText(qint64 n)
{
    return n == 1 ? QStringLiteral("1 call") : QStringLiteral("%1 calls").arg(n);
}

// Said beside a total that left out values it could not read as numbers.
QString notIncludedText(int n)
{
    return n == 1 ? QStringLiteral("(1 amount not included)") : QStringLiteral("(%1 amounts not included)").arg(n);
}

} // namespace

// Where a page starts: its first band, and the totals of the bands before it. The sums of every
// page are kept in one array beside, so that a page start costs a few dozen bytes.
struct ReportDocument::PageStart
{
    qint64 row = 0;
    qint32 groupCount = 0; // the calls of the page's group before it; every call before `row` is counted in all
    qint8 phase = 0;
};

struct ReportDocument::State
{
    qint64 rowsRead = 0; // the row read next, counted from the report's first
    bool inGroup = false;
    QVariant key; // the group of the last row read
    Totals group; // the totals of the bands placed
    Totals grand;
    QList<Band> pending;
    bool dataEnded = false;
    bool finished = false;
};

class ReportDocument::Run
{
public:
    // A run from a page start, reading the given fields (all when empty), at most `limit` rows
    // (all when negative: a limited run lays out a first page before the rows are all sorted).
    Run(const ReportDocument& doc, const PageStart& start, const Totals& group, const Totals& grand, bool makeLines,
        const QList<int>& fields = {}, qint64 limit = -1)
        : m_doc(doc)
        , m_t(doc.m_template)
        , m_makeLines(makeLines)
        , m_fields(fields)
        , m_limit(limit)
        , m_start(start)
    {
        m_width = m_t.charsPerLine();
        m_starts = m_t.columnStarts();
        m_firstTotal = m_t.totals.isEmpty() ? int(m_t.columns.size()) : m_t.totals.first();
        s.group = group;
        s.grand = grand;
        s.group.sums.resize(m_t.totals.size());
        s.grand.sums.resize(m_t.totals.size());
    }

    // Widens measured to the widest text of each number column, totals included.
    void setMeasure(QList<ColumnMeasure>* measured) { m_measured = measured; }

    bool begin(QString* error)
    {
        // The group of the row before the page tells whether the page's first row starts a new one.
        const bool lookBack = m_t.group && m_start.row > 0;
        const qint64 from = lookBack ? m_start.row - 1 : m_start.row;
        if (!m_doc.m_data->select(from, &m_query, error, m_limit < 0 ? -1 : m_limit + (lookBack ? 1 : 0), m_fields))
            return false;
        s.rowsRead = from;
        if (lookBack) {
            if (!m_query.next()) {
                *error = m_query.failed() ? m_query.errorText() : QStringLiteral("the calls changed");
                return false;
            }
            s.key = groupKey(m_query.value(fieldColumn(m_doc.m_data->groupIndex())), *m_t.group);
            s.inGroup = true;
            ++s.rowsRead;
        }
        m_firstRead = s.rowsRead;
        return true;
    }

    bool atEnd() const { return s.finished && s.pending.isEmpty(); }
    const State& state() const { return s; }

    // Reads ahead until the next band is known; false on a failure.
    bool prime(QString* error) { return fill(1, error); }
    // The next band's place, once primed.
    PageStart next() const
    {
        PageStart p;
        if (!s.pending.isEmpty()) {
            p.row = s.pending.front().row;
            p.phase = qint8(s.pending.front().phase);
        }
        p.groupCount = qint32(s.group.count);
        return p;
    }

    bool nextPage(int pageIndex, PageLines* out, QString* error)
    {
        const int capacity = m_t.bodyLines();
        int used = 0;
        PageLines body;
        if (!fill(1, error))
            return false;
        if (m_t.group && !s.pending.isEmpty()
            && (s.pending.front().kind == Band::Kind::Detail || s.pending.front().kind == Band::Kind::GroupFooter)) {
            if (m_makeLines)
                body.append(wide(ReportLine::Kind::Bold, groupHeaderText(s.pending.front().key, pageIndex) + QStringLiteral(" (continued)")));
            used += 1;
        }
        while (true) {
            // A band, and the bands it is kept with.
            if (!fill(4, error))
                return false;
            if (s.pending.isEmpty())
                break;
            const Band& b = s.pending.front();
            const int h = height(b, used == 0);
            // A group's last call is kept with the lines that close it (its footer, and the
            // grand total after the last group), so that no page starts with totals alone.
            const auto withClosing = [this](int i, int first) {
                int n = first;
                if (s.pending.at(i).kind != Band::Kind::Detail)
                    return n;
                for (int j = i + 1; j < s.pending.size(); ++j) {
                    const Band::Kind k = s.pending.at(j).kind;
                    if (k != Band::Kind::GroupFooter && k != Band::Kind::GrandTotal)
                        break;
                    n += height(s.pending.at(j), false);
                }
                return n;
            };
            int need = withClosing(0, h);
            // A group header is kept with the group's first line.
            if (b.kind == Band::Kind::GroupHeader && s.pending.size() > 1)
                need += withClosing(1, height(s.pending.at(1), false));
            if (used > 0 && used + need > capacity)
                break;
            place(b);
            if (m_measured)
                measure(b);
            if (m_makeLines)
                appendLines(b, used == 0, pageIndex, &body);
            used += h;
            s.pending.removeFirst();
        }
        if (out) {
            out->clear();
            if (m_makeLines) {
                appendHeader(pageIndex, out);
                out->append(body);
                appendFooter(pageIndex, out);
            }
        }
        return true;
    }

private:
    int height(const Band& b, bool atTop) const
    {
        switch (b.kind) {
        case Band::Kind::GroupHeader:
            return atTop ? 1 : 2;
        case Band::Kind::GrandTotal:
            return 2;
        default:
            return 1;
        }
    }

    // The column of the query holding a row's field.
    int fieldColumn(int field) const { return m_fields.isEmpty() ? field : int(m_fields.indexOf(field)); }

    // Totals count what has been placed, so that a page start knows them without its lookahead.
    void place(const Band& b)
    {
        if (b.kind == Band::Kind::GroupHeader) {
            s.group = Totals{0, QVector<MoneyTotal>(m_t.totals.size())};
        } else if (b.kind == Band::Kind::Detail) {
            ++s.group.count;
            ++s.grand.count;
            // A total is the sum of its column as shown: each amount rounded as it is printed.
            for (int k = 0; k < m_t.totals.size(); ++k) {
                const QVariant& v = b.values.at(m_t.totals.at(k));
                const int decimals = m_t.columns.at(m_t.totals.at(k)).decimals;
                s.group.sums[k].addShown(v, decimals);
                s.grand.sums[k].addShown(v, decimals);
            }
        }
    }

    // Bands before the page's first are made again only to be passed over.
    void push(Band b)
    {
        if (b.row < m_start.row || (b.row == m_start.row && b.phase < m_start.phase))
            return;
        s.pending.append(std::move(b));
    }

    bool fill(int n, QString* error)
    {
        while (s.pending.size() < n && !s.finished) {
            if (!s.dataEnded) {
                if (m_query.next()) {
                    if ((s.rowsRead & (kCancelCheckRows - 1)) == 0 && m_doc.cancelled(s.rowsRead)) {
                        *error = kCancelled;
                        return false;
                    }
                    readRow();
                    continue;
                }
                if (m_query.failed()) {
                    *error = m_doc.cancelled(s.rowsRead) ? kCancelled : m_query.errorText();
                    return false;
                }
                // A limited run stops where its rows do, without closing the report.
                if (m_limit >= 0 && s.rowsRead - m_firstRead >= m_limit)
                    return true;
                s.dataEnded = true;
                m_query.finish();
            }
            const qint64 end = s.rowsRead;
            if (s.inGroup) {
                push(Band{Band::Kind::GroupFooter, end, 0, {}, s.key});
                s.inGroup = false;
            }
            if (end == 0)
                push(Band{Band::Kind::Empty, end, 1, {}, {}});
            push(Band{Band::Kind::GrandTotal, end, 2, {}, {}});
            s.finished = true;
        }
        return true;
    }

    void readRow()
    {
        const int n = m_doc.m_data->fieldCount();
        QVector<QVariant> row(n);
        if (m_fields.isEmpty()) {
            for (int i = 0; i < n; ++i)
                row[i] = m_query.value(i);
        } else {
            for (int i = 0; i < m_fields.size(); ++i)
                row[m_fields.at(i)] = m_query.value(i);
        }
        const qint64 r = s.rowsRead++;
        if (m_t.group) {
            const QVariant key = groupKey(row.at(m_doc.m_data->groupIndex()), *m_t.group);
            const bool changed = !s.inGroup || !sameKey(key, s.key);
            if (changed) {
                if (s.inGroup)
                    push(Band{Band::Kind::GroupFooter, r, 0, {}, s.key});
                push(Band{Band::Kind::GroupHeader, r, 1, {}, key});
                s.key = key;
                s.inGroup = true;
            }
        }
        push(Band{Band::Kind::Detail, r, 2, std::move(row), s.key});
    }

    QString groupLabel(const QVariant& key) const
    {
        if (!key.isValid())
            return QStringLiteral("(none)");
        if (key.typeId() == QMetaType::Double && m_t.group->byMonth)
            return text::monthName(key.toDouble());
        if (key.typeId() == QMetaType::Double)
            return m_t.group->byDay ? text::isoDate(key.toDouble()) : text::shortest(key.toDouble());
        const QString s = oneLine(key.toString());
        return s.isEmpty() ? QStringLiteral("(none)") : s;
    }

    QString groupHeaderText(const QVariant& key, int pageIndex) const
    {
        return m_doc.fill(m_t.groupHeader, pageIndex, {{QStringLiteral("group"), groupLabel(key)}});
    }

    ReportLine wide(ReportLine::Kind kind, const QString& text, LineCell::Align align = LineCell::Align::Left) const
    {
        ReportLine l;
        l.kind = kind;
        l.cells.append(LineCell{0, m_width, int(m_t.columns.size()), align, cut(text, m_width)});
        return l;
    }

    QString totalText(const Totals& totals, int column) const
    {
        const int k = int(m_t.totals.indexOf(column));
        return k < 0 ? QString() : totals.sums.at(k).toString(m_t.columns.at(column).decimals);
    }

    ReportLine totalsLine(const QString& label, const Totals& totals) const
    {
        ReportLine l;
        l.kind = ReportLine::Kind::Bold;
        const int labelWidth = m_firstTotal < m_t.columns.size() ? m_starts.at(m_firstTotal) - ReportTemplate::kColumnGap : m_width;
        // The note of what was left out is kept whole; the label gives way to it.
        QString text = cut(label, labelWidth);
        if (const int unread = totals.unreadable()) {
            const QString note = notIncludedText(unread);
            const int room = labelWidth - textwidth::width(note) - 1;
            text = room > 0 ? cut(label, room) + QLatin1Char(' ') + note : cut(note, labelWidth);
        }
        l.cells.append(LineCell{0, qMax(0, labelWidth), qMax(1, m_firstTotal), LineCell::Align::Left, text});
        for (int i = m_firstTotal; i < m_t.columns.size(); ++i) {
            const ReportTemplate::Column& c = m_t.columns.at(i);
            l.cells.append(LineCell{m_starts.at(i), c.width, 1, c.alignRight ? LineCell::Align::Right : LineCell::Align::Left,
                                    cut(totalText(totals, i), c.width)});
        }
        return l;
    }

    void measure(const Band& b) const
    {
        for (int i = 0; i < m_t.columns.size(); ++i) {
            if (m_t.columns.at(i).format != Format::Number)
                continue;
            ColumnMeasure& m = (*m_measured)[i];
            if (b.kind == Band::Kind::Detail) {
                // A call's amount only moves the column's extremes: the widest of its values is
                // the largest or the most negative, so no text is made for each call.
                if (const std::optional<Money> a = Money::fromStored(b.values.at(i))) {
                    m.smallest = std::min(m.smallest, *a);
                    m.largest = std::max(m.largest, *a);
                } else {
                    m.width = qMax(m.width, textwidth::width(oneLine(b.values.at(i).toString())));
                }
            } else if (b.kind == Band::Kind::GroupFooter) {
                m.width = qMax(m.width, textwidth::width(totalText(s.group, i)));
            } else if (b.kind == Band::Kind::GrandTotal) {
                m.width = qMax(m.width, textwidth::width(totalText(s.grand, i)));
            }
        }
    }

    QString countText(const QString& t, qint64 count, int pageIndex, const QString& group = QString()) const
    {
        return m_doc.fill(t, pageIndex,
                          {{QStringLiteral("count"), QString::number(count)},
                           {QStringLiteral("calls"), callsText(count)},
                           {QStringLiteral("group"), group}});
    }

    void appendLines(const Band& b, bool atTop, int pageIndex, PageLines* out) const
    {
        switch (b.kind) {
        case Band::Kind::GroupHeader:
            if (!atTop)
                out->append(ReportLine{ReportLine::Kind::Blank, {}});
            out->append(wide(ReportLine::Kind::Bold, groupHeaderText(b.key, pageIndex)));
            break;
        case Band::Kind::Detail: {
            ReportLine l;
            l.cells.reserve(m_t.columns.size());
            for (int i = 0; i < m_t.columns.size(); ++i) {
                const ReportTemplate::Column& c = m_t.columns.at(i);
                l.cells.append(LineCell{m_starts.at(i), c.width, 1, c.alignRight ? LineCell::Align::Right : LineCell::Align::Left,
                                        cut(cellText(b.values.at(i), c), c.width)});
            }
            out->append(l);
            break;
        }
        case Band::Kind::GroupFooter:
            out->append(totalsLine(countText(m_t.groupFooter, s.group.count, pageIndex, groupLabel(b.key)), s.group));
            break;
        case Band::Kind::GrandTotal:
            out->append(ReportLine{ReportLine::Kind::Rule, {}});
            out->append(totalsLine(countText(m_t.grandTotal, s.grand.count, pageIndex), s.grand));
            break;
        case Band::Kind::Empty:
            out->append(wide(ReportLine::Kind::Text, m_doc.fill(m_t.emptyText, pageIndex)));
            break;
        }
    }

    ReportLine pageLine(const ReportTemplate::PageLine& pl, int pageIndex) const
    {
        ReportLine l;
        l.cells.append(LineCell{0, m_width, 1, LineCell::Align::Left, cut(m_doc.fill(pl.left, pageIndex), m_width)});
        l.cells.append(LineCell{0, m_width, 1, LineCell::Align::Centre, cut(m_doc.fill(pl.centre, pageIndex), m_width)});
        l.cells.append(LineCell{0, m_width, 1, LineCell::Align::Right, cut(m_doc.fill(pl.right, pageIndex), m_width)});
        return l;
    }

    void appendHeader(int pageIndex, PageLines* out) const
    {
        if (!m_t.titleLine.isEmpty())
            out->append(wide(ReportLine::Kind::Title, m_doc.fill(m_t.titleLine, pageIndex), LineCell::Align::Centre));
        for (const ReportTemplate::PageLine& pl : m_t.pageHeader)
            out->append(pageLine(pl, pageIndex));
        out->append(ReportLine{ReportLine::Kind::Blank, {}});
        ReportLine headings;
        headings.kind = ReportLine::Kind::Bold;
        for (int i = 0; i < m_t.columns.size(); ++i) {
            const ReportTemplate::Column& c = m_t.columns.at(i);
            headings.cells.append(LineCell{m_starts.at(i), c.width, 1, c.alignRight ? LineCell::Align::Right : LineCell::Align::Left,
                                           cut(c.heading, c.width)});
        }
        out->append(headings);
        out->append(ReportLine{ReportLine::Kind::Rule, {}});
    }

    void appendFooter(int pageIndex, PageLines* out) const
    {
        if (m_t.pageFooter.isEmpty())
            return;
        // The footer stands at the foot of the page, whatever the body holds.
        int taken = 0;
        for (const ReportLine& l : *out)
            taken += l.lineSlots();
        const int blanks = m_t.linesPerPage() - m_t.footerLines() - taken + 1;
        for (int i = 0; i < blanks; ++i)
            out->append(ReportLine{ReportLine::Kind::Blank, {}, i > 0});
        for (const ReportTemplate::PageLine& pl : m_t.pageFooter)
            out->append(pageLine(pl, pageIndex));
    }

    const ReportDocument& m_doc;
    const ReportTemplate& m_t;
    bool m_makeLines;
    QList<int> m_fields;
    qint64 m_limit;
    PageStart m_start;
    qint64 m_firstRead = 0;
    State s;
    ReportRows m_query;
    QList<ColumnMeasure>* m_measured = nullptr;
    int m_width = 0;
    QList<int> m_starts;
    int m_firstTotal = 0;
};

ReportDocument::ReportDocument(ReportTemplate t, std::unique_ptr<ReportData> data, PageContext context)
    : m_template(std::move(t))
    , m_data(std::move(data))
    , m_context(std::move(context))
{
    for (const ReportTemplate::Column& c : m_template.columns)
        m_templateWidths.append(c.width);
}

void ReportDocument::fitColumns(const QList<ColumnMeasure>& measured)
{
    QList<ReportTemplate::Column>& cols = m_template.columns;
    for (int i = 0; i < cols.size(); ++i) {
        const ColumnMeasure& m = measured.at(i);
        const int widest = qMax(m.width, qMax(int(m.smallest.toString(cols.at(i).decimals).size()),
                                              int(m.largest.toString(cols.at(i).decimals).size())));
        cols[i].width = qMax(m_templateWidths.at(i), cols.at(i).format == Format::Number ? widest : 0);
    }
    // Numbers are never cut: where the wider numbers no longer fit the line, the widest text
    // columns give up the room, down to a few characters each.
    constexpr int kNarrowestText = 4;
    int over = m_template.columnsWidth() - m_template.charsPerLine();
    while (over > 0) {
        int widest = -1;
        for (int i = 0; i < cols.size(); ++i) {
            if (cols.at(i).format != Format::Number && cols.at(i).width > kNarrowestText
                && (widest < 0 || cols.at(i).width > cols.at(widest).width))
                widest = i;
        }
        if (widest < 0)
            break;
        --cols[widest].width;
        --over;
    }
}

ReportDocument::~ReportDocument() = default;

void ReportDocument::setControl(RunControl* control, qint64 totalRows)
{
    m_control = control;
    m_totalRows = totalRows;
    // Known from the start, so that a run still sorting already shows how much it has to do.
    if (control)
        control->setProgress(0, totalRows);
}

bool ReportDocument::cancelled(qint64 rowsRead) const
{
    if (!m_control)
        return false;
    m_control->setProgress(rowsRead, m_totalRows);
    return m_control->cancelled();
}

bool ReportDocument::wasCancelled() const
{
    return m_control && m_control->cancelled();
}

bool ReportDocument::readFailed(ReportFailure* failure, const QString& error) const
{
    if (error == kCancelled || (m_control && m_control->cancelled()))
        failure->set(ReportError::Cancelled, QStringLiteral("The report was cancelled."));
    else
        failure->set(ReportError::DatabaseUnusable,
                     QStringLiteral("The calls could not be read for the report: %1.")
                         .arg(databaseFault(m_data->databasePath(), error)));
    return false;
}

bool ReportDocument::keepRowsInOrder(ReportFailure* failure)
{
    QString error;
    return m_data->keepInOrder(&error) || readFailed(failure, error);
}

bool ReportDocument::paginate(bool keepPageStarts, ReportFailure* failure)
{
    m_counter.reset();
    m_pageStarts.clear();
    m_startSums.clear();
    m_pageCount = 0;
    m_complete = false;
    m_keepStarts = keepPageStarts;
    return countOn(-1, failure);
}

bool ReportDocument::countPages(int maxPages, ReportFailure* failure)
{
    // Counting in steps is for a window that shows the pages: it needs where each one starts.
    if (!m_counter && m_pageCount == 0)
        m_keepStarts = true;
    return countOn(maxPages, failure);
}

bool ReportDocument::countOn(int maxPages, ReportFailure* failure)
{
    // The page laid out ahead knows nothing of the pages counted from now on.
    m_firstPage.reset();
    if (m_complete)
        return true;
    QString error;
    const auto failed = [&] {
        m_counter.reset();
        return readFailed(failure, error);
    };
    if (!m_counter) {
        // Counting reads the group's field and the numbers, which it measures with their totals.
        QList<int> fields;
        if (m_data->groupIndex() >= 0)
            fields.append(m_data->groupIndex());
        for (int c = 0; c < m_template.columns.size(); ++c) {
            if ((m_template.columns.at(c).format == ReportTemplate::Format::Number || m_template.totals.contains(c))
                && !fields.contains(c))
                fields.append(c);
        }
        if (fields.isEmpty())
            fields.append(0);
        m_measured = QList<ColumnMeasure>(m_templateWidths.size());
        m_counter = std::make_unique<Run>(*this, PageStart{}, Totals{}, Totals{}, false, fields);
        m_counter->setMeasure(&m_measured);
        if (!m_counter->begin(&error))
            return failed();
    }
    for (int n = 0; maxPages < 0 || n < maxPages; ++n) {
        if (!m_counter->prime(&error))
            return failed();
        if (m_counter->atEnd()) {
            m_counter.reset();
            fitColumns(m_measured);
            m_complete = true;
            m_pageStarts.shrink_to_fit();
            m_startSums.shrink_to_fit();
            return true;
        }
        if (m_keepStarts) {
            m_pageStarts.push_back(m_counter->next());
            const State& st = m_counter->state();
            m_startSums.insert(m_startSums.end(), st.group.sums.cbegin(), st.group.sums.cend());
            m_startSums.insert(m_startSums.end(), st.grand.sums.cbegin(), st.grand.sums.cend());
        }
        if (!m_counter->nextPage(m_pageCount, nullptr, &error))
            return failed();
        ++m_pageCount;
    }
    return true;
}

void ReportDocument::layOutFirstPageAhead()
{
    if (m_pageCount > 0 || !m_pageStarts.empty())
        return;
    PageLines lines;
    QString error;
    m_firstPage.reset();
    if (page(0, &lines, &error))
        m_firstPage = std::move(lines);
}

bool ReportDocument::page(int index, PageLines* out, QString* error) const
{
    if (index == 0 && m_firstPage) {
        *out = std::move(*m_firstPage);
        m_firstPage.reset();
        return true;
    }
    std::unique_ptr<Run> run;
    if (index == 0 && m_pageStarts.empty()) {
        // The first page needs no page start: until the rows are kept in order, a query for
        // its rows alone has SQLite keep the first few rather than sort every one.
        const qint64 limit = m_data->isKeptInOrder() ? -1 : m_template.bodyLines() + 8;
        run = std::make_unique<Run>(*this, PageStart{}, Totals{}, Totals{}, true, QList<int>{}, limit);
    } else if (index >= 0 && index < int(m_pageStarts.size())) {
        const PageStart& p = m_pageStarts.at(size_t(index));
        const qsizetype k = m_template.totals.size();
        const auto sums = m_startSums.cbegin() + qsizetype(index) * 2 * k;
        const Totals group{p.groupCount, QVector<MoneyTotal>(sums, sums + k)};
        const Totals grand{p.row, QVector<MoneyTotal>(sums + k, sums + 2 * k)};
        run = std::make_unique<Run>(*this, p, group, grand, true);
    } else {
        *error = QStringLiteral("the report has no page %1").arg(index + 1);
        return false;
    }
    if (!run->begin(error) || !run->nextPage(index, out, error))
        return false;
    ++m_pagesLaidOut;
    return true;
}

bool ReportDocument::forEachPage(const std::function<bool(int, const PageLines&)>& visit, QString* error) const
{
    Run run(*this, PageStart{}, Totals{}, Totals{}, true);
    if (!run.begin(error))
        return false;
    PageLines lines;
    for (int i = 0; i < m_pageCount && !run.atEnd(); ++i) {
        if (!run.nextPage(i, &lines, error))
            return false;
        ++m_pagesLaidOut;
        if (!visit(i, lines))
            break;
    }
    return true;
}

QString ReportDocument::fill(const QString& text, int pageIndex, const QHash<QString, QString>& more) const
{
    if (!text.contains(QLatin1Char('{')))
        return text;
    // One pass, so that a value holding braces (a contact's name) is never filled in again.
    QString out;
    out.reserve(text.size() + 32);
    int i = 0;
    while (i < text.size()) {
        const int open = text.indexOf(QLatin1Char('{'), i);
        const int close = open < 0 ? -1 : text.indexOf(QLatin1Char('}'), open);
        if (close < 0) {
            out += QStringView(text).mid(i);
            break;
        }
        out += QStringView(text).mid(i, open - i);
        const QString name = text.mid(open + 1, close - open - 1);
        if (name == QLatin1String("title"))
            out += m_template.title;
        else if (name == QLatin1String("range"))
            out += m_context.range;
        else if (name == QLatin1String("owner"))
            out += m_context.owner;
        else if (name == QLatin1String("printed"))
            out += m_context.printed;
        else if (name == QLatin1String("page"))
            out += QString::number(pageIndex + 1);
        else if (name == QLatin1String("pages"))
            out += m_complete ? QString::number(m_pageCount) : QStringLiteral("…");
        else if (more.contains(name))
            out += more.value(name);
        else
            out += QStringView(text).mid(open, close - open + 1);
        i = close + 1;
    }
    return out;
}

} // namespace tallicor::reports
