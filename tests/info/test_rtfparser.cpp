/*
 * Feeds RTF byte strings to rtf::parse and compares the outcome in three ways: the plain text
 * alone, the character formatting as written out by describe, and paragraph properties read field
 * by field. The tables mix well-formed input with input that is cut off, oversized or nested very
 * deeply, for which a usable document must still come back. The last test sends the text from
 * licenseRtf through the same parser and looks for phrases that must be there and markup that must
 * not.
 */
#include "info/License.h"
#include "info/RtfParser.h"
#include "support/TestMain.h"

using namespace tallicor;

namespace {

// Each run as its flags, a colon and its text ("b:bold" or ":plain"); runs joined by '|' and
// paragraphs by a line break, so a table row shows the whole document's formatting at a glance.
QString describe(const rtf::Document& doc)
{
    QStringList paras;
    for (const rtf::Paragraph& p : doc.paragraphs) {
        QStringList runs;
        for (const rtf::Run& r : p.runs) {
            QString flags;
            if (r.format.bold)
                flags += QLatin1Char('b');
            if (r.format.italic)
                flags += QLatin1Char('i');
            if (r.format.underline)
                flags += QLatin1Char('u');
            // 24 half-points, that is 12 points, is the size a run has by default, so it is left
            // out: \fs36 shows as "fs36:big", \fs24 would show no size.
            if (r.format.halfPoints != 24)
                flags += QStringLiteral("fs%1").arg(r.format.halfPoints);
            runs.append(flags + QLatin1Char(':') + r.text);
        }
        paras.append(runs.join(QLatin1Char('|')));
    }
    return paras.join(QLatin1Char('\n'));
}

// Puts depth opening braces before inner and as many closing ones after it, so the groups balance:
// nested(2, "x") gives "{{x}}".
QByteArray nested(int depth, const QByteArray& inner)
{
    return QByteArray(depth, '{') + inner + QByteArray(depth, '}');
}

} // namespace

class TestRtfParser : public QObject
{
    Q_OBJECT
private slots:
    void text_data()
    {
        QTest::addColumn<QByteArray>("rtf");
        QTest::addColumn<QString>("expected");

        // Paragraphs
        QTest::newRow("one paragraph") << QByteArray("{\\rtf1 Hello\\par}") << "Hello";
        QTest::newRow("two paragraphs") << QByteArray("{\\rtf1 One\\par Two\\par}") << "One\nTwo";
        // Text after the last \par makes a paragraph of its own, whereas the closing \par in the
        // row above adds no empty one.
        QTest::newRow("text after the last par") << QByteArray("{\\rtf1 One\\par Two}") << "One\nTwo";
        QTest::newRow("empty paragraph kept") << QByteArray("{\\rtf1 A\\par\\par B}") << "A\n\nB";
        QTest::newRow("backslash before a line end is a par") << QByteArray("{\\rtf1 a\\\nb}") << "a\nb";
        QTest::newRow("raw line ends are not text") << QByteArray("{\\rtf1 a\r\nb\nc}") << "abc";
        // One space ends a control word and is swallowed with it. The second space after \b0 is
        // text, the blank in "bold after".
        QTest::newRow("delimiting space belongs to the word") << QByteArray("{\\rtf1\\b bold\\b0  after}") << "bold after";
        QTest::newRow("unknown words show nothing") << QByteArray("{\\rtf1\\lang1033\\f0\\cf2\\highlight3 X}") << "X";

        // Skipped destinations
        QTest::newRow("font table") << QByteArray("{\\rtf1{\\fonttbl{\\f0\\froman Times New Roman;}{\\f1 Arial;}}Body}") << "Body";
        QTest::newRow("colour table") << QByteArray("{\\rtf1{\\colortbl;\\red0\\green0\\blue255;}Body}") << "Body";
        QTest::newRow("style sheet") << QByteArray("{\\rtf1{\\stylesheet{\\s1 Heading 1;}}Body}") << "Body";
        QTest::newRow("document info") << QByteArray("{\\rtf1{\\info{\\title Secret}{\\author Me}}Body}") << "Body";
        QTest::newRow("picture") << QByteArray("{\\rtf1 a{\\pict\\pngblip 89504e470d0a}b}") << "ab";
        QTest::newRow("unknown starred destination") << QByteArray("{\\rtf1 A{\\*\\shinynewthing hidden {nested} text}B}") << "AB";
        // The instruction is dropped as a starred destination; \fldrslt has no star, so its text
        // stays.
        QTest::newRow("field shows its result only") << QByteArray("{\\rtf1{\\field{\\*\\fldinst HYPERLINK x}{\\fldrslt shown}}}") << "shown";
        // A \par in a skipped group must not split the paragraph around it.
        QTest::newRow("par inside a skipped group") << QByteArray("{\\rtf1 a{\\*\\x b\\par c}d}") << "ad";

        // Escapes
        QTest::newRow("escaped braces and backslash") << QByteArray("{\\rtf1 \\{a\\}\\\\}") << "{a}\\";
        QTest::newRow("code page 1252") << QByteArray("{\\rtf1 caf\\'e9 \\'80 \\'93q\\'94 \\'A9}") << QString::fromUtf8("café € “q” ©");
        QTest::newRow("raw high bytes are 1252 too") << QByteArray("{\\rtf1 \x93hi\x94}") << QString::fromUtf8("“hi”");
        QTest::newRow("unicode with fallback") << QByteArray("{\\rtf1 \\u8364?x}") << QString::fromUtf8("€x");
        // Negative numbers are 16-bit values that wrapped: -10179 + 65536 is 0xD83D and -8704 +
        // 65536 is 0xDE00, together U+1F600. Each \'3f is the one-character fallback and is
        // skipped, and must not come between the two halves.
        QTest::newRow("negative unicode, surrogate pair") << QByteArray("{\\rtf1 \\u-10179\\'3f\\u-8704\\'3f!}") << QString::fromUtf8("😀!");
        QTest::newRow("uc2 skips two") << QByteArray("{\\rtf1\\uc2\\u8364ab c}") << QString::fromUtf8("€ c");
        QTest::newRow("uc0 skips none") << QByteArray("{\\rtf1\\uc0\\u8364 ab}") << QString::fromUtf8("€ab");
        QTest::newRow("hex fallback counts as one") << QByteArray("{\\rtf1\\u233\\'e9x}") << QString::fromUtf8("éx");
        QTest::newRow("uc belongs to its group") << QByteArray("{\\rtf1{\\uc2\\u8364xx}\\u8364?y}") << QString::fromUtf8("€€y");
        // Only one of the three fallback characters comes before the brace. The two still owed are
        // forgotten there, or b and c would be lost.
        QTest::newRow("fallback ends with the group") << QByteArray("{\\rtf1{\\uc3\\u8364a}bc}") << QString::fromUtf8("€bc");
        QTest::newRow("tabs, written and raw") << QByteArray("{\\rtf1 a\\tab b\tc}") << "a\tb\tc";
        QTest::newRow("line break") << QByteArray("{\\rtf1 a\\line b}") << QString::fromUtf8("a\u2028b");
        QTest::newRow("typographic words") << QByteArray("{\\rtf1\\lquote a\\rquote  \\ldblquote b\\rdblquote  \\emdash\\endash\\bullet\\~x}")
                                           << QString::fromUtf8("‘a’ “b” —–•\u00A0x");
        // The three bytes after the delimiting space are both braces and the backslash. They must
        // not touch the nesting, and the b after them is text, not a control word.
        QTest::newRow("binary data is skipped") << QByteArray("{\\rtf1 a\\bin3 {}\\b}") << "ab";

        // Malformed input
        QTest::newRow("empty input") << QByteArray() << "";
        QTest::newRow("not rtf at all") << QByteArray("just text") << "just text";
        QTest::newRow("unclosed groups") << QByteArray("{\\rtf1{\\b bold{\\i more") << "boldmore";
        QTest::newRow("stray closing braces") << QByteArray("}}{\\rtf1 a}") << "a";
        QTest::newRow("text after the document") << QByteArray("{\\rtf1 a}garbage") << "a";
        QTest::newRow("truncated hex, none") << QByteArray("{\\rtf1 a\\'") << "a";
        QTest::newRow("truncated hex, one digit") << QByteArray("{\\rtf1 a\\'e") << "a";
        // The broken escape goes together with its first digit; the g that is no hex digit stays
        // as text.
        QTest::newRow("hex with a bad second digit") << QByteArray("{\\rtf1 a\\'4g}") << "ag";
        QTest::newRow("backslash at the end") << QByteArray("{\\rtf1 a\\") << "a";
        QTest::newRow("control word at the end") << QByteArray("{\\rtf1 a\\b") << "a";
        QTest::newRow("minus without digits") << QByteArray("{\\rtf1\\fi- x}") << "- x";
        // A number out of range becomes the replacement character, and its fallback is still
        // skipped.
        QTest::newRow("huge unicode number") << QByteArray("{\\rtf1 a\\u99999999999999999999?b}") << QString::fromUtf8("a\uFFFDb");
        // The length reaches past the end of the data, so everything left is skipped.
        QTest::newRow("huge binary length") << QByteArray("{\\rtf1 a\\bin99999999999999999 xyz}") << "a";
        // The letters a to p are gone and q is the first one shown, so at most 16 characters are
        // skipped.
        QTest::newRow("huge skip count is capped") << QByteArray("{\\rtf1\\uc99999\\u8364 abcdefghijklmnopqrst}") << QString::fromUtf8("€qrst");
        QTest::newRow("lone surrogate") << QByteArray("{\\rtf1 \\u-10179?x}") << QString::fromUtf8("\uFFFDx");
        QTest::newRow("over-long control word") << QByteArray("{\\rtf1 a\\") + QByteArray(500, 'x') + " b}" << "ab";
        // The length is given because the constructor would otherwise stop at the NUL byte. The
        // literal is split so that the c is not read as one more hex digit of \x1f.
        QTest::newRow("nul and control bytes") << QByteArray("{\\rtf1 a\0b\x01\x1f" "c}", 14) << "abc";
        // 100000 levels must neither exhaust the stack nor lose count: "after" shows only if the
        // closing braces are matched to the opening ones.
        QTest::newRow("nesting far past the cap") << QByteArray("{\\rtf1 ") + nested(100000, "deep") + "after}" << "deepafter";
    }
    void text()
    {
        QFETCH(QByteArray, rtf);
        QFETCH(QString, expected);
        QCOMPARE(rtf::parse(rtf).plainText(), expected);
    }

    void formats_data()
    {
        QTest::addColumn<QByteArray>("rtf");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bold on and off") << QByteArray("{\\rtf1\\b bold\\b0  plain}") << "b:bold|: plain";
        QTest::newRow("b1 is on") << QByteArray("{\\rtf1\\b1 x\\b0 y}") << "b:x|:y";
        QTest::newRow("italic and underline") << QByteArray("{\\rtf1\\i it\\i0\\ul un\\ulnone x}") << "i:it|u:un|:x";
        QTest::newRow("ul0 and other underlines") << QByteArray("{\\rtf1\\uldb a\\ul0 b\\ulw c}") << "u:a|:b|u:c";
        QTest::newRow("plain resets everything") << QByteArray("{\\rtf1\\b\\i\\ul\\fs40 all\\plain none}") << "biufs40:all|:none";
        QTest::newRow("groups restore") << QByteArray("{\\rtf1 a{\\b b{\\i c}d}e}") << ":a|b:b|bi:c|b:d|:e";
        // \fs0 goes back to the default size, so that run shows none.
        QTest::newRow("font sizes") << QByteArray("{\\rtf1\\fs36 big\\fs0 def\\fs7 small}") << "fs36:big|:def|fs7:small";
        QTest::newRow("absurd font size capped") << QByteArray("{\\rtf1\\fs2000000000 x}") << "fs1000:x";
        QTest::newRow("format runs across paragraphs") << QByteArray("{\\rtf1\\b a\\par b\\b0 c}") << "b:a\nb:b|:c";
        // Bold is set inside 300 braces and y comes after they have closed, so it must be plain
        // again even though not every level's state was kept.
        QTest::newRow("state restored past the nesting cap")
            << QByteArray("{\\rtf1 ") + nested(300, "\\b x") + "y}" << "b:x|:y";
        QTest::newRow("unclosed bold group") << QByteArray("{\\rtf1 a{\\b b") << ":a|b:b";
    }
    void formats()
    {
        QFETCH(QByteArray, rtf);
        QFETCH(QString, expected);
        QCOMPARE(describe(rtf::parse(rtf)), expected);
    }

    void paragraphFormats()
    {
        // Properties carry on from one paragraph to the next until \pard resets them. The fourth
        // paragraph, set to the right, therefore still has the indent of 720 given to the third.
        const rtf::Document doc = rtf::parse(
            "{\\rtf1\\qc\\sa120 centred\\par\\pard left\\par\\li720\\fi-360\\sb60 item\\par\\qr right\\par"
            "\\qj\\ri99999999 just\\par{\\pard\\qc inner\\par}after\\par}");
        QCOMPARE(doc.paragraphs.size(), 7);
        QCOMPARE(doc.paragraphs[0].format.alignment, rtf::Alignment::Centre);
        QCOMPARE(doc.paragraphs[0].format.spaceAfter, 120);
        // \pard has wiped both \qc and \sa120, so the format equals a newly made one.
        QCOMPARE(doc.paragraphs[1].format, rtf::ParagraphFormat());
        QCOMPARE(doc.paragraphs[2].format.leftIndent, 720);
        QCOMPARE(doc.paragraphs[2].format.firstLineIndent, -360);
        QCOMPARE(doc.paragraphs[2].format.spaceBefore, 60);
        QCOMPARE(doc.paragraphs[3].format.alignment, rtf::Alignment::Right);
        QCOMPARE(doc.paragraphs[3].format.leftIndent, 720);
        QCOMPARE(doc.paragraphs[4].format.alignment, rtf::Alignment::Justify);
        QCOMPARE(doc.paragraphs[4].format.rightIndent, 31680); // capped
        QCOMPARE(doc.paragraphs[5].text(), QStringLiteral("inner"));
        QCOMPARE(doc.paragraphs[5].format.alignment, rtf::Alignment::Centre);
        // Paragraph properties set inside a group end with it.
        QCOMPARE(doc.paragraphs[6].format.alignment, rtf::Alignment::Justify);
    }

    // The agreement built into the program reads cleanly: no markup leaks into its text.
    void licenceDocument()
    {
        const QByteArray data = licenseRtf();
        QVERIFY(data.startsWith("{\\rtf1"));
        const rtf::Document doc = rtf::parse(data);
        const QString text = doc.plainText();
        QVERIFY2(doc.paragraphs.size() > 20, qPrintable(QString::number(doc.paragraphs.size())));
        for (const char* s : {"END USER LICENSE AGREEMENT", "Grant of licence", "Restrictions", "Your call records",
                              "No warranty", "Limitation of liability", "Termination", "Acceptance", "I Accept",
                              "I DO NOT Accept", "\u00A9 Pellwick Software"}) {
            QVERIFY2(text.contains(QString::fromUtf8(s)), s);
        }
        // The font names would show up if the font table were not skipped, "Heading;" if the style
        // sheet were not, and U+FFFD if a character could not be decoded.
        for (const char* leaked : {"{", "}", "\\", "Times New Roman", "Arial", "Heading;", "\uFFFD"})
            QVERIFY2(!text.contains(QString::fromUtf8(leaked)), leaked);
        // Searched over all runs, since the word may also occur in plain text; one bold run
        // holding it is enough.
        bool anyBold = false;
        for (const rtf::Paragraph& p : doc.paragraphs)
            for (const rtf::Run& r : p.runs)
                anyBold = anyBold || (r.format.bold && r.text.contains(QStringLiteral("Termination")));
        QVERIFY(anyBold);
    }
};

TALLICOR_TEST_MAIN_CORE(TestRtfParser)
#include "test_rtfparser.moc"
