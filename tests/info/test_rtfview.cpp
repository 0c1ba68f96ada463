/*
 * Checks the way from parsed RTF to what Qt shows. One test fills a QTextDocument through
 * fillTextDocument and reads its blocks and character formats back; the others give bytes to
 * RtfView::setRtf and look at the resulting text, the cursor and how the view takes keys.
 */
#include "info/License.h"
#include "gui/info/RtfView.h"
#include "support/TestMain.h"

#include <QTextBlock>
#include <QTextDocument>

using namespace tallicor;

namespace {

// The character format of the text at a position within a document's plain text.
QTextCharFormat formatAt(QTextDocument& doc, const QString& needle)
{
    // A text that is not found gives a null cursor, answered with a default format.
    const QTextCursor found = doc.find(needle);
    if (found.isNull())
        return QTextCharFormat();
    QTextCursor c(&doc);
    c.setPosition(found.selectionStart() + 1); // the format of the character before the cursor
    return c.charFormat();
}

} // namespace

class TestRtfView : public QObject
{
    Q_OBJECT
private slots:
    void laysOutFormats()
    {
        QTextDocument doc;
        const QByteArray rtf = "{\\rtf1{\\fonttbl{\\f0 Arial;}}\\qc\\fs32\\b Title\\b0\\par"
                               "\\pard\\li720\\fi-360 1.\\tab {\\i slanted} and {\\ul lined}\\line next\\par}";
        fillTextDocument(&doc, rtf::parse(rtf), QFont(QStringLiteral("Serif")));

        QCOMPARE(doc.blockCount(), 2);
        const QTextBlock title = doc.firstBlock();
        QCOMPARE(title.text(), QStringLiteral("Title"));
        QCOMPARE(title.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        const QTextBlock item = title.next();
        // \line breaks the line inside the paragraph as U+2028, which is why there are two blocks
        // and not three.
        QCOMPARE(item.text(), QString::fromUtf8("1.\tslanted and lined\u2028next"));
        QVERIFY(item.blockFormat().leftMargin() > 0);
        QVERIFY(item.blockFormat().textIndent() < 0);

        const QTextCharFormat t = formatAt(doc, QStringLiteral("Title"));
        QCOMPARE(t.fontWeight(), int(QFont::Bold));
        // \fs32 counts half-points, so 16 points. \pard resets only paragraph properties, hence
        // the same size is expected for "next" further down.
        QCOMPARE(t.fontPointSize(), 16.0);
        QCOMPARE(formatAt(doc, QStringLiteral("slanted")).fontItalic(), true);
        QCOMPARE(formatAt(doc, QStringLiteral("slanted")).fontUnderline(), false);
        QCOMPARE(formatAt(doc, QStringLiteral("lined")).fontUnderline(), true);
        QCOMPARE(formatAt(doc, QStringLiteral("lined")).fontWeight(), int(QFont::Normal));
        QCOMPARE(formatAt(doc, QStringLiteral("next")).fontPointSize(), 16.0);
    }

    // Whatever the input, the view shows something and the program goes on.
    void malformedInputStillShows()
    {
        RtfView view;
        // Neither the broken \' escape nor the 5000 unclosed groups may leave anything in the
        // text; the x behind them must still show.
        view.setRtf(QByteArray("{\\rtf1{\\b half a \\'") + QByteArray(5000, '{') + "x");
        QCOMPARE(view.toPlainText(), QStringLiteral("half a x"));
        view.setRtf(QByteArray());
        QCOMPARE(view.toPlainText(), QString());
    }

    void showsTheLicenceReadOnly()
    {
        RtfView view;
        view.setFileName(QString::fromLatin1(kLicenseFileName));
        view.setRtf(licenseRtf());
        QCOMPARE(view.fileName(), QStringLiteral("License.RTF"));
        QVERIFY(view.isReadOnly());
        QVERIFY(view.focusPolicy() & Qt::TabFocus);
        QVERIFY(view.toPlainText().startsWith(QStringLiteral("TALLICOR\nEND USER LICENSE AGREEMENT")));
        // The cursor stands at the start after loading, not at the end of the inserted text.
        QCOMPARE(view.textCursor().position(), 0);

        // Typing does not change the document.
        view.show();
        // The keys are sent once the window is on screen, so that unchanged text is the view's
        // doing and not that of a window not yet shown.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QString before = view.toPlainText();
        QTest::keyClicks(&view, QStringLiteral("xyz"));
        QCOMPARE(view.toPlainText(), before);
    }
};

TALLICOR_TEST_MAIN(TestRtfView)
#include "test_rtfview.moc"
