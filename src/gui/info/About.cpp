#include "gui/info/About.h"

#include "gui/common/MessageBox.h"
#include "gui/common/Twips.h"
#include "gui/db/BoundControls.h"
#include "db/DataSource.h"
#include "db/SchemaNames.h"

#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace tallicor {

namespace {

const QColor kYellow(255, 255, 0);
const QColor kCyan(0, 255, 255);

QLabel* bannerLabel(const QString& name, const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    // Centred both ways: a tall font in a short banner loses its edges evenly, not its feet.
    l->setAlignment(Qt::AlignCenter);
    l->setFrameStyle(QFrame::Box | QFrame::Plain);
    l->setLineWidth(1);
    return l;
}

// Disabled controls keep their text readable: the owner's name and the address are what the
// box is for, and Qt would grey them out.
void keepTextColourWhenDisabled(QWidget* w)
{
    QPalette p = w->palette();
    p.setColor(QPalette::Disabled, QPalette::Text, p.color(QPalette::Active, QPalette::Text));
    p.setColor(QPalette::Disabled, QPalette::WindowText, p.color(QPalette::Active, QPalette::WindowText));
    w->setPalette(p);
}

} // namespace

About::About(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("About"));
    setWindowTitle(QStringLiteral("About Tallicor"));
    setAttribute(Qt::WA_DeleteOnClose);
    setProperty("helpTopic", 70);
    twips::setClientSize(this, 5025, 3210);

    m_label5 = bannerLabel(QStringLiteral("Label5"), QStringLiteral("Pellwick Software"), this);
    m_label5->setFont(tableFont(QStringLiteral("Times New Roman"), 14.25, true));
    setColours(m_label5, kYellow);
    twips::place(m_label5, 1320, 120, 2415, 375);

    m_label1 = bannerLabel(QStringLiteral("Label1"), QStringLiteral("Tallicor 1.02"), this);
    m_label1->setFont(tableFont(QStringLiteral("Times New Roman"), 15.75, true));
    {
        // Cyan text on the window's own background. A plain frame is drawn in the text colour,
        // so the border line is drawn black on its own, like the yellow banner's.
        QPalette p = m_label1->palette();
        p.setColor(QPalette::WindowText, kCyan);
        m_label1->setPalette(p);
        m_label1->setStyleSheet(QStringLiteral("QLabel#Label1 { border: 1px solid black; }"));
    }
    twips::place(m_label1, 720, 600, 3615, 495);

    m_frame1 = new QGroupBox(QStringLiteral("Details"), this);
    m_frame1->setObjectName(QStringLiteral("Frame1"));
    twips::place(m_frame1, 120, 1200, 4695, 1455);

    m_label2 = new QLabel(QStringLiteral("Registered to:   "), m_frame1);
    m_label2->setObjectName(QStringLiteral("Label2"));
    twips::place(m_label2, 720, 240, 1215, 255);

    m_dbList1 = new DataList(m_frame1);
    m_dbList1->setObjectName(QStringLiteral("DBList1"));
    m_dbList1->setFont(tableFont(QStringLiteral("MS Sans Serif"), 8.25));
    m_dbList1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_dbList1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_dbList1->setSelectionMode(QAbstractItemView::NoSelection);
    setColours(m_dbList1, kCyan);
    keepTextColourWhenDisabled(m_dbList1);
    m_dbList1->setEnabled(false);
    twips::place(m_dbList1, 2280, 240, 2055, 255);

    m_label4 = new QLabel(QStringLiteral("Contact Pellwick Software:"), m_frame1);
    m_label4->setObjectName(QStringLiteral("Label4"));
    twips::place(m_label4, 240, 600, 1935, 375);

    m_text2 = new QLineEdit(QStringLiteral(TALLICOR_MAKER_EMAIL), m_frame1);
    m_text2->setObjectName(QStringLiteral("Text2"));
    m_text2->setReadOnly(true);
    setColours(m_text2, kCyan);
    keepTextColourWhenDisabled(m_text2);
    m_text2->setEnabled(false);
    m_text2->setCursorPosition(0);
    twips::place(m_text2, 2280, 600, 2055, 285);

    m_close = new QPushButton(QStringLiteral("Close"), this);
    m_close->setObjectName(QStringLiteral("Close"));
    twips::place(m_close, 1920, 2760, 1095, 375);
    connect(m_close, &QPushButton::clicked, this, &QWidget::hide);
    // The only control that can take the focus, so it has it whenever the box is active.
    m_close->setFocus();

    m_data1 = makeSource(this, QStringLiteral("Data1"), schema::table::System, SourceAccess::ReadOnly);
    m_data1->setCaption(QStringLiteral("Data1"));
    m_dbList1->setRowSource(m_data1, schema::field::RegisteredName);

    load();
}

void About::load()
{
    // The name is read once, here: the box shows the name as stored when it was loaded.
    if (!m_data1->open()) {
        MessageBox::show(this, QStringLiteral("About Tallicor"),
                         QStringLiteral("The owner's name could not be read from the call database, so it is "
                                        "left blank here.\n\n%1")
                             .arg(m_data1->lastError()));
        return;
    }
    m_dbList1->reload();
    if (m_dbList1->count() > 0)
        m_dbList1->setCurrentRow(0);
}

} // namespace tallicor
