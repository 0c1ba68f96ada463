#include "app/TrayIcon.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QMouseEvent>
#include <QSystemTrayIcon>

namespace tallicor {

TrayIcon::TrayIcon(QObject* parent)
    : QObject(parent)
{
}

TrayIcon::~TrayIcon()
{
    remove();
}

bool TrayIcon::isAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::add(const QIcon& icon, const QString& tip)
{
    if (!m_icon) {
        m_icon = new QSystemTrayIcon(this);
        connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::DoubleClick)
                doubleClicked();
            else if (reason == QSystemTrayIcon::Context)
                contextRequested();
        });
    }
    if (!m_filtering && qApp) {
        qApp->installEventFilter(this);
        m_filtering = true;
    }
    m_icon->setIcon(icon);
    setTip(tip);
    m_icon->show();
    m_added = true;
}

void TrayIcon::setTip(const QString& tip)
{
    m_tip = tip;
    if (m_icon)
        m_icon->setToolTip(tip);
}

void TrayIcon::showMessage(const QString& title, const QString& text)
{
    if (m_icon && m_added)
        m_icon->showMessage(title, text, QSystemTrayIcon::Warning);
    emit messageShown(title, text);
}

void TrayIcon::remove()
{
    if (m_icon)
        m_icon->hide();
    m_added = false;
}

bool TrayIcon::eventFilter(QObject* watched, QEvent* event)
{
    // On an X11 tray the toolkit reports the right button as soon as it goes down; the menu
    // belongs to its release. The icon's own window is the toolkit's QSystemTrayIconSys.
    const QEvent::Type type = event->type();
    if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease)
        && static_cast<QMouseEvent*>(event)->button() == Qt::RightButton && watched->isWidgetType()
        && watched->inherits("QSystemTrayIconSys")) {
        if (type == QEvent::MouseButtonRelease && m_added)
            contextRequested();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void TrayIcon::doubleClicked()
{
    if (m_busy)
        return;
    m_busy = true;
    emit showRequested();
    m_busy = false;
}

void TrayIcon::contextRequested()
{
    // While the menu is open, further actions over the icon are ignored, not queued.
    if (m_busy || !m_menu)
        return;
    m_busy = true;
    QPointer<TrayIcon> self(this);
    m_menu->exec(QCursor::pos());
    if (self)
        m_busy = false;
}

} // namespace tallicor
