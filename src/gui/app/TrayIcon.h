#pragma once

#include <QObject>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <functional>

class QMenu;
class QSystemTrayIcon;

namespace tallicor {

// The program's one icon in the notification area: added when the main window loads, its tip
// rewritten every tick, removed when the main window unloads. A left double click asks for the
// main window; the right button pops up the main window's "&Main" menu, never a second one
// while one is open.
class TrayIcon : public QObject
{
    Q_OBJECT
public:
    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;

    // True where a notification area exists to show the icon in.
    static bool isAvailable();
    // Calls ifNone unless a notification area exists now or comes within waitMs; at log-in the
    // desktop's area may come up after the programs started with the session.
    void ifNoAreaAfter(int waitMs, std::function<void()> ifNone);

    void add(const QIcon& icon, const QString& tip);
    void setTip(const QString& tip);
    // The connected picture during a call, the icon given to add otherwise.
    void setConnected(bool connected);
    bool isConnected() const { return m_connected; }
    QIcon currentIcon() const;
    void remove();
    QString tip() const { return m_tip; }
    bool isAdded() const { return m_added; }

    // A notification from the icon, through the desktop's notification service where there is
    // one (a balloon from the icon where there is not).
    void showMessage(const QString& title, const QString& text);
    // True while a freedesktop notification service is on the session bus.
    static bool hasNotificationService();

    // The menu popped up by the right button.
    void setMenu(QMenu* menu) { m_menu = menu; }

    // The icon's mouse actions; the platform's activations arrive here too. Where the desktop
    // shows the icon as a StatusNotifierItem, its primary activation (a click there) counts as
    // the double click, since no double click reaches the program that way.
    void doubleClicked();
    void contextRequested();
    bool isMenuOpen() const { return m_busy; }

signals:
    void showRequested();
    void messageShown(const QString& title, const QString& text);
    // How the message went: to the desktop's service (which numbered it), or as a balloon.
    void notificationSent(const QString& title, const QString& text, uint id);
    void balloonShown(const QString& title, const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // True while the icon is a window of this program docked in an XEmbed notification area.
    static bool isDockedWindow();
    void showBalloon(const QString& title, const QString& text);

    QSystemTrayIcon* m_icon = nullptr;
    QPointer<QMenu> m_menu;
    QString m_tip;
    // Whether the icon has been given a tip yet.
    bool m_tipGiven = false;
    QIcon m_idle;
    bool m_connected = false;
    bool m_filtering = false;
    bool m_added = false;
    bool m_busy = false;
};

} // namespace tallicor
