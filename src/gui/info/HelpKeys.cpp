#include "gui/info/HelpKeys.h"

#include "gui/info/HelpViewer.h"

#include "gui/common/ProgramWindows.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QWidget>

namespace tallicor {

namespace {

std::optional<int> topicProperty(const QObject* o)
{
    if (!o)
        return std::nullopt;
    const QVariant v = o->property("helpTopic");
    bool ok = false;
    const int n = v.toInt(&ok);
    if (!v.isValid() || !ok)
        return std::nullopt;
    return n;
}

// A title's topic: carried by its menu, or by the title's action itself.
std::optional<int> titleTopic(const QAction* title)
{
    if (auto t = topicProperty(title->menu()))
        return t;
    return topicProperty(title);
}

// The menu-bar title an open popup hangs from, climbing through submenus; null when the popup
// is not part of a menu bar (a context menu, say).
QAction* menuBarTitleOf(QMenu* popup)
{
    QMenu* menu = popup;
    for (int guard = 0; menu && guard < 32; ++guard) {
        QAction* action = menu->menuAction();
        QMenu* parentMenu = nullptr;
        for (QObject* o : action->associatedObjects()) {
            if (qobject_cast<QMenuBar*>(o))
                return action;
            if (auto* m = qobject_cast<QMenu*>(o))
                parentMenu = m;
        }
        menu = parentMenu;
    }
    return nullptr;
}

} // namespace

std::optional<int> helpTopicFor(QWidget* focus)
{
    if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        if (QAction* title = menuBarTitleOf(popup))
            return titleTopic(title);
    }
    if (!focus)
        return std::nullopt;
    QWidget* window = focus->window();
    const auto bars = window->findChildren<QMenuBar*>();
    for (QMenuBar* bar : bars) {
        if (QAction* title = bar->activeAction())
            return titleTopic(title);
    }
    return topicProperty(window);
}

HelpKeyFilter::HelpKeyFilter(QObject* parent)
    : QObject(parent)
    , m_opener(&openHelp)
{
}

bool HelpKeyFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_F1 || key->isAutoRepeat()
        || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    // A typed key reaches the window first and is passed on to its focus widget; acting at the
    // widget alone handles it once, and a posted key is sent straight to a widget anyway.
    auto* target = qobject_cast<QWidget*>(watched);
    if (!target)
        return false;
    // The key goes to the focus widget, except that an open popup (a menu, a combo box's list)
    // takes the keys while the focus stays in the window below it.
    QWidget* focus = target;
    if (target->window()->windowType() == Qt::Popup) {
        if (QWidget* f = QApplication::focusWidget())
            focus = f;
    }
    if (m_opener)
        m_opener(helpTopicFor(focus));
    return true;
}

HelpKeyFilter* installHelpKeys(QApplication* app)
{
    static QPointer<HelpKeyFilter> installed;
    if (installed && installed->parent() == app)
        return installed;
    installed = new HelpKeyFilter(app);
    filterProgramEvents(installed, {QEvent::KeyPress});
    return installed;
}

void openHelp(std::optional<int> topic)
{
    if (topic)
        showHelpTopic(*topic);
    else
        showHelpContents();
}

} // namespace tallicor
