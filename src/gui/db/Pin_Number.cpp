#include "gui/db/Pin_Number.h"

#include "gui/common/MessageBox.h"
#include "gui/common/Twips.h"
#include "gui/db/BoundControls.h"
#include "db/DataSource.h"
#include "db/SchemaNames.h"
#include "gui/db/WindowSupport.h"

#include <QCloseEvent>
#include <QLineEdit>
#include <QPushButton>

namespace tallicor {

namespace {
const QString kField = schema::field::RegisteredName;
}

Pin_Number::Pin_Number(QWidget* parent)
    : QWidget(parent)
{
    dbui::setUpWindow(this, QStringLiteral("Pin_Number"), QStringLiteral("Registered Name"), 3825, 1845);

    m_system = dbui::windowSource(this, QStringLiteral("system"), schema::table::System);

    // A prompt only: it cannot take the focus or be changed.
    m_text2 = new QLineEdit(QStringLiteral("Please type your name in the box below"), this);
    m_text2->setObjectName(QStringLiteral("Text2"));
    m_text2->setReadOnly(true);
    m_text2->setEnabled(false);
    // Its text in a dark shade that reads on cyan, whatever the desktop's colours.
    setColours(m_text2, QColor(0, 255, 255));
    m_text2->setCursorPosition(0);
    twips::place(m_text2, 120, 120, 3585, 375);

    m_text1 = new QLineEdit(this);
    m_text1->setObjectName(QStringLiteral("Text1"));
    twips::place(m_text1, 120, 660, 3585, 375);

    m_command1 = new QPushButton(QStringLiteral("Update"), this);
    m_command1->setObjectName(QStringLiteral("Command1"));
    twips::place(m_command1, 1320, 1260, 1185, 435);
    connect(m_command1, &QPushButton::clicked, this, [this] {
        if (storeName(this) == Stored::Yes)
            hide();
    });
    // Enter in the name box presses "Update", as the one button of the window.
    connect(m_text1, &QLineEdit::returnPressed, m_command1, &QPushButton::click);

    setTabOrder(m_text1, m_command1);

    m_system->open();
    bindText(m_text1, m_system, kField);
}

void Pin_Number::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_text1->setFocus();
}

Pin_Number::Stored Pin_Number::storeName(QWidget* messageParent)
{
    if (!m_system->isOpen() && !m_system->open())
        return Stored::Failed;
    if (!m_system->hasCurrentRow()) {
        MessageBox::show(messageParent, windowTitle(), dbui::noSettingsRowMessage(QStringLiteral("the owner's name")));
        return Stored::NoRow;
    }
    // An empty box stores the empty text, never a null: the empty name is what asks for a name
    // again at the main window's next activation.
    QString name = m_text1->text();
    if (name.isNull())
        name = QString(QLatin1String(""));
    if (!m_system->edit() || !m_system->setField(kField, name) || !m_system->update())
        return Stored::Failed;
    return Stored::Yes;
}

void Pin_Number::closeEvent(QCloseEvent* event)
{
    // The close box stores a name that was typed, as "Update" does. Should the store fail, the
    // window stays with the name in it so nothing typed is lost.
    // The window goes once the close is accepted, so the no-row message stands on its own.
    if (m_system->isDirty() && storeName(nullptr) == Stored::Failed) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

} // namespace tallicor
