/*
 * Reads a report template, a text of "keyword: value" lines, into a ReportTemplate and works out
 * the page measures that follow from it. load() checks and decodes the file, parse() runs a Reader
 * over the text, and the Reader takes each line through readLine() to handle(), which fills the
 * template. Checks that depend on several lines wait for finish(), after the last line. The first
 * failure is kept in m_error and ends the reading; an empty m_error means success. The caller's
 * template is written only once the whole text has been accepted.
 */
#include "reports/ReportTemplate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <cmath>

namespace tallicor::reports {

namespace {

// The names are in lower case with single spaces, the form readLine() gives a keyword before it
// compares. A repeatable keyword adds an entry each time; the others may stand once, so that a
// second line cannot replace or mix with the first unnoticed. A new keyword needs a row here and a
// branch in handle().
struct Keyword
{
    const char* name;
    bool repeatable;
};

const Keyword kKeywords[] = {
    {"report", false},     {"table", false},       {"page", false},         {"font", false},
    {"margin", false},     {"dates", false},       {"sort", false},         {"group", false},
    {"title", false},      {"page header", true},  {"page footer", true},   {"column", true},
    {"totals", false},     {"group header", false}, {"group footer", false}, {"grand total", false},
    {"empty", false},
};

// The names that may stand in braces in the titles, the page and group lines and the text for an
// empty report; handle() adds "group", "count" and "calls" where they are allowed. They are
// compared with their case, so {Page} is refused although keywords may be written either way.
const QStringList& pagePlaceholders()
{
    static const QStringList p = {QStringLiteral("title"), QStringLiteral("range"), QStringLiteral("owner"),
                                  QStringLiteral("printed"), QStringLiteral("page"), QStringLiteral("pages")};
    return p;
}

// Works through one template text, once: the keywords seen, the totals and the error carry over
// from line to line and are not reset. The template passed in has to outlive the Reader and may be
// left half filled after a failure.
class Reader
{
public:
    Reader(const QString& path, ReportTemplate* t)
        : m_path(path)
        , m_t(t)
    {
    }

    bool read(const QString& text, QString* error)
    {
        const QStringList lines = text.split(QLatin1Char('\n'));
        // Messages number the lines from 1, which leaves 0 for fail() to mean the template as a
        // whole, without a line.
        for (int i = 0; i < lines.size() && m_error.isEmpty(); ++i)
            readLine(i + 1, lines.at(i));
        if (m_error.isEmpty())
            finish();
        if (!m_error.isEmpty()) {
            *error = m_error;
            return false;
        }
        return true;
    }

private:
    void fail(int line, const QString& what)
    {
        // Keeps the first reason, which is the one the user has to deal with first.
        if (!m_error.isEmpty())
            return;
        const QString file = QDir::toNativeSeparators(m_path);
        m_error = line > 0 ? QStringLiteral("The report template \"%1\" cannot be used: line %2: %3.").arg(file).arg(line).arg(what)
                           : QStringLiteral("The report template \"%1\" cannot be used: %2.").arg(file, what);
    }

    void readLine(int n, QString line)
    {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString trimmed = line.trimmed();
        // A "#" makes a comment only at the beginning of a line; further on it is part of the
        // value.
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            return;
        // Splitting at the first colon lets a value contain more of them: "title: Calls: {range}"
        // has the keyword "title" and the value "Calls: {range}".
        const int colon = trimmed.indexOf(QLatin1Char(':'));
        if (colon < 0) {
            fail(n, QStringLiteral("expected a setting written as \"keyword: value\", but the line has no colon"));
            return;
        }
        // Inner spaces are reduced to one, so "Page   Header :" is found as "page header".
        const QString keyword = trimmed.left(colon).simplified().toLower();
        const QString value = trimmed.mid(colon + 1).trimmed();
        const Keyword* kw = nullptr;
        for (const Keyword& k : kKeywords) {
            if (keyword == QLatin1String(k.name))
                kw = &k;
        }
        if (!kw) {
            QStringList names;
            for (const Keyword& k : kKeywords)
                names.append(QLatin1String(k.name));
            fail(n, QStringLiteral("\"%1\" is not a setting; the settings are: %2").arg(keyword, names.join(QStringLiteral(", "))));
            return;
        }
        if (!kw->repeatable) {
            if (m_seen.contains(keyword)) {
                fail(n, QStringLiteral("\"%1\" is given twice (first on line %2)").arg(keyword).arg(m_seen.value(keyword)));
                return;
            }
        }
        // Noted before the value is handled, so a "group header:" without a value still counts as
        // given when finish() looks for the "group:" line it needs. For a repeatable keyword the
        // latest line is kept.
        m_seen.insert(keyword, n);
        handle(n, keyword, value);
    }

    // Empty parts are kept, because the position of a part carries its meaning: "| Page {page}"
    // gives an empty first part and then "Page {page}".
    QStringList parts(const QString& value) const
    {
        QStringList out = value.split(QLatin1Char('|'));
        for (QString& p : out)
            p = p.trimmed();
        return out;
    }

    // Returns false after reporting the first name that is not allowed, so callers store the text
    // only on true. An empty text passes.
    bool checkPlaceholders(int n, const QString& text, const QStringList& allowed, const QString& where)
    {
        static const QRegularExpression re(QStringLiteral("\\{([^{}]*)\\}"));
        auto it = re.globalMatch(text);
        while (it.hasNext()) {
            const QString name = it.next().captured(1);
            if (!allowed.contains(name)) {
                fail(n, QStringLiteral("{%1} cannot be used in %2; what can be used there: %3")
                            .arg(name, where, QStringLiteral("{") + allowed.join(QStringLiteral("}, {")) + QStringLiteral("}")));
                return false;
            }
        }
        // The pattern above matches complete pairs, so "{page" would slip through it; here it has
        // one "{" against no "}" and fails.
        if (text.count(QLatin1Char('{')) != text.count(QLatin1Char('}'))) {
            fail(n, QStringLiteral("a \"{\" or \"}\" in %1 has no partner").arg(where));
            return false;
        }
        return true;
    }

    bool number(int n, const QString& text, const QString& what, double min, double max, double* out)
    {
        bool ok = false;
        const double v = text.toDouble(&ok);
        // Written this way round so that "nan" fails too.
        if (!ok || !(v >= min && v <= max)) {
            fail(n, QStringLiteral("%1 must be a number from %2 to %3, not \"%4\"").arg(what).arg(min).arg(max).arg(text));
            return false;
        }
        *out = v;
        return true;
    }

    void handle(int n, const QString& keyword, const QString& value)
    {
        ReportTemplate& t = *m_t;
        // Called by the settings that make no sense when empty. The group lines, the grand total
        // and the empty text do not call it, so they may be given without a value.
        const auto needValue = [&]() {
            if (value.isEmpty()) {
                fail(n, QStringLiteral("\"%1\" needs a value").arg(keyword));
                return false;
            }
            return true;
        };
        if (keyword == QLatin1String("report")) {
            if (needValue())
                t.title = value;
        } else if (keyword == QLatin1String("table")) {
            if (needValue()) {
                t.table = value;
                t.tableLine = n;
            }
        } else if (keyword == QLatin1String("page")) {
            readPage(n, value);
        } else if (keyword == QLatin1String("font")) {
            const QStringList p = parts(value);
            if (p.size() != 2 || p.at(0).isEmpty()) {
                fail(n, QStringLiteral("\"font\" is written as \"font: family | size in points\""));
                return;
            }
            // Whether the system has such a font is not checked here; the size is limited because
            // the line and character counts of the page are derived from it.
            t.fontFamily = p.at(0);
            number(n, p.at(1), QStringLiteral("the font size"), 6, 16, &t.fontSize);
        } else if (keyword == QLatin1String("margin")) {
            QString v = value;
            if (v.endsWith(QLatin1String("mm"), Qt::CaseInsensitive))
                v.chop(2);
            // The unit is optional: "15 mm" loses its last two characters and the space before
            // them, and "15" is read as it stands.
            number(n, v.trimmed(), QStringLiteral("the margin in millimetres"), 0, 50, &t.marginMm);
        } else if (keyword == QLatin1String("dates")) {
            if (needValue()) {
                t.dateField = value;
                t.dateFieldLine = n;
            }
        } else if (keyword == QLatin1String("sort")) {
            if (!needValue())
                return;
            for (const QString& item : value.split(QLatin1Char(','))) {
                // "Call Type desc, Start" gives the key "Call Type", descending, and then "Start",
                // ascending. The direction is taken from the last word, so a field name may itself
                // contain spaces. A lone "desc" leaves no field and fails below, as does the empty
                // item after a trailing comma.
                QStringList words = item.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
                ReportTemplate::SortKey key;
                key.line = n;
                if (!words.isEmpty() && words.last().compare(QLatin1String("desc"), Qt::CaseInsensitive) == 0) {
                    key.descending = true;
                    words.removeLast();
                } else if (!words.isEmpty() && words.last().compare(QLatin1String("asc"), Qt::CaseInsensitive) == 0) {
                    words.removeLast();
                }
                key.field = words.join(QLatin1Char(' '));
                if (key.field.isEmpty()) {
                    fail(n, QStringLiteral("\"sort\" lists fields separated by commas, each optionally followed by \"desc\""));
                    return;
                }
                t.sort.append(key);
            }
        } else if (keyword == QLatin1String("group")) {
            const QStringList p = parts(value);
            if (p.isEmpty() || p.at(0).isEmpty() || p.size() > 2) {
                fail(n, QStringLiteral("\"group\" is written as \"group: field\", \"group: field | day\" or "
                                       "\"group: field | month\""));
                return;
            }
            // With neither day nor month given, both flags stay false and the group is by the
            // field's value. "group: Start | month" sets byMonth; a second part that is neither
            // word is refused, even an empty one.
            ReportTemplate::Group g;
            g.field = p.at(0);
            g.line = n;
            if (p.size() == 2) {
                g.byDay = p.at(1).compare(QLatin1String("day"), Qt::CaseInsensitive) == 0;
                g.byMonth = p.at(1).compare(QLatin1String("month"), Qt::CaseInsensitive) == 0;
                if (!g.byDay && !g.byMonth) {
                    fail(n, QStringLiteral("a group can be by the field's value, by \"day\" or by \"month\", "
                                           "not by \"%1\"")
                                .arg(p.at(1)));
                    return;
                }
            }
            t.group = g;
        } else if (keyword == QLatin1String("title")) {
            if (needValue() && checkPlaceholders(n, value, pagePlaceholders(), QStringLiteral("the title")))
                t.titleLine = value;
        } else if (keyword == QLatin1String("page header") || keyword == QLatin1String("page footer")) {
            const QStringList p = parts(value);
            if (p.size() > 3) {
                fail(n, QStringLiteral("a page line has at most three parts (left | centre | right)"));
                return;
            }
            // value() gives an empty string for a part that is not there, so a line with one part
            // fills the left and leaves the centre and right empty.
            ReportTemplate::PageLine pl;
            pl.line = n;
            pl.left = p.value(0);
            pl.centre = p.value(1);
            pl.right = p.value(2);
            for (const QString& part : p) {
                if (!checkPlaceholders(n, part, pagePlaceholders(), QStringLiteral("a page line")))
                    return;
            }
            (keyword == QLatin1String("page header") ? t.pageHeader : t.pageFooter).append(pl);
        } else if (keyword == QLatin1String("column")) {
            readColumn(n, value);
        } else if (keyword == QLatin1String("totals")) {
            if (!needValue())
                return;
            // The fields are collected with their line and looked up in finish(), because the
            // "column:" lines may come after this one. An empty item is caught there too, as no
            // column has an empty field.
            for (const QString& item : value.split(QLatin1Char(','))) {
                const QString f = item.trimmed();
                m_totals.append({f, n});
            }
        } else if (keyword == QLatin1String("group header")) {
            if (checkPlaceholders(n, value, pagePlaceholders() + QStringList{QStringLiteral("group")},
                                  QStringLiteral("the group header")))
                t.groupHeader = value;
        } else if (keyword == QLatin1String("group footer")) {
            if (checkPlaceholders(n, value,
                                  pagePlaceholders() + QStringList{QStringLiteral("group"), QStringLiteral("count"), QStringLiteral("calls")},
                                  QStringLiteral("the group footer")))
                t.groupFooter = value;
        } else if (keyword == QLatin1String("grand total")) {
            if (checkPlaceholders(n, value, pagePlaceholders() + QStringList{QStringLiteral("count"), QStringLiteral("calls")},
                                  QStringLiteral("the grand total")))
                t.grandTotal = value;
        } else if (keyword == QLatin1String("empty")) {
            if (checkPlaceholders(n, value, pagePlaceholders(), QStringLiteral("the text for an empty report")))
                t.emptyText = value;
        }
    }

    void readPage(int n, const QString& value)
    {
        QString v = value;
        // Bars and commas count as spaces, so "A4 | landscape", "A4, landscape" and "A4 landscape"
        // mean the same.
        v.replace(QLatin1Char('|'), QLatin1Char(' '));
        v.replace(QLatin1Char(','), QLatin1Char(' '));
        const QStringList words = v.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty() || words.size() > 2) {
            fail(n, QStringLiteral("\"page\" is written as \"page: size orientation\", for example \"A4 portrait\""));
            return;
        }
        static const QHash<QString, QPageSize::PageSizeId> sizes = {
            {QStringLiteral("a3"), QPageSize::A3},         {QStringLiteral("a4"), QPageSize::A4},
            {QStringLiteral("a5"), QPageSize::A5},         {QStringLiteral("letter"), QPageSize::Letter},
            {QStringLiteral("legal"), QPageSize::Legal},
        };
        const QString size = words.at(0).toLower();
        if (!sizes.contains(size)) {
            fail(n, QStringLiteral("the page size \"%1\" is not known; use A3, A4, A5, Letter or Legal").arg(words.at(0)));
            return;
        }
        m_t->pageSize = sizes.value(size);
        // With the size alone, the orientation keeps the value the template started with.
        if (words.size() == 2) {
            const QString o = words.at(1).toLower();
            if (o == QLatin1String("portrait")) {
                m_t->orientation = QPageLayout::Portrait;
            } else if (o == QLatin1String("landscape")) {
                m_t->orientation = QPageLayout::Landscape;
            } else {
                fail(n, QStringLiteral("the page orientation must be \"portrait\" or \"landscape\", not \"%1\"").arg(words.at(1)));
            }
        }
    }

    // Reads one column, as in "Start | Date | 10 | date", and appends it only after every part has
    // passed. The heading may be empty, the field may not. The order of the lines is the order of
    // the columns, which the indexes in totals refer to.
    void readColumn(int n, const QString& value)
    {
        const QStringList p = parts(value);
        if (p.size() < 4 || p.size() > 5) {
            fail(n, QStringLiteral("a column is written as \"column: field | heading | width | format\", optionally "
                                   "followed by \"| left\" or \"| right\""));
            return;
        }
        ReportTemplate::Column c;
        c.line = n;
        c.field = p.at(0);
        c.heading = p.at(1);
        if (c.field.isEmpty()) {
            fail(n, QStringLiteral("the column names no field"));
            return;
        }
        // Tells a real 0 from text that is no number, as toInt() returns 0 for both; it is used
        // again for the decimals.
        bool ok = false;
        c.width = p.at(2).toInt(&ok);
        if (!ok || c.width < 1 || c.width > 200) {
            fail(n, QStringLiteral("the column width must be a whole number of characters from 1 to 200, not \"%1\"").arg(p.at(2)));
            return;
        }
        const QStringList fmt = p.at(3).simplified().toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString kind = fmt.value(0);
        if (kind == QLatin1String("text") && fmt.size() == 1) {
            c.format = ReportTemplate::Format::Text;
        } else if (kind == QLatin1String("date") && fmt.size() == 1) {
            c.format = ReportTemplate::Format::Date;
        } else if (kind == QLatin1String("time") && fmt.size() == 1) {
            c.format = ReportTemplate::Format::Time;
        } else if (kind == QLatin1String("datetime") && fmt.size() == 1) {
            c.format = ReportTemplate::Format::DateTime;
        } else if (kind == QLatin1String("number") && fmt.size() <= 2) {
            c.format = ReportTemplate::Format::Number;
            // Numbers start out aligned right. The fifth part is read after the format, so an
            // explicit "left" can still override this.
            c.alignRight = true;
            if (fmt.size() == 2) {
                // "number 2" asks for two decimals; a plain "number" skips this and keeps the
                // column's initial value.
                c.decimals = fmt.at(1).toInt(&ok);
                if (!ok || c.decimals < 0 || c.decimals > 6) {
                    fail(n, QStringLiteral("the decimals of a number must be a whole number from 0 to 6, not \"%1\"").arg(fmt.at(1)));
                    return;
                }
            }
        } else {
            fail(n, QStringLiteral("the format \"%1\" is not known; use text, date, time, datetime, number or number "
                                   "followed by its decimals")
                        .arg(p.at(3)));
            return;
        }
        if (p.size() == 5) {
            const QString a = p.at(4).toLower();
            if (a == QLatin1String("left")) {
                c.alignRight = false;
            } else if (a == QLatin1String("right")) {
                c.alignRight = true;
            } else {
                fail(n, QStringLiteral("a column is aligned \"left\" or \"right\", not \"%1\"").arg(p.at(4)));
                return;
            }
        }
        m_t->columns.append(c);
    }

    // Runs once every line is read without a failure, since the settings may come in whatever
    // order. The lookups come before the measuring, and the measuring relies on the final columns,
    // font, margin and page.
    void finish()
    {
        ReportTemplate& t = *m_t;
        if (t.title.isEmpty()) {
            fail(0, QStringLiteral("it has no \"report:\" line naming the report"));
            return;
        }
        if (t.columns.isEmpty()) {
            fail(0, QStringLiteral("it has no \"column:\" line, so the report would show nothing"));
            return;
        }
        for (const auto& [field, line] : m_totals) {
            // Field names are compared without regard to case. The search does not stop at a
            // match, so when two columns show the same field the later one gets the total.
            int found = -1;
            for (int i = 0; i < t.columns.size(); ++i) {
                if (t.columns.at(i).field.compare(field, Qt::CaseInsensitive) == 0)
                    found = i;
            }
            if (found < 0) {
                fail(line, QStringLiteral("\"totals\" names \"%1\", which is not one of the columns").arg(field));
                return;
            }
            if (t.columns.at(found).format != ReportTemplate::Format::Number) {
                fail(line, QStringLiteral("\"totals\" names \"%1\", whose column is not a number column").arg(field));
                return;
            }
            // A field named twice in "totals" is added up once.
            if (!t.totals.contains(found))
                t.totals.append(found);
        }
        // Puts the totals in the order of the columns, left to right, however the "totals" line
        // listed them.
        std::sort(t.totals.begin(), t.totals.end());
        if (!t.group) {
            // Without a group these texts would have nothing to introduce or close, so the line
            // that gave one is named.
            for (const char* k : {"group header", "group footer"}) {
                if (m_seen.contains(QLatin1String(k))) {
                    fail(m_seen.value(QLatin1String(k)), QStringLiteral("\"%1\" needs a \"group:\" line").arg(QLatin1String(k)));
                    return;
                }
            }
        }
        // A total equal to the line's capacity still fits. The message points at the last column's
        // line, although a smaller font, a narrower margin or landscape would help as well.
        if (t.columnsWidth() > t.charsPerLine()) {
            fail(t.columns.last().line,
                 QStringLiteral("the columns need %1 characters (with %2 between columns), but a line of this page "
                                "holds %3 at %4 pt")
                     .arg(t.columnsWidth())
                     .arg(ReportTemplate::kColumnGap)
                     .arg(t.charsPerLine())
                     .arg(t.fontSize));
            return;
        }
        // A long page header or footer, a large font or a wide margin can each use up the page;
        // without this limit too few lines would be left to show calls.
        if (t.bodyLines() < ReportTemplate::kMinimumBodyLines) {
            fail(0, QStringLiteral("the page header and footer leave %1 lines for the calls; at least %2 are needed")
                        .arg(t.bodyLines())
                        .arg(ReportTemplate::kMinimumBodyLines));
        }
    }

    QString m_path;
    ReportTemplate* m_t;
    QString m_error;
    QHash<QString, int> m_seen;
    QList<std::pair<QString, int>> m_totals;
};

} // namespace

bool ReportTemplate::load(const QString& path, ReportTemplate* out, QString* error)
{
    const QString file = QDir::toNativeSeparators(path);
    const QFileInfo fi(path);
    // Tested apart from opening the file, so that a missing template gets a plainer message than
    // one that cannot be read.
    if (!fi.exists()) {
        *error = QStringLiteral("The report template \"%1\" was not found.").arg(file);
        return false;
    }
    QFile f(path);
    if (fi.isDir() || !f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("The report template \"%1\" cannot be read%2.")
                     .arg(file, fi.isDir() ? QStringLiteral(": it is a folder") : QStringLiteral(": ") + f.errorString());
        return false;
    }
    // A template is a small text file; anything large is not one.
    if (f.size() > 1024 * 1024) {
        *error = QStringLiteral("The report template \"%1\" cannot be used: it is too large to be a report template.").arg(file);
        return false;
    }
    const QByteArray bytes = f.readAll();
    // Bytes that are not UTF-8 are decoded to the replacement character, which the next test looks
    // for. Zero bytes are valid UTF-8 and are searched for in the raw bytes; text saved as UTF-16
    // usually contains them.
    QString text = QString::fromUtf8(bytes);
    if (text.contains(QChar::ReplacementCharacter) || bytes.contains('\0')) {
        *error = QStringLiteral("The report template \"%1\" cannot be used: it is not a text file (UTF-8).").arg(file);
        return false;
    }
    // trimmed() does not remove a byte order mark, so one left here would stick to the first line
    // and its keyword would not be recognised.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return parse(text, path, out, error);
}

bool ReportTemplate::parse(const QString& text, const QString& path, ReportTemplate* out, QString* error)
{
    ReportTemplate t;
    t.path = path;
    Reader r(path, &t);
    if (!r.read(text, error))
        return false;
    *out = t;
    return true;
}

QSizeF ReportTemplate::pageSizePoints() const
{
    const QSizeF s = QPageSize(pageSize).size(QPageSize::Point);
    // Sizes are kept as portrait and swapped for landscape: A4 is 595 by 842 points upright and
    // 842 by 595 on its side.
    return orientation == QPageLayout::Landscape ? s.transposed() : s;
}

double ReportTemplate::marginPoints() const
{
    // An inch is 25.4 mm or 72 points, so a margin of 12.7 mm is 36 points.
    return marginMm * 72.0 / 25.4;
}

int ReportTemplate::linesPerPage() const
{
    // The margin is taken off at the top and at the bottom. The small addition keeps a line that
    // fits exactly: a quotient of 49.9999999999, off by rounding alone, counts as 50 and not 49.
    return int(std::floor((pageSizePoints().height() - 2 * marginPoints()) / lineHeight() + 1e-9));
}

int ReportTemplate::charsPerLine() const
{
    // Worked out like the lines of a page, from the width and the width of one character; finish()
    // compares the columns with it.
    return int(std::floor((pageSizePoints().width() - 2 * marginPoints()) / charPitch() + 1e-9));
}

// A title with two page header lines takes 2 + 2 + 3 = 7 lines; with neither, the 3 lines around
// the column headings remain.
int ReportTemplate::headerLines() const
{
    // The title takes two lines; after the page header come a blank line, the column headings
    // and a rule.
    return (titleLine.isEmpty() ? 0 : 2) + int(pageHeader.size()) + 3;
}

// A footer takes one line more than it has lines of its own, so two need 3; without a footer
// nothing is set aside.
int ReportTemplate::footerLines() const
{
    return pageFooter.isEmpty() ? 0 : 1 + int(pageFooter.size());
}

// Gives each column's first character position, counted from 0. Widths of 10 and 8 start at 0 and
// at 10 plus the gap.
QList<int> ReportTemplate::columnStarts() const
{
    QList<int> starts;
    int x = 0;
    for (const Column& c : columns) {
        starts.append(x);
        x += c.width + kColumnGap;
    }
    return starts;
}

int ReportTemplate::columnsWidth() const
{
    int w = 0;
    for (const Column& c : columns)
        w += c.width;
    // The gaps lie between columns, one fewer than there are columns: widths of 10, 8 and 5 need
    // 23 characters and two gaps. Without columns the formula would give a negative width, hence
    // the 0.
    return columns.isEmpty() ? 0 : w + kColumnGap * int(columns.size() - 1);
}

} // namespace tallicor::reports
