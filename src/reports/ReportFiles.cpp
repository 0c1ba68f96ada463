#include "reports/ReportFiles.h"

#include "db/Money.h"
#include "db/SchemaNames.h"
#include "db/Values.h"
#include "reports/ReportOutput.h"
#include "reports/TextWidth.h"

#include <QDir>
#include <QFileInfo>
#include <QIODevice>

#include <charconv>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tallicor::reports {

namespace {

using Format = ReportTemplate::Format;

// A failed write of the output, told as a full disk where it was one: the file's own text is
// read before the write is cancelled, which would replace it.
QString writeFault(int code, const QString& text)
{
    const bool full = code == ENOSPC || code == EDQUOT;
    if (full || text == qt_error_string(ENOSPC) || text == qt_error_string(EDQUOT))
        return QStringLiteral("there is no space left on the device that holds it (%1); make room there or write the "
                              "report elsewhere")
            .arg(full ? qt_error_string(code) : text);
    return text;
}

// Output goes through a buffer that is written out in large pieces.
class Sink
{
public:
    explicit Sink(QIODevice& file)
        : m_file(file)
    {
        m_buf.reserve(kChunk + 4096);
    }

    QByteArray& buf() { return m_buf; }
    bool maybeFlush()
    {
        if (m_buf.size() >= kChunk)
            return flush();
        return m_ok;
    }
    bool flush()
    {
        if (m_ok && !m_buf.isEmpty() && m_file.write(m_buf) != m_buf.size()) {
            m_ok = false;
            m_error = writeFault(errno, m_file.errorString());
        }
        m_buf.clear();
        return m_ok;
    }
    bool ok() const { return m_ok; }
    // Why a write failed, in the report's words; empty while none has.
    QString error() const { return m_error; }

private:
    static constexpr int kChunk = 256 * 1024;
    QIODevice& m_file;
    QByteArray m_buf;
    bool m_ok = true;
    QString m_error;
};

// A value as the data files hold it.
struct DataValue
{
    enum class Kind { Empty, Number, Text };
    Kind kind = Kind::Empty;
    QByteArray bytes; // UTF-8
};

void dataValue(const QVariant& v, const ReportTemplate::Column& c, DataValue* out)
{
    out->bytes.clear();
    if (!v.isValid() || v.isNull()) {
        out->kind = DataValue::Kind::Empty;
        return;
    }
    const bool numeric = text::isNumeric(v);
    switch (c.format) {
    case Format::Date:
    case Format::Time:
    case Format::DateTime:
        if (numeric) {
            out->kind = DataValue::Kind::Text;
            text::appendIsoDateTime(out->bytes, v.toDouble());
            return;
        }
        break;
    case Format::Number:
        // One reading of an amount everywhere; what cannot be read is written as stored.
        if (const std::optional<Money> m = Money::fromStored(v)) {
            out->kind = DataValue::Kind::Number;
            out->bytes = m->toString(c.decimals).toLatin1();
            return;
        }
        break;
    case Format::Text:
        if (numeric) {
            out->kind = DataValue::Kind::Number;
            out->bytes = text::shortest(v.toDouble()).toLatin1();
            return;
        }
        break;
    }
    out->kind = DataValue::Kind::Text;
    out->bytes = v.toString().toUtf8();
}

// Spreadsheets take a text that begins with one of these as a formula to run.
bool looksLikeFormula(std::string_view text)
{
    if (text.empty())
        return false;
    const char c = text.front();
    return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A text that spreadsheets would read as a number: a digit, point or comma first, digits with
// separators (point, comma, apostrophe, blank), then an exponent, blanks and a percent sign,
// each where it may be ("1.500", "007", "1e5", "12 %").
bool looksLikeNumber(std::string_view text)
{
    if (text.empty() || !(isDigit(text.front()) || text.front() == '.' || text.front() == ','))
        return false;
    const char* p = text.data();
    const char* const end = p + text.size();
    bool digit = false;
    for (; p < end && (isDigit(*p) || *p == '.' || *p == ',' || *p == '\'' || *p == ' '); ++p)
        digit = digit || isDigit(*p);
    if (!digit)
        return false;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-'))
            ++p;
        const char* const digits = p;
        while (p < end && isDigit(*p))
            ++p;
        if (p == digits)
            return false;
    }
    while (p < end && isBlank(*p))
        ++p;
    if (p < end && *p == '%')
        ++p;
    while (p < end && isBlank(*p))
        ++p;
    return p == end;
}

// Whether spreadsheets are to be shown a text as text by a leading apostrophe: one that would be
// a formula, or would be read as a number, and one that itself begins with an apostrophe, which
// a reader would otherwise take as the mark and drop. Numbers and dates never pass through here.
bool needsTextMark(std::string_view text)
{
    return (!text.empty() && text.front() == '\'') || looksLikeFormula(text) || looksLikeNumber(text);
}

QByteArray asText(const QByteArray& text)
{
    return needsTextMark(std::string_view(text.constData(), size_t(text.size()))) ? '\'' + text : text;
}

// A number for a spreadsheet in any locale: a point is a decimal separator only where the
// reader's locale says so (in de_DE it groups thousands, and "0.25" is read as a text), so
// a fraction is written as whole digits and a power of ten ("25E-2"), which every locale
// reads alike. Whole numbers are written as they are. Written at out, which holds at least
// plain's size and 16 more; the bytes written.
int writeSpreadsheetNumber(char* out, std::string_view plain)
{
    const size_t point = plain.find('.');
    if (point == std::string_view::npos) {
        std::memcpy(out, plain.data(), plain.size());
        return int(plain.size());
    }
    std::string_view fraction = plain.substr(point + 1);
    while (!fraction.empty() && fraction.back() == '0')
        fraction.remove_suffix(1);
    const bool negative = !plain.empty() && plain.front() == '-';
    // The digits: the whole part and the fraction run together, without leading zeros.
    char* p = out;
    if (negative)
        *p++ = '-';
    char* const digits = p;
    const std::string_view whole = plain.substr(negative ? 1 : 0, point - (negative ? 1 : 0));
    std::memcpy(p, whole.data(), whole.size());
    p += whole.size();
    std::memcpy(p, fraction.data(), fraction.size());
    p += fraction.size();
    char* first = digits;
    while (p - first > 1 && *first == '0')
        ++first;
    if (p - first == 1 && *first == '0') {
        *out = '0';
        return 1;
    }
    if (first != digits) {
        std::memmove(digits, first, size_t(p - first));
        p -= first - digits;
    }
    if (!fraction.empty()) {
        *p++ = 'E';
        *p++ = '-';
        p = std::to_chars(p, p + 12, fraction.size()).ptr;
    }
    return int(p - out);
}

QByteArray spreadsheetNumber(const QByteArray& plain)
{
    QByteArray out(plain.size() + 16, Qt::Uninitialized);
    out.truncate(writeSpreadsheetNumber(out.data(), std::string_view(plain.constData(), size_t(plain.size()))));
    return out;
}

// A field of a comma separated file, after the text mark where one is given: quoted where it
// holds a comma, a quote or a line break, its quotes written twice.
void appendCsv(QByteArray& out, std::string_view field, bool mark = false)
{
    bool quote = false;
    for (char ch : field) {
        if (ch == ',' || ch == '"' || ch == '\n' || ch == '\r') {
            quote = true;
            break;
        }
    }
    if (!quote) {
        if (mark)
            out.append('\'');
        out.append(field.data(), qsizetype(field.size()));
        return;
    }
    out.append('"');
    if (mark)
        out.append('\'');
    for (char ch : field) {
        if (ch == '"')
            out.append('"');
        out.append(ch);
    }
    out.append('"');
}

void appendCsv(QByteArray& out, const QByteArray& field)
{
    appendCsv(out, std::string_view(field.constData(), size_t(field.size())));
}

void appendTsv(QByteArray& out, std::string_view field, bool mark = false)
{
    // Tab separated values have no quoting: a tab or line break inside a value becomes a blank.
    // Spreadsheets still take a value that begins with a double quote as a quoted one and drop
    // its quotes, so such a value alone is quoted, its quotes written twice.
    const bool quote = !mark && !field.empty() && field.front() == '"';
    if (quote)
        out.append('"');
    if (mark)
        out.append('\'');
    for (char ch : field) {
        if (quote && ch == '"')
            out.append('"');
        out.append(ch == '\t' || ch == '\n' || ch == '\r' ? ' ' : ch);
    }
    if (quote)
        out.append('"');
}

void appendTsv(QByteArray& out, const QByteArray& field)
{
    appendTsv(out, std::string_view(field.constData(), size_t(field.size())));
}

// A value of a row on its way into a comma or tab separated file, read straight from the row
// where it is missing, a number or a text of ASCII (nearly every value): such a value reads the
// same as dataValue() makes it, without a QVariant or a QString on the way.
struct Cell
{
    DataValue::Kind kind = DataValue::Kind::Empty;
    std::string_view bytes;
    char buf[64];
};

bool isAscii(std::string_view text)
{
    for (char ch : text) {
        if (static_cast<unsigned char>(ch) >= 0x80)
            return false;
    }
    return true;
}

// False where the value must go the long way (dataValue): a blob, a text beyond ASCII, a text
// in a number column other than a plain amount, an amount that cannot be read or is shown with
// more than four decimals. Rows reads as ReportRows does.
template <typename Rows> bool readCell(const Rows& q, int column, const ReportTemplate::Column& c, Cell* out)
{
    static_assert(sizeof(Cell::buf) >= text::kIsoDateTimeBytes && sizeof(Cell::buf) >= text::kShortestBytes
                  && sizeof(Cell::buf) >= Money::kTextBytes);
    const int type = q.type(column);
    switch (type) {
    case SQLITE_NULL:
        out->kind = DataValue::Kind::Empty;
        out->bytes = {};
        return true;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: {
        const bool whole = type == SQLITE_INTEGER;
        const qint64 integer = whole ? q.integer(column) : 0;
        const double real = whole ? double(integer) : q.real(column);
        int n = 0;
        switch (c.format) {
        case Format::Date:
        case Format::Time:
        case Format::DateTime:
            out->kind = DataValue::Kind::Text;
            n = text::writeIsoDateTime(out->buf, real);
            break;
        case Format::Number: {
            if (c.decimals > 4)
                return false;
            const std::optional<Money> m = whole ? Money::fromStoredWhole(integer) : Money::fromStoredReal(real);
            if (!m)
                return false;
            out->kind = DataValue::Kind::Number;
            n = m->writeText(out->buf, c.decimals);
            break;
        }
        case Format::Text:
            out->kind = DataValue::Kind::Number;
            n = text::writeShortest(out->buf, real);
            break;
        }
        out->bytes = std::string_view(out->buf, size_t(n));
        return true;
    }
    case SQLITE_TEXT: {
        const std::string_view t = q.text(column);
        if (c.format == Format::Number) {
            // A cost stored as a plain text ("0.10") reads alike in every locale.
            const std::optional<Money> m = c.decimals <= 4 ? Money::fromPlainText(t) : std::nullopt;
            if (!m)
                return false;
            out->kind = DataValue::Kind::Number;
            out->bytes = std::string_view(out->buf, size_t(m->writeText(out->buf, c.decimals)));
            return true;
        }
        if (!isAscii(t))
            return false;
        out->kind = DataValue::Kind::Text;
        out->bytes = t;
        return true;
    }
    default:
        return false;
    }
}

// One value of a comma or tab separated file: a number in the form every locale reads, a text
// with its mark where it needs one.
void appendSeparated(QByteArray& out, bool comma, const Cell& v)
{
    if (v.kind == DataValue::Kind::Number) {
        char buf[sizeof(Cell::buf) + 16];
        const std::string_view number(buf, size_t(writeSpreadsheetNumber(buf, v.bytes)));
        if (comma)
            appendCsv(out, number);
        else
            appendTsv(out, number);
        return;
    }
    const bool mark = needsTextMark(v.bytes);
    if (comma)
        appendCsv(out, v.bytes, mark);
    else
        appendTsv(out, v.bytes, mark);
}

// A DIF string item. Spreadsheets read DIF as 8-bit Western text, not UTF-8, so the text is
// written in Latin-1 (a character beyond it becomes "?"). An inner quote is written once: the
// readers take the text between the line's first and last quote, and not all of them turn a
// doubled quote back into one.
void appendDifString(QByteArray& out, const QByteArray& utf8)
{
    out.append("1,0\r\n\"");
    const QString s = QString::fromUtf8(asText(utf8));
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            out.append(' ');
        else if (c.unicode() < 256)
            out.append(char(c.unicode()));
        else {
            // One mark for one character, a letter beyond the Basic Multilingual Plane included.
            out.append('?');
            if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate())
                ++i;
        }
    }
    out.append("\"\r\n");
}

QString recordText(const QByteArray& utf8)
{
    QString s = QString::fromUtf8(utf8);
    for (QChar& c : s) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t'))
            c = QLatin1Char(' ');
    }
    return s;
}

// A value padded, or cut with a mark, to a fixed width of columns.
void appendFixedWidth(QByteArray& out, const QByteArray& utf8, int width, bool right)
{
    const QString s = textwidth::cut(recordText(utf8), width);
    const QByteArray pad(qMax(0, width - textwidth::width(s)), ' ');
    if (right)
        out.append(pad);
    out.append(s.toUtf8());
    if (!right)
        out.append(pad);
}

constexpr int kGroupFieldWidth = 30;

int dataWidth(const ReportTemplate::Column& c)
{
    // The data files write a date-time in full.
    const bool dated = c.format == Format::Date || c.format == Format::Time || c.format == Format::DateTime;
    return dated ? qMax(c.width, 19) : c.width;
}

// The data files' columns: the report's columns, after the group's field where that is not one
// of them (a list of calls by name names the contact in every row).
struct DataColumn
{
    int index; // in the report's rows
    ReportTemplate::Column column;
};

// The values of a run of rows as the reader gave them, kept so that another thread can write
// them while the reader reads on. A row of it reads as a row of the reader does.
class RowBatch
{
    struct Value
    {
        int type = SQLITE_NULL;
        qint64 integer = 0;
        double real = 0;
        size_t offset = 0;
        size_t length = 0;
    };

public:
    static constexpr int kRows = 2048;

    // The report's columns of the reader's current row.
    void take(const ReportRows& q, const QList<DataColumn>& cols)
    {
        for (const DataColumn& c : cols) {
            Value v;
            v.type = q.type(c.index);
            switch (v.type) {
            case SQLITE_INTEGER:
                v.integer = q.integer(c.index);
                break;
            case SQLITE_FLOAT:
                v.real = q.real(c.index);
                break;
            case SQLITE_TEXT:
            case SQLITE_BLOB: {
                const std::string_view bytes = v.type == SQLITE_TEXT ? q.text(c.index) : q.blob(c.index);
                v.offset = m_bytes.size();
                v.length = bytes.size();
                m_bytes.append(bytes);
                break;
            }
            default:
                break;
            }
            m_values.push_back(v);
        }
        m_columns = size_t(cols.size());
        ++m_rows;
    }
    int rows() const { return m_rows; }
    void clear()
    {
        m_values.clear();
        m_bytes.clear();
        m_rows = 0;
    }

    class Row
    {
    public:
        Row(const RowBatch& batch, size_t first)
            : m_batch(batch)
            , m_first(first)
        {
        }
        int type(int column) const { return at(column).type; }
        double real(int column) const { return at(column).real; }
        qint64 integer(int column) const { return at(column).integer; }
        std::string_view text(int column) const
        {
            const Value& v = at(column);
            return std::string_view(m_batch.m_bytes.data() + v.offset, v.length);
        }
        // As the reader's value() makes it.
        QVariant value(int column) const
        {
            const Value& v = at(column);
            switch (v.type) {
            case SQLITE_INTEGER:
                return QVariant(v.integer);
            case SQLITE_FLOAT:
                return QVariant(v.real);
            case SQLITE_TEXT:
                return QVariant(QString::fromUtf8(text(column).data(), qsizetype(v.length)));
            case SQLITE_BLOB:
                return QVariant(QByteArray(text(column).data(), qsizetype(v.length)));
            default:
                return QVariant(QMetaType::fromType<QString>());
            }
        }

    private:
        const Value& at(int column) const { return m_batch.m_values[m_first + size_t(column)]; }
        const RowBatch& m_batch;
        size_t m_first;
    };
    Row row(int index) const { return Row(*this, size_t(index) * m_columns); }

private:
    std::vector<Value> m_values;
    std::string m_bytes;
    size_t m_columns = 0;
    int m_rows = 0;
};

// One row of a comma or tab separated file, the ith value that of the report's ith column.
void appendSeparatedRow(QByteArray& out, bool comma, const RowBatch::Row& row, const QList<DataColumn>& cols,
    DataValue* v, Cell* cell)
{
    for (int i = 0; i < cols.size(); ++i) {
        if (i > 0)
            out.append(comma ? ',' : '\t');
        const ReportTemplate::Column& c = cols.at(i).column;
        if (!readCell(row, i, c, cell)) {
            dataValue(row.value(i), c, v);
            cell->kind = v->kind;
            cell->bytes = std::string_view(v->bytes.constData(), size_t(v->bytes.size()));
        }
        appendSeparated(out, comma, *cell);
    }
    out.append(comma ? "\r\n" : "\n");
}

// The rows of a comma or tab separated file. This thread reads them while another turns them
// into the file's lines, a batch at a time: reading the next rows and writing the last ones
// overlap, in the rows' order.
bool writeSeparated(const ReportDocument& doc, bool comma, const QList<DataColumn>& cols, ReportRows& q, Sink& sink,
    QString* error, bool* readFault)
{
    constexpr size_t kWaiting = 4;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::unique_ptr<RowBatch>> full;
    std::vector<std::unique_ptr<RowBatch>> spare;
    bool finished = false; // no batch comes after those waiting
    bool stopped = false; // the rest is not wanted
    bool writeFailed = false;

    std::thread writer([&] {
        DataValue v;
        Cell cell;
        for (;;) {
            std::unique_ptr<RowBatch> batch;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return !full.empty() || finished || stopped; });
                if (stopped || full.empty())
                    return;
                batch = std::move(full.front());
                full.pop_front();
                changed.notify_all();
            }
            for (int r = 0; r < batch->rows(); ++r) {
                appendSeparatedRow(sink.buf(), comma, batch->row(r), cols, &v, &cell);
                if (!sink.maybeFlush()) {
                    std::lock_guard lock(mutex);
                    writeFailed = true;
                    changed.notify_all();
                    return;
                }
            }
            batch->clear();
            std::lock_guard lock(mutex);
            spare.push_back(std::move(batch));
        }
    });
    auto batch = std::make_unique<RowBatch>();
    // Hands the batch to the writer and takes an empty one; false once the writer has failed.
    const auto hand = [&] {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return full.size() < kWaiting || writeFailed; });
        if (writeFailed)
            return false;
        full.push_back(std::move(batch));
        if (spare.empty()) {
            batch = std::make_unique<RowBatch>();
        } else {
            batch = std::move(spare.back());
            spare.pop_back();
        }
        changed.notify_all();
        return true;
    };
    qint64 read = 0;
    bool cancelled = false;
    bool handed = true;
    while (handed && q.next()) {
        if ((read & 1023) == 0 && doc.cancelled(read)) {
            cancelled = true;
            break;
        }
        ++read;
        batch->take(q, cols);
        if (batch->rows() == RowBatch::kRows)
            handed = hand();
    }
    if (handed && !cancelled && !q.failed() && batch->rows() > 0)
        handed = hand();
    {
        std::lock_guard lock(mutex);
        finished = true;
        stopped = cancelled || q.failed();
        changed.notify_all();
    }
    writer.join();
    if (writeFailed) {
        *error = sink.error();
        return false;
    }
    if (cancelled) {
        *error = QStringLiteral("cancelled");
        return false;
    }
    if (q.failed()) {
        *error = q.errorText();
        *readFault = true;
        return false;
    }
    return true;
}

// The log's fields in the words the report headings use, for a group field that is no column.
QString headingOf(const QString& field)
{
    using namespace schema;
    static const std::pair<QLatin1String, QLatin1String> words[] = {
        {field::Name, QLatin1String("Name")},
        {field::TypeOfCall, QLatin1String("Call Type")},
        {field::Start, QLatin1String("Started")},
        {field::Finish, QLatin1String("Finished")},
        {field::StartTime, QLatin1String("Started")},
        {field::FinishTime, QLatin1String("Finished")},
        {field::Length, QLatin1String("Minutes")},
        {field::LocalCall, QLatin1String("Cost")},
    };
    for (const auto& [name, heading] : words) {
        if (field.compare(name, Qt::CaseInsensitive) == 0)
            return heading;
    }
    return field;
}

QList<DataColumn> dataColumns(const ReportDocument& doc)
{
    const ReportTemplate& t = doc.reportTemplate();
    QList<DataColumn> out;
    const int g = doc.data().groupIndex();
    if (g >= t.columns.size()) {
        ReportTemplate::Column c;
        c.field = doc.data().groupField();
        c.heading = headingOf(c.field);
        c.width = kGroupFieldWidth;
        c.format = t.group->byDay || t.group->byMonth ? Format::Date : Format::Text;
        out.append({g, c});
    }
    for (int i = 0; i < t.columns.size(); ++i)
        out.append({i, t.columns.at(i)});
    return out;
}

bool writeData(const ReportDocument& doc, FileType type, Sink& sink, QString* error, bool* readFault)
{
    // Only a DIF file counts the rows first and a Record Format file measures them first
    // (readsCallsOnce).
    const ReportTemplate& t = doc.reportTemplate();
    const QList<DataColumn> cols = dataColumns(doc);
    const int n = int(cols.size());
    QByteArray& out = sink.buf();

    qint64 rows = 0;
    if (type == FileType::DifFormat) {
        rows = doc.data().rowCount(error);
        if (rows < 0) {
            *readFault = true;
            return false;
        }
        out.append("TABLE\r\n0,1\r\n\"" + t.title.toLatin1() + "\"\r\n");
        out.append("VECTORS\r\n0," + QByteArray::number(n) + "\r\n\"\"\r\n");
        out.append("TUPLES\r\n0," + QByteArray::number(rows + 1) + "\r\n\"\"\r\n");
        out.append("DATA\r\n0,0\r\n\"\"\r\n");
        out.append("-1,0\r\nBOT\r\n");
        for (const DataColumn& c : cols)
            appendDifString(out, c.column.heading.toUtf8());
    } else if (type == FileType::CommaSeparated || type == FileType::TabSeparated) {
        // The byte-order mark tells spreadsheets the file is UTF-8.
        out.append("\xEF\xBB\xBF");
        for (int i = 0; i < n; ++i) {
            if (i > 0)
                out.append(type == FileType::CommaSeparated ? ',' : '\t');
            const QByteArray heading = asText(cols.at(i).column.heading.toUtf8());
            if (type == FileType::CommaSeparated)
                appendCsv(out, heading);
            else
                appendTsv(out, heading);
        }
        out.append(type == FileType::CommaSeparated ? "\r\n" : "\n");
    }

    ReportRows q;
    DataValue v;
    // Record Format: the numbers' columns grow to their widest value, measured first, so that
    // a number is never cut; one blank stands between fields, so no field runs into the next.
    QList<int> widths;
    for (const DataColumn& c : cols)
        widths.append(dataWidth(c.column));
    if (type == FileType::RecordFormat) {
        if (!doc.data().select(0, &q, error)) {
            *readFault = true;
            return false;
        }
        // A number column grows to its widest value, a value that is no amount (shown as
        // stored) included: nothing in a number column is cut.
        while (q.next()) {
            for (int i = 0; i < n; ++i) {
                dataValue(q.value(cols.at(i).index), cols.at(i).column, &v);
                if (v.kind == DataValue::Kind::Number || cols.at(i).column.format == Format::Number)
                    widths[i] = qMax(widths.at(i), int(v.bytes.size()));
            }
        }
        if (q.failed()) {
            *error = q.errorText();
            *readFault = true;
            return false;
        }
    }
    if (!doc.data().select(0, &q, error)) {
        *readFault = true;
        return false;
    }
    if (type == FileType::CommaSeparated || type == FileType::TabSeparated)
        return writeSeparated(doc, type == FileType::CommaSeparated, cols, q, sink, error, readFault);
    qint64 written = 0;
    while (q.next()) {
        if ((written & 1023) == 0 && doc.cancelled(written)) {
            *error = QStringLiteral("cancelled");
            return false;
        }
        ++written;
        switch (type) {
        case FileType::RecordFormat:
            for (int i = 0; i < n; ++i) {
                if (i > 0)
                    out.append(' ');
                dataValue(q.value(cols.at(i).index), cols.at(i).column, &v);
                const bool right = v.kind == DataValue::Kind::Number || cols.at(i).column.format == Format::Number;
                appendFixedWidth(out, v.bytes, widths.at(i), right);
            }
            out.append('\n');
            break;
        case FileType::DifFormat:
            out.append("-1,0\r\nBOT\r\n");
            for (int i = 0; i < n; ++i) {
                dataValue(q.value(cols.at(i).index), cols.at(i).column, &v);
                if (v.kind == DataValue::Kind::Number) {
                    out.append("0,");
                    out.append(spreadsheetNumber(v.bytes));
                    out.append("\r\nV\r\n");
                } else {
                    appendDifString(out, v.bytes);
                }
            }
            break;
        default:
            break;
        }
        if (!sink.maybeFlush()) {
            *error = sink.error();
            return false;
        }
    }
    if (q.failed()) {
        *error = q.errorText();
        *readFault = true;
        return false;
    }
    if (type == FileType::DifFormat) {
        if (written != rows) {
            *error = QStringLiteral("the calls changed while they were being written");
            return false;
        }
        out.append("-1,0\r\nEOD\r\n");
    }
    return true;
}

// Where a cell's text starts on its line, for a text that takes the given number of columns.
int cellStart(const LineCell& c, int columns)
{
    int x = c.x;
    if (c.align == LineCell::Align::Right)
        x = c.x + c.width - columns;
    else if (c.align == LineCell::Align::Centre)
        x = c.x + (c.width - columns) / 2;
    return qMax(0, x);
}

// textLine() in UTF-8, written straight into out where every character is ASCII (as most lines are).
void appendTextLine(QByteArray& out, const ReportLine& line, int width)
{
    if (line.kind == ReportLine::Kind::Blank)
        return;
    if (line.kind == ReportLine::Kind::Rule) {
        out.append(qsizetype(qMax(0, width)), '-');
        return;
    }
    for (const LineCell& c : line.cells) {
        for (QChar ch : c.text) {
            if (ch.unicode() >= 0x80) {
                out.append(textLine(line, width).toUtf8());
                return;
            }
        }
    }
    const qsizetype start = out.size();
    out.append(qsizetype(qMax(0, width)), ' ');
    for (const LineCell& c : line.cells) {
        const QString& s = c.text;
        const int x = cellStart(c, int(s.size()));
        if (start + x + s.size() > out.size())
            out.append(start + x + s.size() - out.size(), ' ');
        char* line = out.data() + start + x;
        for (qsizetype i = 0; i < s.size(); ++i) {
            const char ch = char(s.at(i).unicode());
            if (ch != ' ' || line[i] == ' ')
                line[i] = ch;
        }
    }
    qsizetype end = out.size();
    while (end > start && out.at(end - 1) == ' ')
        --end;
    out.truncate(end);
}

bool writePages(ReportDocument& doc, FileType type, Sink& sink, ReportFailure* failure, QString* error, bool* readFault)
{
    // The pages are counted before they are written ({pages}): the rows are sorted once for both.
    if (!doc.keepRowsInOrder(failure) || !doc.paginate(false, failure))
        return false;
    const int width = doc.reportTemplate().charsPerLine();
    bool ok = doc.forEachPage(
        [&](int index, const PageLines& lines) {
            QByteArray& out = sink.buf();
            bool first = true;
            for (const ReportLine& l : lines) {
                // A text file needs no filling to bring the footer down: the form feed ends the page.
                if (l.filler)
                    continue;
                if (type == FileType::TextFormat) {
                    // Pages are divided by a form feed, as a line printer takes them.
                    if (first && index > 0)
                        out.append('\f');
                    appendTextLine(out, l, width);
                    out.append('\n');
                    if (l.kind == ReportLine::Kind::Title)
                        out.append('\n');
                } else if (l.kind != ReportLine::Kind::Blank && l.kind != ReportLine::Kind::Rule) {
                    const QString s = tabLine(l);
                    if (!s.isEmpty()) {
                        out.append(s.toUtf8());
                        out.append('\n');
                    }
                }
                first = false;
            }
            if (!sink.maybeFlush()) {
                *error = sink.error();
                return false;
            }
            return true;
        },
        error);
    if (!ok)
        *readFault = true;
    return ok && error->isEmpty();
}

} // namespace

bool isFileType(int code)
{
    return code >= 0 && code <= 6 && code != 5;
}

bool readsCallsOnce(FileType type)
{
    return type != FileType::DifFormat && type != FileType::RecordFormat;
}

QString fileTypeName(int code)
{
    switch (code) {
    case 0:
        return QStringLiteral("Record Format");
    case 1:
        return QStringLiteral("Tab Separated");
    case 2:
        return QStringLiteral("Text Format");
    case 3:
        return QStringLiteral("DIF Format");
    case 4:
        return QStringLiteral("Comma Separated");
    case 6:
        return QStringLiteral("Tab Separated Text");
    default:
        return {};
    }
}

QString textLine(const ReportLine& line, int width)
{
    switch (line.kind) {
    case ReportLine::Kind::Blank:
        return {};
    case ReportLine::Kind::Rule:
        return QString(width, QLatin1Char('-'));
    default:
        break;
    }
    bool plain = true;
    for (const LineCell& c : line.cells)
        plain = plain && textwidth::isOneColumnEach(c.text);
    if (plain) {
        // Every character one column: cells are written straight into the line.
        QString buf(width, QLatin1Char(' '));
        for (const LineCell& c : line.cells) {
            const QString& s = c.text;
            const int x = cellStart(c, int(s.size()));
            if (x + s.size() > buf.size())
                buf.append(QString(x + s.size() - buf.size(), QLatin1Char(' ')));
            for (int i = 0; i < s.size(); ++i) {
                if (s.at(i) != QLatin1Char(' ') || buf.at(x + i) == QLatin1Char(' '))
                    buf[x + i] = s.at(i);
            }
        }
        while (!buf.isEmpty() && buf.back() == QLatin1Char(' '))
            buf.chop(1);
        return buf;
    }
    // One slot per column of the line: a character with its combining marks, or nothing where
    // the right half of a wide character stands.
    QList<QString> grid(width, QStringLiteral(" "));
    const auto put = [&](int x, const QString& ch, int w) {
        while (grid.size() < x + w)
            grid.append(QStringLiteral(" "));
        // A wide character partly overwritten leaves a blank, never half of itself.
        if (grid.at(x).isEmpty() && x > 0)
            grid[x - 1] = QStringLiteral(" ");
        if (x + w < grid.size() && grid.at(x + w).isEmpty())
            grid[x + w] = QStringLiteral(" ");
        grid[x] = ch;
        if (w == 2)
            grid[x + 1] = QString();
    };
    for (const LineCell& c : line.cells) {
        const QString& s = c.text;
        const int w = textwidth::width(s);
        int x = cellStart(c, w);
        int last = -1;
        for (qsizetype i = 0; i < s.size();) {
            int units = 1;
            const char32_t cp = textwidth::codePointAt(s, i, &units);
            const int cw = textwidth::charWidth(cp);
            const QString ch = s.mid(i, units);
            i += units;
            if (cw == 0) {
                if (last >= 0)
                    grid[last] += ch;
                continue;
            }
            // Blanks of a cell never blot out what another cell wrote.
            if (ch != QLatin1String(" ") || (x < grid.size() && grid.at(x) == QLatin1String(" "))) {
                put(x, ch, cw);
                last = x;
            }
            x += cw;
        }
    }
    QString out;
    out.reserve(grid.size());
    for (const QString& sl : grid)
        out += sl;
    while (!out.isEmpty() && out.back() == QLatin1Char(' '))
        out.chop(1);
    return out;
}

QString tabLine(const ReportLine& line)
{
    if (line.kind == ReportLine::Kind::Blank || line.kind == ReportLine::Kind::Rule)
        return {};
    QStringList fields;
    for (const LineCell& c : line.cells) {
        QString s = c.text.trimmed();
        s.replace(QLatin1Char('\t'), QLatin1Char(' '));
        fields.append(s);
        for (int i = 1; i < c.span; ++i)
            fields.append(QString());
    }
    while (!fields.isEmpty() && fields.last().isEmpty())
        fields.removeLast();
    return fields.join(QLatin1Char('\t'));
}

namespace {

// Writes the report into an open output and completes it; false with the reason in error, the
// report's own failure in inner, and readFault set when the calls could not be read.
bool writeInto(ReportDocument& doc, FileType type, OutputFile& file, QString* error, ReportFailure* inner,
               bool* readFault)
{
    Sink sink(*file.device());
    bool ok = false;
    if (type == FileType::TextFormat || type == FileType::TabSeparatedText)
        ok = writePages(doc, type, sink, inner, error, readFault);
    else
        ok = writeData(doc, type, sink, error, readFault);
    if (ok)
        ok = sink.flush();
    if (!ok && error->isEmpty())
        *error = sink.error();
    if (ok && !file.commit(error)) {
        *error = writeFault(errno, *error);
        ok = false;
    }
    if (!ok && error->isEmpty() && file.device())
        *error = file.device()->errorString();
    return ok;
}

} // namespace

bool writeReportFile(ReportDocument& doc, FileType type, const QString& path, ReportFailure* failure)
{
    const QString shown = QDir::toNativeSeparators(path);
    const auto refuse = [&](const QString& why) {
        failure->set(ReportError::OutputUnwritable,
                     QStringLiteral("The report could not be written to \"%1\": %2. Any file already there was left as it was.")
                         .arg(shown, why));
        return false;
    };
    const QFileInfo fi(path);
    if (fi.isDir())
        return refuse(QStringLiteral("that is a folder"));

    // Make the missing folders, remembering the first one made so that a failure can take them
    // away again.
    QString firstMade;
    {
        QStringList missing;
        QString folder = fi.absolutePath();
        while (!QFileInfo(folder).isDir()) {
            if (QFileInfo::exists(folder))
                return refuse(QStringLiteral("\"%1\" is a file, not a folder").arg(QDir::toNativeSeparators(folder)));
            missing.prepend(folder);
            const QString up = QFileInfo(folder).absolutePath();
            if (up == folder)
                break;
            folder = up;
        }
        if (!missing.isEmpty()) {
            if (!QDir().mkpath(fi.absolutePath()))
                return refuse(QStringLiteral("its folder \"%1\" could not be made").arg(QDir::toNativeSeparators(fi.absolutePath())));
            firstMade = missing.first();
        }
    }
    const auto cleanUp = [&]() {
        if (!firstMade.isEmpty())
            QDir(firstMade).removeRecursively();
    };

    // A device or FIFO is written to as it is, a planted link refused (see OutputFile).
    OutputFile file(fi.absoluteFilePath());
    {
        QString why;
        if (!file.open(&why)) {
            cleanUp();
            return refuse(why);
        }
    }
    QString error;
    ReportFailure inner;
    bool readFault = false;
    if (!writeInto(doc, type, file, &error, &inner, &readFault)) {
        file.cancel();
        cleanUp();
        if (doc.wasCancelled()) {
            failure->set(ReportError::Cancelled,
                         QStringLiteral("The report was cancelled, so nothing was written to \"%1\". Any file "
                                        "already there was left as it was.")
                             .arg(shown));
            return false;
        }
        if (inner.failed()) {
            *failure = inner;
            return false;
        }
        if (readFault) {
            failure->set(ReportError::DatabaseUnusable,
                         QStringLiteral("The calls could not be read for the report: %1. Any file already at \"%2\" was left as "
                                        "it was.")
                             .arg(databaseFault(doc.data().databasePath(), error), shown));
            return false;
        }
        return refuse(error);
    }
    return true;
}

bool writeReportStream(ReportDocument& doc, FileType type, int fd, int stopFd, ReportFailure* failure)
{
    // What went out before a failure cannot be taken back; the reader is told it is incomplete.
    const QString cut = QStringLiteral(" What was written to standard output is incomplete.");
    OutputFile file(fd, stopFd);
    QString error;
    if (!file.open(&error)) {
        failure->set(ReportError::OutputUnwritable,
                     QStringLiteral("The report could not be written to standard output: %1.").arg(error));
        return false;
    }
    ReportFailure inner;
    bool readFault = false;
    if (writeInto(doc, type, file, &error, &inner, &readFault))
        return true;
    file.cancel();
    if (doc.wasCancelled()) {
        failure->set(ReportError::Cancelled, QStringLiteral("The report was cancelled.") + cut);
    } else if (inner.failed()) {
        *failure = inner;
        failure->text += cut;
    } else if (readFault) {
        failure->set(ReportError::DatabaseUnusable, QStringLiteral("The calls could not be read for the report: %1.")
                                                            .arg(databaseFault(doc.data().databasePath(), error))
                                                        + cut);
    } else {
        failure->set(ReportError::OutputUnwritable,
                     QStringLiteral("The report could not be written to standard output: %1.").arg(error) + cut);
    }
    return false;
}

} // namespace tallicor::reports
