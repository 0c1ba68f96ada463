#include "gui/common/ProgramWindows.h"

#include "gui/common/Icons.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QToolButton>

namespace tallicor {

namespace {

// An editable list keeps the entry it showed last as its current one, however its text came:
// the arrow keys move on from the entry its text now names, as the text is all the user sees.
void alignListWithItsText(QObject* watched, const QKeyEvent* key)
{
    if ((key->key() != Qt::Key_Up && key->key() != Qt::Key_Down) || key->modifiers() != Qt::NoModifier)
        return;
    auto* list = qobject_cast<QComboBox*>(watched);
    if (!list && watched->parent())
        list = qobject_cast<QComboBox*>(watched->parent());
    if (!list || !list->isEditable() || list->view()->isVisible())
        return;
    const int named = list->findText(list->currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (named >= 0 && named != list->currentIndex())
        list->setCurrentIndex(named);
}

class ProgramKeys : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        alignListWithItsText(watched, key);
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || (key->modifiers() & ~Qt::KeypadModifier))
            return false;
        // Push and tool buttons only: Enter on a check box or an option leaves it as it is.
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (!button || button != QApplication::focusWidget()
            || !(qobject_cast<QPushButton*>(button) || qobject_cast<QToolButton*>(button)) || !button->isEnabled())
            return false;
        // A key held down presses the button once.
        if (!key->isAutoRepeat())
            button->click();
        return true;
    }
};

} // namespace

void setUpProgramWindows(QApplication* app)
{
    QApplication::setWindowIcon(icons::wristWatch());
    // Once, however often it is called.
    if (!app->property("tallicorProgramKeys").toBool()) {
        app->installEventFilter(new ProgramKeys(app));
        app->setProperty("tallicorProgramKeys", true);
    }
}

} // namespace tallicor
