#include "reports/TextWidth.h"

#include <QChar>

namespace tallicor::reports::textwidth {

namespace {

constexpr QChar kCutMark(0x2026);

// The wide and full-width ranges of East Asian scripts and of pictographs.
bool isWide(char32_t c)
{
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF)
        || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF)
        || (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F)
        || (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F)
        || (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
}

// The code point at i, and how many UTF-16 units it takes.
} // namespace

char32_t codePointAt(QStringView s, qsizetype i, int* units)
{
    const QChar c = s.at(i);
    if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
        *units = 2;
        return QChar::surrogateToUcs4(c, s.at(i + 1));
    }
    *units = 1;
    return c.unicode();
}

int charWidth(char32_t c)
{
    const QChar::Category cat = QChar::category(c);
    if (cat == QChar::Mark_NonSpacing || cat == QChar::Mark_Enclosing || cat == QChar::Other_Format || c == 0x200B)
        return 0;
    return isWide(c) ? 2 : 1;
}

bool isOneColumnEach(QStringView s)
{
    // Below the combining marks every character is one column wide.
    for (QChar c : s) {
        if (c.unicode() >= 0x0300)
            return false;
    }
    return true;
}

int width(QStringView s)
{
    if (isOneColumnEach(s))
        return int(s.size());
    int w = 0;
    for (qsizetype i = 0; i < s.size();) {
        int units = 1;
        w += charWidth(codePointAt(s, i, &units));
        i += units;
    }
    return w;
}

QString cut(const QString& s, int maxWidth)
{
    if (maxWidth <= 0)
        return {};
    if (width(s) <= maxWidth)
        return s;
    if (isOneColumnEach(s))
        return s.left(maxWidth - 1) + kCutMark;
    // Whole characters up to one column short of the width, then the mark.
    int w = 0;
    qsizetype end = 0;
    for (qsizetype i = 0; i < s.size();) {
        int units = 1;
        const int cw = charWidth(codePointAt(s, i, &units));
        if (w + cw > maxWidth - 1)
            break;
        w += cw;
        i += units;
        end = i;
    }
    return s.left(end) + kCutMark;
}

} // namespace tallicor::reports::textwidth
