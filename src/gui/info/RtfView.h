#pragma once

#include "info/RtfParser.h"

#include <QTextEdit>

class QTextDocument;

namespace tallicor {

// Lays a parsed RTF document out in a text document, in the given base font's family with
// the document's own sizes, weights, slants, underlines, alignment and indents.
void fillTextDocument(QTextDocument* target, const rtf::Document& source, const QFont& baseFont);

// A read-only box that shows an RTF document. The user can scroll, select and copy, but not
// change the text; the box records the name of the document it shows.
class RtfView : public QTextEdit
{
    Q_OBJECT
public:
    explicit RtfView(QWidget* parent = nullptr);

    void setRtf(const QByteArray& rtf);
    void setFileName(const QString& name) { m_fileName = name; }
    QString fileName() const { return m_fileName; }

private:
    QString m_fileName;
};

} // namespace tallicor
