#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// A reader for the part of RTF that the licence agreement and similar documents use: groups,
// paragraphs, bold, italic, underline, font sizes, paragraph alignment and indents, tabs and
// line breaks, \'hh (code page 1252) and \uN escapes. Font, colour and style tables, document
// information, pictures and every destination it does not know are skipped.
//
// It reads any bytes without failing: unbalanced braces, truncated escapes, huge numbers and
// deep nesting all give a best-effort document, never an error.
namespace tallicor::rtf {

struct CharFormat
{
    bool bold = false;
    bool italic = false;
    bool underline = false;
    int halfPoints = 24; // \fsN counts half points; RTF's default is 12 pt

    friend bool operator==(const CharFormat&, const CharFormat&) = default;
};

enum class Alignment { Left, Centre, Right, Justify };

// Indents and spacing in twips, as RTF gives them.
struct ParagraphFormat
{
    Alignment alignment = Alignment::Left;
    int leftIndent = 0;
    int rightIndent = 0;
    int firstLineIndent = 0;
    int spaceBefore = 0;
    int spaceAfter = 0;

    friend bool operator==(const ParagraphFormat&, const ParagraphFormat&) = default;
};

// Text of one format. A tab is '\t'; a line break inside a paragraph is U+2028.
struct Run
{
    QString text;
    CharFormat format;
};

struct Paragraph
{
    ParagraphFormat format;
    QVector<Run> runs;

    QString text() const;
};

struct Document
{
    QVector<Paragraph> paragraphs;

    // Every paragraph's text, joined by '\n'.
    QString plainText() const;
};

// Nesting deeper than this is read as if it were flat at this depth: no real document comes
// near it, and it keeps hostile input from growing the group stack without bound.
inline constexpr int kMaxGroupDepth = 200;

Document parse(const QByteArray& rtf);

} // namespace tallicor::rtf
