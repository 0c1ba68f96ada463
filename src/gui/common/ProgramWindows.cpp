#include "gui/common/ProgramWindows.h"

#include "gui/common/Icons.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QGuiApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <algorithm>
#include <bitset>
#include <vector>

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

// A window comes up wholly on the screen it is shown on, title bar included, however small the
// screen or large its scale: a window placed partly off it is moved in, and one larger than the
// screen (only a resizable one can be) is made to fit.
void keepOnScreen(QWidget* w)
{
    if (!w->isWindow() || w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip
        || w->windowType() == Qt::Desktop || w->inherits("QSystemTrayIconSys") || w->inherits("QMenu"))
        return;
    QScreen* screen = QGuiApplication::screenAt(w->geometry().center());
    if (!screen)
        screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect room = screen->availableGeometry();
    // Before the window manager has framed the window its frame is not known yet: room for a
    // title bar is kept above it, and for a border round it.
    const QRect outer = w->frameGeometry();
    const QRect client = w->geometry();
    QMargins frame(client.left() - outer.left(), client.top() - outer.top(), outer.right() - client.right(),
                   outer.bottom() - client.bottom());
    if (frame.isNull())
        frame = QMargins(4, w->fontMetrics().height() + 12, 4, 4);
    const QRect inner = room.marginsRemoved(frame);
    QSize size = w->size();
    if (w->minimumSize() != w->maximumSize() && (size.width() > inner.width() || size.height() > inner.height())) {
        size = size.boundedTo(inner.size()).expandedTo(w->minimumSize());
        w->resize(size);
    }
    // A window the program never placed is placed by the window manager, on the screen.
    if (!w->testAttribute(Qt::WA_Moved))
        return;
    QPoint at = client.topLeft();
    at.setX(std::clamp(at.x(), inner.left(), std::max(inner.left(), inner.right() + 1 - size.width())));
    at.setY(std::clamp(at.y(), inner.top(), std::max(inner.top(), inner.bottom() + 1 - size.height())));
    if (at != client.topLeft())
        w->move(w->pos() + (at - client.topLeft()));
}

class ProgramKeys : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType())
            keepOnScreen(static_cast<QWidget*>(watched));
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

class ProgramEvents : public QObject
{
public:
    static constexpr int kTypes = 512;

    using QObject::QObject;

    void add(QObject* filter, std::initializer_list<QEvent::Type> types)
    {
        remove(filter);
        Entry entry{filter, {}};
        for (QEvent::Type type : types) {
            if (int(type) >= 0 && int(type) < kTypes)
                entry.types.set(std::size_t(type));
        }
        m_entries.push_back(entry);
        m_any |= entry.types;
    }

    void remove(QObject* filter)
    {
        std::erase_if(m_entries, [filter](const Entry& e) { return e.filter.isNull() || e.filter == filter; });
        m_any.reset();
        for (const Entry& e : m_entries)
            m_any |= e.types;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const int type = int(event->type());
        if (type < 0 || type >= kTypes || !m_any.test(std::size_t(type)))
            return false;
        // A filter may register another, or be destroyed, while it handles the event.
        const std::vector<Entry> entries = m_entries;
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            if (it->filter && it->types.test(std::size_t(type)) && it->filter->eventFilter(watched, event))
                return true;
        }
        return false;
    }

private:
    struct Entry
    {
        QPointer<QObject> filter;
        std::bitset<kTypes> types;
    };
    std::vector<Entry> m_entries;
    std::bitset<kTypes> m_any;
};

ProgramEvents* programEvents(bool make)
{
    static QPointer<ProgramEvents> events;
    QCoreApplication* app = QCoreApplication::instance();
    if (!events && make && app) {
        events = new ProgramEvents(app);
        app->installEventFilter(events);
    }
    return events;
}

} // namespace

void filterProgramEvents(QObject* filter, std::initializer_list<QEvent::Type> types)
{
    if (ProgramEvents* events = programEvents(true))
        events->add(filter, types);
}

void stopFilteringProgramEvents(QObject* filter)
{
    if (ProgramEvents* events = programEvents(false))
        events->remove(filter);
}

void setUpProgramWindows(QApplication* app)
{
    QApplication::setWindowIcon(icons::wristWatch());
    // Once, however often it is called.
    if (!app->property("tallicorProgramKeys").toBool()) {
        filterProgramEvents(new ProgramKeys(app), {QEvent::Show, QEvent::KeyPress});
        app->setProperty("tallicorProgramKeys", true);
    }
}

} // namespace tallicor
