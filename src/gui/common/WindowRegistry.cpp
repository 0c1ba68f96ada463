/*
 * Brings a window to the front and destroys all registered ones; finding and making them is done
 * by the header's templates.
 */
#include "gui/common/WindowRegistry.h"

namespace tallicor {

WindowRegistry& WindowRegistry::instance()
{
    static WindowRegistry registry;
    return registry;
}

void WindowRegistry::showWindow(QWidget* w)
{
    if (w->isMinimized())
        w->showNormal();
    w->show();
    w->raise();
    w->activateWindow();
}

void WindowRegistry::destroyAll()
{
    // Works on a copy, so the table is already empty when destructors run. The guarded pointers
    // turn null if deleting one window takes another with it.
    const auto all = m_windows;
    m_windows.clear();
    for (const QPointer<QWidget>& w : all) {
        delete w.data();
    }
}

} // namespace tallicor
