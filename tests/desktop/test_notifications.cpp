// The tray icon's messages on a desktop with a real notification daemon (dunst) on a session
// bus of the test's own: they reach the daemon and stay in its history; with no daemon on the
// bus they come as the icon's own balloon.
#include "DesktopTestMain.h"

#include "gui/app/TrayIcon.h"
#include "gui/common/Icons.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

using namespace tallicor;

namespace {

bool daemonOnTheBus()
{
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")).value();
}

// The summaries and bodies the daemon keeps in its history, newest first.
QList<QPair<QString, QString>> history()
{
    QProcess dunstctl;
    dunstctl.start(QStringLiteral("dunstctl"), {QStringLiteral("history")});
    if (!dunstctl.waitForFinished(10000) || dunstctl.exitCode() != 0)
        return {};
    QList<QPair<QString, QString>> out;
    const QJsonObject all = QJsonDocument::fromJson(dunstctl.readAllStandardOutput()).object();
    for (const QJsonValue& group : all.value(QStringLiteral("data")).toArray()) {
        for (const QJsonValue& n : group.toArray()) {
            const QJsonObject o = n.toObject();
            out.append({o.value(QStringLiteral("summary")).toObject().value(QStringLiteral("data")).toString(),
                        o.value(QStringLiteral("body")).toObject().value(QStringLiteral("data")).toString()});
        }
    }
    return out;
}

bool balloonShown()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("QBalloonTip") && w->isVisible())
            return true;
    return false;
}

} // namespace

DesktopSession* theSession = nullptr;

class TestNotifications : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!desktopSkipReason().empty())
            QSKIP(desktopSkipReason().c_str());
        if (!DesktopSession::has("dunstctl"))
            QSKIP("dunstctl is not installed (package dunst)");
    }

    // Through the daemon: the message is in its history, word for word.
    void messagesReachTheDesktopsHistory()
    {
        QTRY_VERIFY_WITH_TIMEOUT(daemonOnTheBus(), 15000);
        TrayIcon tray;
        tray.add(icons::wristWatch(), QStringLiteral("Tallicor"));
        QSignalSpy sent(&tray, &TrayIcon::notificationSent);
        QSignalSpy balloon(&tray, &TrayIcon::balloonShown);
        const QString title = QStringLiteral("Monthly budget");
        const QString text = QStringLiteral("The calls of March 2026 have cost 85.00: 85 % of the monthly budget of "
                                            "100.00 is used.");
        tray.showMessage(title, text);
        QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, 10000);
        QVERIFY(sent.first().at(2).toUInt() > 0);
        QCOMPARE(balloon.size(), 0);
        // dunst moves a notification into its history once it is closed: close it.
        QProcess::execute(QStringLiteral("dunstctl"), {QStringLiteral("close-all")});
        QTRY_VERIFY_WITH_TIMEOUT(history().contains(qMakePair(title, text)), 10000);
        QVERIFY(!balloonShown());
    }

    // With no daemon on the bus, the icon's own balloon shows the message.
    void balloonWithoutADaemon()
    {
        theSession->stopNotifications();
        QTRY_VERIFY_WITH_TIMEOUT(!daemonOnTheBus(), 10000);
        QVERIFY(!TrayIcon::hasNotificationService());
        TrayIcon tray;
        tray.add(icons::wristWatch(), QStringLiteral("Tallicor"));
        QTRY_VERIFY_WITH_TIMEOUT(TrayIcon::isAvailable(), 10000);
        QSignalSpy sent(&tray, &TrayIcon::notificationSent);
        QSignalSpy balloon(&tray, &TrayIcon::balloonShown);
        tray.showMessage(QStringLiteral("Monthly budget"), QStringLiteral("The monthly budget is used up."));
        QCOMPARE(balloon.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(balloonShown(), 5000);
        QCOMPARE(sent.size(), 0);
    }
};

int main(int argc, char** argv)
{
    DesktopSession session;
    theSession = &session;
    if (!(session.startDisplay() && session.startTray() && session.startBus() && session.startNotifications())) {
        desktopSkipReason() = "no desktop session here: " + session.problem();
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    }
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestNotifications tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "test_notifications.moc"
