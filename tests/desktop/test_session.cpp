// The real program in desktop sessions of the test's own. Where a StatusNotifierWatcher is on
// the session bus (as on KDE, or GNOME with the AppIndicator extension) the icon registers as
// a StatusNotifierItem: a small watcher here on a private bus stands in for the desktop's, and
// the item's tip and activation are read and used over D-Bus. And a log-in: the program as
// installed, started from its autostart entry by the desktop's own launcher in a new session
// whose notification area comes up a moment later, is hidden in the tray; a start from the
// menu then shows the running copy, and, with none running, starts one showing its window.
#include "DesktopTestMain.h"
#include "XWindows.h"

#include "support/TestDatabase.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <unistd.h>

namespace {

// The desktop's side of the StatusNotifierItem protocol, as far as an item needs it.
class Watcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    QStringList items() const { return m_items; }
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public slots:
    void RegisterStatusNotifierItem(const QString& service)
    {
        m_items.append(service);
        emit StatusNotifierItemRegistered(service);
    }
    void RegisterStatusNotifierHost(const QString&) { }

signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    QStringList m_items;
};

// Visible windows of the program named so (all when the name is empty), by their sizes.
QList<QSize> visibleWindows(const QString& name = QString())
{
    // One pattern for all the fields named, compared without regard to case: the program's
    // class is "tallicor", and its main window and icon are named "Tallicor".
    QStringList search{QStringLiteral("--onlyvisible"), QStringLiteral("--all"),
                       QStringLiteral("--classname")};
    if (!name.isEmpty())
        search << QStringLiteral("--name");
    search << QStringLiteral("^%1$").arg(QRegularExpression::escape(name.isEmpty() ? QStringLiteral("tallicor") : name));
    QList<QSize> sizes;
    for (const QRect& r : xwindows::found(search))
        sizes.append(r.size());
    return sizes;
}

// The icon docked in an XEmbed tray: a small window of the program.
int dockedIcons()
{
    const QList<QSize> shown = visibleWindows();
    return int(std::count_if(shown.begin(), shown.end(), [](const QSize& s) { return s.width() <= 32 && s.height() <= 32; }));
}

// The main window: "Tallicor", and larger than the icon of the same name.
bool mainWindowShown()
{
    const QList<QSize> shown = visibleWindows(QStringLiteral("Tallicor"));
    return std::any_of(shown.begin(), shown.end(), [](const QSize& s) { return s.width() > 300; });
}

QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The process named by the program's lock file, once it holds it.
qint64 lockHolder(const QString& runtimeDir)
{
    const QByteArray lock = contents(runtimeDir + QStringLiteral("/tallicor-%1.lock").arg(getuid()));
    return lock.contains('\n') ? lock.split('\n').value(0).toLongLong() : 0;
}

void endProcess(qint64 pid)
{
    if (pid <= 0)
        return;
    ::kill(pid_t(pid), SIGTERM);
    if (!QTest::qWaitFor([pid] { return !QFileInfo::exists(QStringLiteral("/proc/%1/exe").arg(pid)); }, 10000))
        ::kill(pid_t(pid), SIGKILL);
}

} // namespace

class TestSession : public QObject
{
    Q_OBJECT
private:
    QString m_bundle;

    // A copy of the bundle with a database that asks nothing at start.
    bool copyBundle(TestDatabase& db)
    {
        for (const char* name : {"tallicor", "tallicor-line", "libPellwickMon.so", "PellwickMon.ini"}) {
            const QString target = db.dir() + QLatin1Char('/') + QLatin1String(name);
            if (!QFile::copy(m_bundle + QLatin1Char('/') + QLatin1String(name), target))
                return false;
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        return db.exec(QStringLiteral("UPDATE System SET \"New Install\" = 0, \"Registered Name\" = 'Owner'"));
    }
    static bool line(const TestDatabase& db, const QStringList& args)
    {
        return QProcess::execute(db.dir() + QStringLiteral("/tallicor-line"), args) == 0;
    }

    // The tip an item shows: the title of its ToolTip property.
    static QString itemTip(const QString& service)
    {
        QDBusMessage get = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("ToolTip");
        const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return QStringLiteral("(no answer: %1)").arg(reply.errorMessage());
        const QDBusArgument arg = reply.arguments().at(0).value<QDBusVariant>().variant().value<QDBusArgument>();
        QString icon, title, text;
        arg.beginStructure();
        arg >> icon;
        arg.beginArray();
        while (!arg.atEnd()) {
            int w = 0, h = 0;
            QByteArray data;
            arg.beginStructure();
            arg >> w >> h >> data;
            arg.endStructure();
        }
        arg.endArray();
        arg >> title >> text;
        arg.endStructure();
        return title;
    }

private slots:
    void initTestCase()
    {
        if (!desktopSkipReason().empty())
            QSKIP(desktopSkipReason().c_str());
        m_bundle = qEnvironmentVariable("TALLICOR_BUNDLE_DIR");
        QVERIFY2(!m_bundle.isEmpty(), "run through ctest, which names the bundle");
    }

    void registersAsAStatusNotifierItem()
    {
        Watcher watcher;
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY(bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                                       | QDBusConnection::ExportAllProperties));
        QVERIFY(bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
        auto unregister = qScopeGuard([&] {
            bus.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
            bus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
        });

        TestDatabase db;
        QVERIFY(copyBundle(db));
        QVERIFY(line(db, {QStringLiteral("simulate")}));
        QVERIFY(line(db, {QStringLiteral("down")}));
        QTemporaryDir runtime;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        QProcess program;
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(db.dir() + QStringLiteral("/tallicor"), {});
        QVERIFY(program.waitForStarted());
        auto stop = qScopeGuard([&] {
            program.terminate();
            if (!program.waitForFinished(10000))
                program.kill();
        });

        QTRY_COMPARE_WITH_TIMEOUT(watcher.items().size(), 1, 15000);
        const QString item = watcher.items().first();
        // Registered by the program's own connection to the bus.
        QCOMPARE(qint64(bus.interface()->servicePid(item).value()), program.processId());
        QTRY_COMPARE_WITH_TIMEOUT(itemTip(item), QStringLiteral("Not Connected"), 5000);
        QVERIFY(line(db, {QStringLiteral("up")}));
        QTRY_COMPARE_WITH_TIMEOUT(itemTip(item), QStringLiteral("Connected For:  00:00"), 5000);
        QVERIFY(line(db, {QStringLiteral("down")}));
        QTRY_COMPARE_WITH_TIMEOUT(itemTip(item), QStringLiteral("Not Connected"), 5000);
        // No XEmbed icon and no main window: the desktop shows the icon.
        QCOMPARE(dockedIcons(), 0);
        QVERIFY(!mainWindowShown());

        // The desktop's activation of the item (a click on it) shows the main window.
        QDBusMessage activate = QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"),
                                                               QStringLiteral("org.kde.StatusNotifierItem"),
                                                               QStringLiteral("Activate"));
        activate << 0 << 0;
        QVERIFY(bus.send(activate));
        QTRY_VERIFY_WITH_TIMEOUT(mainWindowShown(), 10000);
    }

    // A log-in: a new session runs the autostart entry of the installed program, and its
    // notification area comes up a moment later.
    void logInStartsItHiddenInTheTray()
    {
        const QString source = qEnvironmentVariable("TALLICOR_SOURCE_DIR");
        QVERIFY(!source.isEmpty());
        if (!DesktopSession::has("gio"))
            QSKIP("gio is not installed (package libglib2.0-bin)");
        QTemporaryDir home, runtime;
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment install = QProcessEnvironment::systemEnvironment();
        install.insert(QStringLiteral("HOME"), home.path());
        for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"})
            install.remove(QLatin1String(v));
        install.insert(QStringLiteral("TALLICOR_BUILD_DIR"), QStringLiteral(TALLICOR_BUILD_DIR));
        QProcess installer;
        installer.setProcessEnvironment(install);
        installer.setProcessChannelMode(QProcess::MergedChannels);
        installer.start(QStringLiteral("bash"), {source + QStringLiteral("/tools/install.sh"), QStringLiteral("install")});
        QVERIFY(installer.waitForFinished(60000));
        QVERIFY2(installer.exitCode() == 0, installer.readAll().constData());
        const QString prefix = home.path() + QStringLiteral("/.local/share/tallicor");
        QVERIFY(QProcess::execute(QStringLiteral("sqlite3"), {prefix + QStringLiteral("/Modem Calls.mdb"),
                                                              QStringLiteral("UPDATE System SET \"New Install\" = 0, "
                                                                             "\"Registered Name\" = 'Owner'")})
                == 0);

        // The new session: its own display and bus; this process keeps its own.
        const QByteArray display = qgetenv("DISPLAY"), bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        auto restore = qScopeGuard([&] {
            qputenv("DISPLAY", display);
            qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
        });
        DesktopSession login;
        QVERIFY2(login.startDisplay() && login.startBus(), login.problem().c_str());
        QProcessEnvironment env = install;
        env.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("DISPLAY"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        auto launch = [&](const QString& entry) {
            QProcess gio;
            gio.setProcessEnvironment(env);
            // The program keeps gio's output: a file, as a pipe closed behind it would end it.
            gio.setStandardOutputFile(runtime.filePath(QStringLiteral("output")), QIODevice::Append);
            gio.setStandardErrorFile(runtime.filePath(QStringLiteral("output")), QIODevice::Append);
            gio.start(QStringLiteral("gio"), {QStringLiteral("launch"), entry});
            return gio.waitForFinished(30000) && gio.exitCode() == 0;
        };
        QVERIFY(launch(home.path() + QStringLiteral("/.config/autostart/tallicor.desktop")));
        QTRY_VERIFY_WITH_TIMEOUT(lockHolder(runtime.path()) > 0, 15000);
        const qint64 pid = lockHolder(runtime.path());
        auto end = qScopeGuard([pid] { endProcess(pid); });
        QTest::qWait(1500);
        QVERIFY2(visibleWindows().isEmpty(), "shown before the notification area came");

        QVERIFY2(login.startTray(), login.problem().c_str());
        // Docked: one small window of the program, within the tray; nothing else shown.
        QTRY_COMPARE_WITH_TIMEOUT(dockedIcons(), 1, 10000);
        QTest::qWait(1500);
        QCOMPARE(visibleWindows().size(), 1);

        // Started again from the menu: the running copy shows its window, the new one ends.
        QVERIFY(launch(home.path() + QStringLiteral("/.local/share/applications/tallicor.desktop")));
        QTRY_VERIFY_WITH_TIMEOUT(mainWindowShown(), 10000);
        QCOMPARE(lockHolder(runtime.path()), pid);
        QVERIFY2(!contents(runtime.filePath(QStringLiteral("output"))).contains("Could not"),
                 contents(runtime.filePath(QStringLiteral("output"))).constData());

        // Started from the menu while not running, it shows its main window at once (the start
        // at log-in above stayed in the tray).
        end.dismiss();
        endProcess(pid);
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindows().isEmpty(), 10000);
        QVERIFY(launch(home.path() + QStringLiteral("/.local/share/applications/tallicor.desktop")));
        QTRY_VERIFY_WITH_TIMEOUT(lockHolder(runtime.path()) > 0 && lockHolder(runtime.path()) != pid, 15000);
        const qint64 fromMenu = lockHolder(runtime.path());
        auto endMenu = qScopeGuard([fromMenu] { endProcess(fromMenu); });
        QTRY_VERIFY_WITH_TIMEOUT(mainWindowShown(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(dockedIcons(), 1, 10000);
    }
};

// The session comes first: the toolkit connects to its display as the application starts.
TALLICOR_DESKTOP_TEST_MAIN(TestSession, &DesktopSession::startDisplay, &DesktopSession::startBus)
#include "test_session.moc"
