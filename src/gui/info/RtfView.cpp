/*
 * Turns parsed RTF into the blocks and character formats of a QTextDocument and shows it in a
 * read-only text widget. setRtf() parses the bytes and passes the result to fillTextDocument(),
 * which makes one block per paragraph and inserts its runs. The font family is taken from the
 * widget at that moment, so setFont() has to come before setRtf().
 */
#include "gui/info/RtfView.h"

#include "gui/common/Twips.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace tallicor {

namespace {

QTextBlockFormat blockFormat(const rtf::ParagraphFormat& p)
{
    QTextBlockFormat f;
    switch (p.alignment) {
    case rtf::Alignment::Left:
        f.setAlignment(Qt::AlignLeft);
        break;
    case rtf::Alignment::Centre:
        f.setAlignment(Qt::AlignHCenter);
        break;
    case rtf::Alignment::Right:
        f.setAlignment(Qt::AlignRight);
        break;
    case rtf::Alignment::Justify:
        f.setAlignment(Qt::AlignJustify);
        break;
    }
    // A negative first-line indent hangs the first line out into the left indent, as RTF's
    // numbered clauses do.
    f.setLeftMargin(twips::toPixelsX(std::max(0, p.leftIndent)));
    f.setRightMargin(twips::toPixelsX(std::max(0, p.rightIndent)));
    // Left unclamped, unlike the margins: a left indent of 720 twips with a first-line indent of
    // -360 starts the first line at 360 and the others at 720.
    f.setTextIndent(twips::toPixelsX(p.firstLineIndent));
    f.setTopMargin(twips::toPixelsY(std::max(0, p.spaceBefore)));
    f.setBottomMargin(twips::toPixelsY(std::max(0, p.spaceAfter)));
    return f;
}

QTextCharFormat charFormat(const rtf::CharFormat& c, const QFont& baseFont)
{
    QTextCharFormat f;
    f.setFontFamilies({baseFont.family()});
    // Sizes come in half points, so 21 means 10.5 points; an integer division would lose the half.
    f.setFontPointSize(c.halfPoints / 2.0);
    f.setFontWeight(c.bold ? QFont::Bold : QFont::Normal);
    f.setFontItalic(c.italic);
    f.setFontUnderline(c.underline);
    return f;
}

} // namespace

void fillTextDocument(QTextDocument* target, const rtf::Document& source, const QFont& baseFont)
{
    // A cleared document still holds one empty block. The first paragraph formats that block,
    // because inserting one would leave a blank line at the top.
    target->clear();
    QTextCursor cursor(target);
    // Groups the insertions into one edit, so the document is not laid out again after each run.
    cursor.beginEditBlock();
    bool first = true;
    for (const rtf::Paragraph& para : source.paragraphs) {
        const QTextBlockFormat bf = blockFormat(para.format);
        if (first) {
            cursor.setBlockFormat(bf);
            first = false;
        } else {
            cursor.insertBlock(bf);
        }
        for (const rtf::Run& run : para.runs)
            cursor.insertText(run.text, charFormat(run.format, baseFont));
    }
    cursor.endEditBlock();
}

RtfView::RtfView(QWidget* parent)
    : QTextEdit(parent)
{
    setReadOnly(true);
    // setReadOnly() picks interaction flags of its own, so these must be set after it to hold.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptRichText(false);
}

void RtfView::setRtf(const QByteArray& rtf)
{
    fillTextDocument(document(), rtf::parse(rtf), font());
    // Puts the caret at the top, so that the view begins with the first paragraph.
    moveCursor(QTextCursor::Start);
}

} // namespace tallicor
