#include "gui/db/InfoCall.h"

#include "gui/common/Twips.h"
#include "gui/db/BoundControls.h"
#include "gui/db/DataControl.h"
#include "db/DataSource.h"
#include "db/Database.h"
#include "db/TariffStore.h"
#include "db/SchemaNames.h"
#include "db/Values.h"
#include "gui/db/WindowSupport.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QShortcut>

namespace tallicor {

namespace {
const QColor kYellow(255, 255, 0);
const QColor kCyan(0, 255, 255);
const int kClientWidth = 9045;
} // namespace

InfoCall::InfoCall(QWidget* parent)
    : QWidget(parent)
{
    dbui::setUpWindow(this, QStringLiteral("InfoCall"), QStringLiteral("Call Information"), kClientWidth, 3540);
    setFont(tableFont(QStringLiteral("Times New Roman"), 8.25));
    setProperty("helpTopic", 10);

    m_outBound = dbui::windowSource(this, QStringLiteral("OutBound"), schema::table::OutBound);
    m_outBound->setCaption(QStringLiteral("Use Arrows to Move Within Records - Last Record for New Entry"));
    m_outBound->setEofAction(DataSource::EofAction::AddNew);
    m_outBound->setMoneyField(schema::field::LocalCall);

    // The title is as wide as its text and centred over the window.
    auto* title = new QLabel(QStringLiteral("Modem Call Information"), this);
    title->setObjectName(QStringLiteral("Label1"));
    title->setFont(tableFont(QStringLiteral("Times New Roman"), 9.75, true));
    title->setAlignment(Qt::AlignCenter);
    title->setFrameStyle(QFrame::Box | QFrame::Plain);
    title->setLineWidth(1);
    setColours(title, kYellow, Qt::black);
    title->resize(title->sizeHint());
    title->move((twips::toPixelsX(kClientWidth) - title->width()) / 2, twips::toPixelsY(120));

    auto* frame2 = new QGroupBox(QStringLiteral("Call Information"), this);
    frame2->setObjectName(QStringLiteral("Frame2"));
    twips::place(frame2, 120, 480, 8805, 1560);

    // Two rows of three: a caption above each box, the check box beside its caption.
    struct Field
    {
        const char* label;
        const char* labelText;
        int labelLeft, labelTop, labelWidth;
        const char* box;
        QLatin1String field;
        int left, top, width;
    };
    const Field fields[] = {
        {"Label2", "Name", 120, 300, 3135, "Text1", schema::field::Name, 120, 540, 3135},
        {"Label5", "Telephone Number", 3480, 300, 2415, "Text2", schema::field::TelephoneNumber, 3480, 540, 2415},
        {"Label6", "Local call cost", 6120, 300, 1455, "Text3", schema::field::LocalCall, 6120, 540, 735},
        {"Label7", "Contact Number", 120, 900, 3135, "Text4", schema::field::ContactNumber, 120, 1140, 3135},
        {"Label8", "Account ID", 3480, 900, 2415, "Text5", schema::field::AccountId, 3480, 1140, 2415},
    };
    int i = 0;
    for (const Field& f : fields) {
        dbui::makeLabel(frame2, QString::fromLatin1(f.label), QString::fromLatin1(f.labelText), f.labelLeft,
                        f.labelTop, f.labelWidth, 255);
        auto* box = new QLineEdit(frame2);
        box->setObjectName(QString::fromLatin1(f.box));
        twips::place(box, f.left, f.top, f.width, 315);
        if (f.field == schema::field::LocalCall)
            bindMoneyText(box, m_outBound, f.field);
        else
            bindText(box, m_outBound, f.field);
        m_text[i++] = box;
    }
    auto* label9 = dbui::makeLabel(frame2, QStringLiteral("Label9"), QStringLiteral("Timed Local Call"), 6120, 1170,
                                   1455, 255);
    label9->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_check1 = new QCheckBox(frame2);
    m_check1->setObjectName(QStringLiteral("Check1"));
    twips::place(m_check1, 7620, 1140, 315, 315);
    // A new contact whose box is left unchecked is stored as not timed, as the box shows it:
    // a null there would be costed per minute.
    m_outBound->setNewRowDefault(schema::field::Timed, int(VbFalse));
    bindCheck(m_check1, m_outBound, schema::field::Timed);

    // Beside the cost, the tariff that replaces it where the contact has one.
    dbui::makeLabel(frame2, QStringLiteral("Label10"), QStringLiteral("Tariff"), 7680, 300, 1005, 255);
    m_tariffName = dbui::makeLabel(frame2, QStringLiteral("TariffName"), QString(), 7680, 540, 1005, 315);
    m_tariffName->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    connect(m_outBound, &DataSource::currentChanged, this, &InfoCall::showTariff);

    auto* frame1 = new QGroupBox(QStringLiteral("Database Controls"), this);
    frame1->setObjectName(QStringLiteral("Frame1"));
    twips::place(frame1, 120, 2100, 8805, 780);
    m_bar = new DataControl(m_outBound, frame1);
    twips::place(m_bar, 120, 300, 6495, 345);
    m_command3 = new QPushButton(QStringLiteral("Delete Record"), frame1);
    m_command3->setObjectName(QStringLiteral("Command3"));
    twips::place(m_command3, 6780, 270, 1875, 405);
    connect(m_command3, &QPushButton::clicked, this, &InfoCall::deleteRecord);

    auto* label4 = dbui::makeLabel(this, QStringLiteral("Label4"), QStringLiteral("Tallicor"), 240, 2985, 1815, 480);
    QFont signature = tableFont(QStringLiteral("Times New Roman"), 18, true);
    signature.setItalic(true);
    label4->setFont(signature);
    dbui::setTextColour(label4, kCyan);

    m_command1 = new QPushButton(QStringLiteral("Close Form"), this);
    m_command1->setObjectName(QStringLiteral("Command1"));
    twips::place(m_command1, (kClientWidth - 1455) / 2, 3015, 1455, 405);
    connect(m_command1, &QPushButton::clicked, this, &InfoCall::closeForm);

    auto* label3 = dbui::makeLabel(this, QStringLiteral("Label3"), QStringLiteral("Pellwick Software"), 5640, 2985,
                                   3285, 480);
    label3->setFont(signature);
    dbui::setTextColour(label3, kYellow);

    setTabOrder(m_text[0], m_text[1]);
    setTabOrder(m_text[1], m_text[2]);
    setTabOrder(m_text[2], m_text[3]);
    setTabOrder(m_text[3], m_text[4]);
    setTabOrder(m_text[4], m_check1);
    setTabOrder(m_check1, m_command1);
    setTabOrder(m_command1, m_command3);
    // The record arrows follow the buttons, so the order the layout gives stays as it was.
    setTabOrder(m_command3, m_bar->firstButton());
    setTabOrder(m_bar->firstButton(), m_bar->previousButton());
    setTabOrder(m_bar->previousButton(), m_bar->nextButton());
    setTabOrder(m_bar->nextButton(), m_bar->lastButton());
    m_text[0]->setFocus();

    // Enter in a box goes on to the next one, as a form is filled in; Escape is "Close Form",
    // which stores what was typed and puts the window away.
    for (QLineEdit* box : m_text)
        connect(box, &QLineEdit::returnPressed, this, [this] { focusNextChild(); });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, m_command1, &QPushButton::click);

    m_outBound->open();
    showTariff();
}

void InfoCall::showTariff()
{
    const QString contact = m_outBound->hasCurrentRow() ? m_outBound->field(schema::field::Name).toString() : QString();
    QString shown;
    if (!contact.isEmpty()) {
        const QString path = m_outBound->filePath();
        QString error;
        QSqlDatabase db = Database::acquire(path, &error);
        tariffs::ContactPlan plan;
        if (!db.isValid() || !tariffs::planForContact(db, contact, &plan, &error))
            shown = QStringLiteral("(unreadable)");
        else
            shown = plan.plan ? plan.plan->tariff().name : QStringLiteral("none"); // none: its own charge, as why tells
        m_tariffName->setToolTip(plan.plan ? QString() : plan.why.isEmpty() ? error : plan.why);
        if (db.isValid()) {
            db = QSqlDatabase();
            Database::release(path);
        }
    }
    m_tariffName->setText(shown);
}

void InfoCall::deleteRecord()
{
    // Only a stored row can be deleted: on an empty table, or on a new row still being typed,
    // the button does nothing (and keeps what was typed).
    if (!m_outBound->hasCurrentRow())
        return;
    // Deleting stands the source on the first row; a table left empty shows an empty form.
    m_outBound->deleteCurrent();
}

void InfoCall::closeForm()
{
    // The refresh stores a pending edit first; should that fail, the window stays with it.
    if (m_outBound->isOpen() && !m_outBound->refresh())
        return;
    hide();
}

void InfoCall::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    update();
}

void InfoCall::closeEvent(QCloseEvent* event)
{
    if (m_outBound->isDirty() && !m_outBound->update()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

} // namespace tallicor
