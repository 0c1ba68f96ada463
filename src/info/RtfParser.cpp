#include "info/RtfParser.h"

#include <QStringList>
#include <algorithm>
#include <array>
#include <cstring>

namespace tallicor::rtf {

QString Paragraph::text() const
{
    QString out;
    for (const Run& r : runs)
        out += r.text;
    return out;
}

QString Document::plainText() const
{
    QStringList lines;
    lines.reserve(paragraphs.size());
    for (const Paragraph& p : paragraphs)
        lines.append(p.text());
    return lines.join(QLatin1Char('\n'));
}

namespace {

// Code page 1252 from 0x80 to 0x9F; the rest of the page is Latin-1. The five holes of the page
// read as the replacement character.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

QChar fromCp1252(unsigned char b)
{
    if (b >= 0x80 && b <= 0x9F)
        return QChar(kCp1252High[b - 0x80]);
    return QChar(char16_t(b));
}

// Destinations whose text is not part of the document's body.
bool isSkippedDestination(const char* word)
{
    static constexpr const char* kSkipped[] = {
        "fonttbl", "colortbl", "stylesheet", "info", "pict", "object", "header", "headerl",
        "headerr", "headerf", "footer", "footerl", "footerr", "footerf", "footnote", "listtable",
        "listoverridetable", "rsidtbl", "generator", "xmlnstbl", "filetbl", "revtbl", "pgdsctbl",
        "themedata", "colorschememapping", "datastore", "latentstyles", "fldinst", "nonshppict",
        "private", "xe", "tc", "txe", "atnid", "atnauthor", "annotation", "bkmkstart", "bkmkend",
        "pn", "template", "docvar", "objdata", "blipuid", "mmathPr",
    };
    for (const char* s : kSkipped) {
        if (std::strcmp(word, s) == 0)
            return true;
    }
    return false;
}

struct GroupState
{
    CharFormat chr;
    ParagraphFormat para;
    bool skip = false; // inside a destination whose text is not shown
    int uc = 1;        // fallback characters that follow each \uN
};

// Parameters are read with saturation: a number with a hundred digits is just a big number.
constexpr long long kParamLimit = 2147483647LL;

int clampTwips(long long v)
{
    return int(std::clamp<long long>(v, -31680, 31680)); // 22 inches either way
}

class Parser
{
public:
    explicit Parser(const QByteArray& data)
        : m_p(data.constData())
        , m_end(data.constData() + data.size())
    {
    }

    Document run()
    {
        // A document is one group; what follows the group that closes it is not read.
        const char* q = m_p;
        while (q < m_end && (*q == ' ' || *q == '\r' || *q == '\n' || *q == '\t'))
            ++q;
        m_rootIsGroup = q < m_end && *q == '{';

        while (m_p < m_end && !m_done) {
            const unsigned char c = static_cast<unsigned char>(*m_p++);
            switch (c) {
            case '{':
                openGroup();
                break;
            case '}':
                closeGroup();
                break;
            case '\\':
                escape();
                break;
            case '\r':
            case '\n':
            case 0:
                break;
            case '\t':
                character(QChar(u'\t'));
                break;
            default:
                if (c < 0x20)
                    break;
                character(fromCp1252(c));
                break;
            }
        }
        endParagraph(/*final=*/true);
        sanitiseSurrogates();
        return std::move(m_doc);
    }

private:
    int depth() const { return int(m_stack.size()) + m_overflow; }

    void openGroup()
    {
        m_pendingSkip = 0;
        if (m_stack.size() >= kMaxGroupDepth) {
            ++m_overflow;
            return;
        }
        m_stack.push_back(m_cur);
    }

    void closeGroup()
    {
        m_pendingSkip = 0;
        if (m_overflow > 0) {
            --m_overflow;
        } else if (!m_stack.isEmpty()) {
            m_cur = m_stack.takeLast();
        } else {
            return; // a stray closing brace: nothing to close
        }
        if (m_rootIsGroup && depth() == 0)
            m_done = true;
    }

    // Consumes one fallback character of a \uN, if any is pending. True when the caller's
    // character was that fallback and is dropped.
    bool consumeFallback()
    {
        if (m_pendingSkip > 0) {
            --m_pendingSkip;
            return true;
        }
        return false;
    }

    void character(QChar ch)
    {
        if (consumeFallback())
            return;
        put(ch);
    }

    void put(QChar ch)
    {
        if (m_cur.skip)
            return;
        QVector<Run>& runs = m_para.runs;
        if (runs.isEmpty() || !(runs.back().format == m_cur.chr))
            runs.push_back(Run{QString(), m_cur.chr});
        runs.back().text.append(ch);
    }

    void endParagraph(bool final = false)
    {
        if (m_cur.skip && !final)
            return;
        // Text after the last \par is a paragraph only when there is some.
        if (final && m_para.runs.isEmpty())
            return;
        m_para.format = m_cur.para;
        m_doc.paragraphs.push_back(std::move(m_para));
        m_para = Paragraph();
    }

    void escape()
    {
        if (m_p >= m_end)
            return; // a backslash at the very end
        const char c = *m_p;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            controlWord();
            return;
        }
        ++m_p;
        switch (c) {
        case '\'': {
            int value = 0;
            int digits = 0;
            while (digits < 2 && m_p < m_end) {
                const int h = hexValue(*m_p);
                if (h < 0)
                    break;
                value = value * 16 + h;
                ++m_p;
                ++digits;
            }
            if (digits == 0)
                return; // "\'" with no hex digits: nothing to show
            if (consumeFallback())
                return;
            if (value == 0x09)
                put(QChar(u'\t'));
            else if (value >= 0x20)
                put(fromCp1252(static_cast<unsigned char>(value)));
            return;
        }
        case '\\':
        case '{':
        case '}':
            character(QChar(char16_t(c)));
            return;
        case '~':
            character(QChar(u'\u00A0'));
            return;
        case '_':
            character(QChar(u'\u2011'));
            return;
        case '*':
            // {\*\dest ...}: a destination a reader may ignore; we show none of them.
            m_cur.skip = true;
            return;
        case '\r':
        case '\n':
            // A backslash before a line end is the same as \par.
            if (!consumeFallback())
                endParagraph();
            return;
        default:
            // \- (optional hyphen), \| and \: (index entries) and unknown symbols show nothing.
            consumeFallback();
            return;
        }
    }

    static int hexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    void controlWord()
    {
        // RTF keeps control words to 32 letters; longer ones are read whole but cannot match.
        char word[33];
        int len = 0;
        while (m_p < m_end && ((*m_p >= 'a' && *m_p <= 'z') || (*m_p >= 'A' && *m_p <= 'Z'))) {
            if (len < 32)
                word[len] = *m_p;
            ++len;
            ++m_p;
        }
        const bool tooLong = len > 32;
        word[std::min(len, 32)] = '\0';

        bool hasParam = false;
        bool negative = false;
        long long param = 0;
        if (m_p < m_end && *m_p == '-' && m_p + 1 < m_end && m_p[1] >= '0' && m_p[1] <= '9') {
            negative = true;
            ++m_p;
        }
        while (m_p < m_end && *m_p >= '0' && *m_p <= '9') {
            hasParam = true;
            param = std::min(param * 10 + (*m_p - '0'), kParamLimit);
            ++m_p;
        }
        if (negative)
            param = -param;
        if (m_p < m_end && *m_p == ' ')
            ++m_p; // the space that ends a control word belongs to it

        if (tooLong) {
            consumeFallback();
            return;
        }
        apply(word, hasParam, param);
    }

    void apply(const char* w, bool hasParam, long long param)
    {
        auto is = [w](const char* s) { return std::strcmp(w, s) == 0; };

        // Binary data is never text, whatever else is pending.
        if (is("bin")) {
            const long long n = hasParam ? std::clamp<long long>(param, 0, m_end - m_p) : 0;
            m_p += n;
            consumeFallback();
            return;
        }
        if (is("u")) {
            // A \u while the fallback of the one before is still pending is not a fallback:
            // writers that set \uc1 but give no fallback after a surrogate pair do this.
            m_pendingSkip = 0;
            long long code = param;
            if (code < 0)
                code += 65536;
            put(code >= 0 && code <= 0xFFFF && code != 0 ? QChar(char16_t(code)) : QChar(u'\uFFFD'));
            m_pendingSkip = m_cur.uc;
            return;
        }
        if (consumeFallback())
            return;

        const bool on = !hasParam || param != 0;
        if (is("par") || is("sect") || is("page") || is("row")) {
            endParagraph();
        } else if (is("line")) {
            put(QChar(u'\u2028'));
        } else if (is("tab") || is("cell")) {
            put(QChar(u'\t'));
        } else if (is("emdash")) {
            put(QChar(u'\u2014'));
        } else if (is("endash")) {
            put(QChar(u'\u2013'));
        } else if (is("bullet")) {
            put(QChar(u'\u2022'));
        } else if (is("lquote")) {
            put(QChar(u'\u2018'));
        } else if (is("rquote")) {
            put(QChar(u'\u2019'));
        } else if (is("ldblquote")) {
            put(QChar(u'\u201C'));
        } else if (is("rdblquote")) {
            put(QChar(u'\u201D'));
        } else if (is("emspace")) {
            put(QChar(u'\u2003'));
        } else if (is("enspace")) {
            put(QChar(u'\u2002'));
        } else if (is("b")) {
            m_cur.chr.bold = on;
        } else if (is("i")) {
            m_cur.chr.italic = on;
        } else if (is("ul") || is("uld") || is("uldb") || is("ulw") || is("ulth") || is("uldash")
                   || is("ulwave") || is("uldashd") || is("uldashdd")) {
            m_cur.chr.underline = on;
        } else if (is("ulnone")) {
            m_cur.chr.underline = false;
        } else if (is("plain")) {
            m_cur.chr = CharFormat();
        } else if (is("fs")) {
            // A size of zero or none means the default; sizes past 500 pt are not fonts.
            m_cur.chr.halfPoints = (hasParam && param > 0) ? int(std::min<long long>(param, 1000)) : 24;
        } else if (is("pard")) {
            m_cur.para = ParagraphFormat();
        } else if (is("ql")) {
            m_cur.para.alignment = Alignment::Left;
        } else if (is("qc")) {
            m_cur.para.alignment = Alignment::Centre;
        } else if (is("qr")) {
            m_cur.para.alignment = Alignment::Right;
        } else if (is("qj")) {
            m_cur.para.alignment = Alignment::Justify;
        } else if (is("li")) {
            m_cur.para.leftIndent = clampTwips(param);
        } else if (is("ri")) {
            m_cur.para.rightIndent = clampTwips(param);
        } else if (is("fi")) {
            m_cur.para.firstLineIndent = clampTwips(param);
        } else if (is("sb")) {
            m_cur.para.spaceBefore = clampTwips(param);
        } else if (is("sa")) {
            m_cur.para.spaceAfter = clampTwips(param);
        } else if (is("uc")) {
            // Real writers use 0 to 2; a huge count would only swallow the text that follows.
            m_cur.uc = hasParam ? int(std::clamp<long long>(param, 0, 16)) : 1;
        } else if (isSkippedDestination(w)) {
            m_cur.skip = true;
        }
        // Every other word (fonts, colours, languages, page setup...) changes nothing shown.
    }

    // A lone half of a surrogate pair is no character; show it as the replacement character.
    void sanitiseSurrogates()
    {
        for (Paragraph& para : m_doc.paragraphs) {
            for (Run& run : para.runs) {
                QChar* s = run.text.data();
                const qsizetype n = run.text.size();
                for (qsizetype i = 0; i < n; ++i) {
                    if (s[i].isHighSurrogate() && i + 1 < n && s[i + 1].isLowSurrogate()) {
                        ++i;
                    } else if (s[i].isSurrogate()) {
                        s[i] = QChar(u'\uFFFD');
                    }
                }
            }
        }
    }

    const char* m_p;
    const char* m_end;
    bool m_rootIsGroup = false;
    bool m_done = false;

    QVector<GroupState> m_stack;
    int m_overflow = 0;
    GroupState m_cur;
    int m_pendingSkip = 0;

    Document m_doc;
    Paragraph m_para;
};

} // namespace

Document parse(const QByteArray& rtf)
{
    return Parser(rtf).run();
}

} // namespace tallicor::rtf
