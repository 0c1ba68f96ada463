/*
 * Lets the user edit the call types one row at a time through a single data source, which the text
 * box, the arrow bar and the delete button all share. Typed text waits in the source's row buffer
 * until the source leaves the row or the window is put away. Both ways out store it first, and a
 * failed store keeps the window open.
 */
#include "gui/db/TypeSetup.h"

#include "gui/common/Twips.h"
#include "gui/db/BoundControls.h"
#include "gui/db/DataControl.h"
#include "db/DataSource.h"
#include "db/SchemaNames.h"
#include "gui/db/WindowSupport.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

namespace tallicor {

TypeSetup::TypeSetup(QWidget* parent)
    : QWidget(parent)
{
    dbui::setUpWindow(this, QStringLiteral("TypeSetup"), QStringLiteral("Type of Call"), 3735, 3000);

    m_typeCall = dbui::windowSource(this, QStringLiteral("TypeCall"), schema::table::TypeOfCall);
    m_typeCall->setCaption(QStringLiteral("Use Arrows to Select Record"));
    // Moving on from the last row starts a new one; with no add button here, this is how a type is
    // added.
    m_typeCall->setEofAction(DataSource::EofAction::AddNew);

    auto* title = dbui::makeLabel(this, QStringLiteral("Label1"), QStringLiteral("Call Type"), 120, 120, 3495, 420);
    title->setFont(tableFont(QStringLiteral("Times New Roman"), 12, true));
    title->setAlignment(Qt::AlignCenter);
    title->setFrameStyle(QFrame::Box | QFrame::Plain);
    title->setLineWidth(1);
    setColours(title, QColor(255, 255, 0), Qt::black);

    m_text2 = new QLineEdit(this);
    m_text2->setObjectName(QStringLiteral("Text2"));
    twips::place(m_text2, 120, 720, 3495, 345);
    bindText(m_text2, m_typeCall, schema::field::TypeOfCall);

    m_bar = new DataControl(m_typeCall, this);
    twips::place(m_bar, 60, 1260, 3615, 345);

    m_command3 = new QPushButton(QStringLiteral("Delete Record"), this);
    m_command3->setObjectName(QStringLiteral("Command3"));
    // Centred in the window's width: 1020 + 1695 = 2715, which leaves 1020 of 3735 on the right.
    twips::place(m_command3, 1020, 1800, 1695, 405);
    connect(m_command3, &QPushButton::clicked, this, &TypeSetup::deleteRecord);

    m_command1 = new QPushButton(QStringLiteral("Close"), this);
    m_command1->setObjectName(QStringLiteral("Command1"));
    twips::place(m_command1, 1020, 2400, 1695, 405);
    connect(m_command1, &QPushButton::clicked, this, &TypeSetup::closeForm);

    // Each call puts its second widget straight after its first, so the pairs must stay in chain
    // order.
    setTabOrder(m_command3, m_command1);
    setTabOrder(m_command1, m_text2);
    setTabOrder(m_text2, m_bar->firstButton());
    setTabOrder(m_bar->firstButton(), m_bar->previousButton());
    setTabOrder(m_bar->previousButton(), m_bar->nextButton());
    setTabOrder(m_bar->nextButton(), m_bar->lastButton());
    // "Delete Record" is the first stop of the tab order but must not hold the focus at opening:
    // Space or Enter pressed as the window comes up would delete a type without asking.
    m_text2->setFocus();

    m_typeCall->open();
}

void TypeSetup::deleteRecord()
{
    // As in the contacts editor: nothing to delete on an empty table or an unstored new row.
    if (!m_typeCall->hasCurrentRow())
        return;
    m_typeCall->deleteCurrent();
}

void TypeSetup::closeForm()
{
    // A source that is not open has nothing to store, so the window just hides.
    if (m_typeCall->isOpen() && !m_typeCall->refresh())
        return;
    hide();
}

void TypeSetup::closeEvent(QCloseEvent* event)
{
    // Without a pending edit the store is skipped and the close goes ahead.
    if (m_typeCall->isDirty() && !m_typeCall->update()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

} // namespace tallicor
