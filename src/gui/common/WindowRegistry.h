#pragma once

#include <QHash>
#include <QPointer>
#include <QWidget>

namespace tallicor {

// Every window but the main one is reached through here. A window exists at most once: it is
// made on first use, shown without blocking, brought to the front when already shown and kept
// with its state while hidden. A window whose close box destroyed it (the windows set
// WA_DeleteOnClose) is made afresh on its next use.
class WindowRegistry
{
public:
    static WindowRegistry& instance();

    // The loaded window, made (but not shown) when there is none.
    template <typename W>
    W* window()
    {
        if (W* w = find<W>())
            return w;
        W* w = new W();
        m_windows.insert(key<W>(), QPointer<QWidget>(w));
        return w;
    }

    // The loaded window, or null.
    template <typename W>
    W* find() const
    {
        const auto it = m_windows.constFind(key<W>());
        return it == m_windows.constEnd() ? nullptr : qobject_cast<W*>(it->data());
    }

    // Shows the window without blocking, loading it first where needed, and puts it in front.
    template <typename W>
    W* show()
    {
        W* w = window<W>();
        showWindow(w);
        return w;
    }

    static void showWindow(QWidget* w);

    // Destroys every loaded window (the program's end, and between tests).
    void destroyAll();

private:
    template <typename W>
    static const char* key()
    {
        return W::staticMetaObject.className();
    }

    QHash<QByteArray, QPointer<QWidget>> m_windows;
};

inline WindowRegistry& windows()
{
    return WindowRegistry::instance();
}

} // namespace tallicor
