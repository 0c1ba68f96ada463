#include "gui/app/TrayIcon.h"

#include "gui/common/Icons.h"
#include "gui/common/ProgramWindows.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QMenu>
#include <QMouseEvent>
#include <QSystemTrayIcon>
#include <QTimer>
#include <algorithm>
#include <memory>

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

bool TrayIcon::isDockedWindow()
{
    // The toolkit draws an XEmbed icon in a window of its own, QSystemTrayIconSys; a
    // StatusNotifierItem is drawn by the desktop and has none.
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), [](QWidget* w) { return w->inherits("QSystemTrayIconSys"); });
}

void TrayIcon::ifNoAreaAfter(int waitMs, std::function<void()> ifNone)
{
    if (isAvailable())
        return;
    if (waitMs <= 0) {
        ifNone();
        return;
    }
    auto* poll = new QTimer(this);
    poll->setInterval(250);
    auto waited = std::make_shared<int>(0);
    connect(poll, &QTimer::timeout, this, [poll, waited, waitMs, ifNone = std::move(ifNone)] {
        *waited += poll->interval();
        if (isAvailable()) {
            poll->deleteLater();
        } else if (*waited >= waitMs) {
            poll->deleteLater();
            ifNone();
        }
    });
    poll->start();
}

void TrayIcon::add(const QIcon& icon, const QString& tip)
{
    if (!m_icon) {
        m_icon = new QSystemTrayIcon(this);
        connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::DoubleClick || (reason == QSystemTrayIcon::Trigger && !isDockedWindow()))
                doubleClicked();
            else if (reason == QSystemTrayIcon::Context)
                contextRequested();
        });
    }
    if (!m_filtering && qApp) {
        filterProgramEvents(this, {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick});
        m_filtering = true;
    }
    m_idle = icon;
    m_icon->setIcon(m_connected ? icons::wristWatchConnected() : icon);
    setTip(tip);
    m_icon->show();
    m_added = true;
}

void TrayIcon::setConnected(bool connected)
{
    if (connected == m_connected)
        return;
    m_connected = connected;
    if (m_icon)
        m_icon->setIcon(currentIcon());
}

QIcon TrayIcon::currentIcon() const
{
    return m_connected ? icons::wristWatchConnected() : m_idle;
}

void TrayIcon::setTip(const QString& tip)
{
    // Told every second, mostly the same text: the icon hears only of a change.
    if (m_icon && (!m_tipGiven || tip != m_tip)) {
        m_icon->setToolTip(tip);
        m_tipGiven = true;
    }
    m_tip = tip;
}

namespace {

const QString kNotifications = QStringLiteral("org.freedesktop.Notifications");

} // namespace

bool TrayIcon::hasNotificationService()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    const QDBusReply<bool> running = bus.interface()->isServiceRegistered(kNotifications);
    return running.isValid() && running.value();
}

void TrayIcon::showMessage(const QString& title, const QString& text)
{
    // The desktop's notification service keeps the message in its history, where a balloon
    // from the icon is gone once it fades; the balloon is for a desktop without one.
    if (!hasNotificationService()) {
        showBalloon(title, text);
        emit messageShown(title, text);
        return;
    }
    QDBusMessage notify = QDBusMessage::createMethodCall(kNotifications, QStringLiteral("/org/freedesktop/Notifications"),
                                                         kNotifications, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("tallicor"));
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
    notify << QStringLiteral("Tallicor") << uint(0) << QStringLiteral("tallicor") << title << text << QStringList()
           << hints << int(-1);
    // Not waited for: the tick goes on. Should the service refuse it, the balloon shows it.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(notify), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, title, text](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<uint> reply = *w;
        w->deleteLater();
        if (reply.isError())
            showBalloon(title, text);
        else
            emit notificationSent(title, text, reply.value());
    });
    emit messageShown(title, text);
}

void TrayIcon::showBalloon(const QString& title, const QString& text)
{
    if (m_icon && m_added)
        m_icon->showMessage(title, text, QSystemTrayIcon::Warning);
    emit balloonShown(title, text);
}

void TrayIcon::remove()
{
    if (m_icon)
        m_icon->hide();
    m_added = false;
}

bool TrayIcon::eventFilter(QObject* watched, QEvent* event)
{
    // Only the left button chooses an item of the popped-up menu; another button over the menu
    // does nothing, and outside it closes the menu as usual.
    if (m_busy && watched == m_menu
        && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease
            || event->type() == QEvent::MouseButtonDblClick)) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton && m_menu->rect().contains(mouse->position().toPoint()))
            return true;
    }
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
    QPointer<QMenu> menu(m_menu);
    menu->installEventFilter(this);
    menu->exec(QCursor::pos());
    if (menu && self)
        menu->removeEventFilter(this);
    if (self)
        m_busy = false;
}

} // namespace tallicor
