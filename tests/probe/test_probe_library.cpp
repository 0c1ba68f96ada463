// The built line probe and tallicor-line, run for real from a folder of their own. Every serial
// port these tests name is mapped to a path that does not exist, so no real device is touched.

#include "support/IdlePort.h"
#include "support/Privileges.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <cstdint>
#include <dlfcn.h>
#include <grp.h>
#include <sys/stat.h>

namespace {

using ModemFunction = std::int16_t (*)(std::int16_t);

// An unreadable or missing file gives the same empty array as an empty one, so a caller that needs
// the content has to test for emptiness itself, as lineToolDrivesTheLibrary does with the shipped
// settings.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the parent folder first, so a name such as state/my.line works in a fresh bundle. An
// existing file is truncated and rewritten in place rather than replaced, which the last check of
// eachCopyReadsItsOwnSettingsAtEveryProbe relies on. A short write counts as failure.
bool writeAll(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// A program folder of its own: a copy of the library (and of tallicor-line), loaded from there.
class Bundle
{
public:
    // QFile::copy carries the permissions over, so the copied tool stays executable. The first
    // failing step ends the chain and leaves isValid() false; tests check that before anything
    // else.
    Bundle()
    {
        m_ok = m_dir.isValid() && QFile::copy(QStringLiteral(PELLWICK_LIBRARY), file("libPellwickMon.so"))
            && QFile::copy(QStringLiteral(LINE_TOOL), file("tallicor-line"));
    }
    // The library is closed here, in the body, before the members are destroyed and m_dir removes
    // the folder it was loaded from. A pointer obtained from modem() must not be called after
    // this.
    ~Bundle()
    {
        if (m_handle)
            ::dlclose(m_handle);
    }
    bool isValid() const { return m_ok; }
    QString path() const { return m_dir.path(); }
    QString file(const char* name) const { return m_dir.filePath(QLatin1String(name)); }
    // A port map keeping every serial port of these tests away from real devices.
    QByteArray noDevices() const
    {
        // Gives one line for each of ports 1 to 4, such as "port1=<folder>/no-such-device", a file
        // no test creates. The result is appended to other settings text, so that text has to end
        // with a newline or the first entry would join its last line.
        QByteArray map;
        for (int port = 1; port <= 4; ++port)
            map += QStringLiteral("port%1=%2\n").arg(port).arg(file("no-such-device")).toUtf8();
        return map;
    }

    // Loads the copy on the first call and keeps the handle, so later calls look the symbol up in
    // the same loaded library. Two bundles have different files, so they load as two separate
    // libraries, and RTLD_LOCAL keeps the Modem of one out of the symbol search of the other.
    // Returns null if loading or the lookup fails.
    ModemFunction modem()
    {
        if (!m_handle)
            m_handle = ::dlopen(file("libPellwickMon.so").toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
        if (!m_handle)
            qWarning("dlopen: %s", ::dlerror());
        return m_handle ? reinterpret_cast<ModemFunction>(::dlsym(m_handle, "Modem")) : nullptr;
    }

    // The outcome of one run of the tool. An exitCode of -1 means there was no normal exit: the
    // tool did not start, crashed or ran past the time limit.
    struct Run
    {
        int exitCode = -1;
        QString out;
        QString err;
    };
    Run line(const QStringList& arguments) const
    {
        QProcess process;
        process.start(file("tallicor-line"), arguments);
        Run run;
        // waitForFinished also returns false when the program could not be started, so that case,
        // a timeout and a crash all return the untouched Run with exit code -1 and no text.
        if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
            return run;
        run.exitCode = process.exitCode();
        run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
        run.err = QString::fromLocal8Bit(process.readAllStandardError());
        return run;
    }

    // Hidden files are included so that a leftover temporary with a leading dot would show.
    // Folders are not listed. The sort is case-sensitive, which puts PellwickMon.ini before
    // libPellwickMon.so in the expected lists.
    QStringList files() const { return QDir(path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

private:
    // Owns the folder and deletes it with all its content when the Bundle goes.
    QTemporaryDir m_dir;
    void* m_handle = nullptr;
    bool m_ok = false;
};

} // namespace

// Qt Test runs each private slot as a test, and calls a slot ending in _data first to fill the
// table for the slot of the same name. Each test works in a Bundle or temporary folder of its own,
// so no files carry over from one to the next.
class TestProbeLibrary : public QObject
{
    Q_OBJECT
private slots:
    void exportsModemAlone()
    {
        Bundle bundle;
        QVERIFY(bundle.isValid());
        // Loading is checked before nm is looked for, so a machine without nm still proves that
        // the library loads and has the symbol.
        QVERIFY(bundle.modem() != nullptr);
        const QString nm = QStandardPaths::findExecutable(QStringLiteral("nm"));
        if (nm.isEmpty())
            QSKIP("nm is not installed");
        QProcess process;
        process.start(nm, { QStringLiteral("-D"), QStringLiteral("--defined-only"), bundle.file("libPellwickMon.so") });
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 0);
        QStringList names;
        const QStringList lines = QString::fromLocal8Bit(process.readAllStandardOutput()).split(QLatin1Char('\n'));
        // nm prints an address, a type letter and the name on each line, so the last
        // space-separated field is the name. The output ends with a newline, which leaves an empty
        // last piece to skip.
        for (const QString& line : lines)
            if (!line.trimmed().isEmpty())
                names << line.section(QLatin1Char(' '), -1);
        QCOMPARE(names, QStringList { QStringLiteral("Modem") });
    }

    // In each row, answer is what Modem must return: -1 for a line that is up, 0 otherwise. An
    // empty ini or stateName means that file is not written at all.
    void simulatedLine_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("stateName");
        QTest::addColumn<QByteArray>("state");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("answer");
        const QString defaultName = QStringLiteral("PellwickMon.line");
        QTest::newRow("up") << QByteArray("line=simulated\n") << defaultName << QByteArray("up\n") << 1 << -1;
        QTest::newRow("up on port 4") << QByteArray("line=simulated\n") << defaultName << QByteArray("up\n") << 4 << -1;
        QTest::newRow("down") << QByteArray("line=simulated\n") << defaultName << QByteArray("down\n") << 1 << 0;
        // In this state text the bare first word holds for every port and "2=up" overrides it for
        // port 2 alone, so port 2 answers -1 here and port 1 answers 0 in the next row.
        QTest::newRow("one port up") << QByteArray("line=simulated\n") << defaultName << QByteArray("down\n2=up\n") << 2
                                     << -1;
        QTest::newRow("the others down") << QByteArray("line=simulated\n") << defaultName << QByteArray("down\n2=up\n")
                                         << 1 << 0;
        QTest::newRow("no state file") << QByteArray("line=simulated\n") << QString() << QByteArray() << 1 << 0;
        QTest::newRow("port 0") << QByteArray("line=simulated\n") << defaultName << QByteArray("up\n") << 0 << 0;
        QTest::newRow("state file named relative") << QByteArray("line=simulated\nstatefile=state/my.line\n")
                                                   << QStringLiteral("state/my.line") << QByteArray("up\n") << 1 << -1;
        // The default state file says up, but the settings name another one that does not exist.
        // An answer of 0 shows there is no fall back to the default name.
        QTest::newRow("named state file, default one ignored")
            << QByteArray("line=simulated\nstatefile=state/my.line\n") << defaultName << QByteArray("up\n") << 1 << 0;
        QTest::newRow("serial line ignores the state")
            << QByteArray("line=serial\n") << defaultName << QByteArray("up\n") << 1 << 0;
        // No settings file: the serial line, on a port with no device on any machine.
        QTest::newRow("no settings: serial") << QByteArray() << defaultName << QByteArray("up\n") << 32000 << 0;
    }
    void simulatedLine()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, stateName);
        QFETCH(QByteArray, state);
        QFETCH(int, port);
        QFETCH(int, answer);
        Bundle bundle;
        QVERIFY(bundle.isValid());
        // Without ini text no file is made, not even the port map, because the last row needs the
        // settings file to be absent. That is why that row probes such a high port.
        if (!ini.isEmpty())
            QVERIFY(writeAll(bundle.file("PellwickMon.ini"), ini + bundle.noDevices()));
        if (!stateName.isEmpty())
            QVERIFY(writeAll(QDir(bundle.path()).filePath(stateName), state));
        const ModemFunction modem = bundle.modem();
        QVERIFY(modem);
        QCOMPARE(int(modem(std::int16_t(port))), answer);
    }

    // The state file lies outside the bundle and has no bare first line, only "1=up". Port 1 is
    // therefore up, and port 2, which nothing mentions, counts as down.
    void absoluteStateFile()
    {
        Bundle bundle;
        QTemporaryDir elsewhere;
        QVERIFY(bundle.isValid() && elsewhere.isValid());
        const QString state = elsewhere.filePath(QStringLiteral("line"));
        QVERIFY(writeAll(bundle.file("PellwickMon.ini"), "line=simulated\nstatefile=" + state.toUtf8() + "\n"));
        QVERIFY(writeAll(state, "1=up\n"));
        const ModemFunction modem = bundle.modem();
        QVERIFY(modem);
        QCOMPARE(int(modem(1)), -1);
        QCOMPARE(int(modem(2)), 0);
    }

    // Settings come from the folder the library was loaded from, not the current folder, and a
    // change shows at the next probe.
    void eachCopyReadsItsOwnSettingsAtEveryProbe()
    {
        Bundle up;
        Bundle down;
        QVERIFY(up.isValid() && down.isValid());
        QVERIFY(writeAll(up.file("PellwickMon.ini"), "line=simulated\n" + up.noDevices()));
        QVERIFY(writeAll(up.file("PellwickMon.line"), "up\n"));
        QVERIFY(writeAll(down.file("PellwickMon.ini"), "line=simulated\n" + down.noDevices()));
        QVERIFY(writeAll(down.file("PellwickMon.line"), "down\n"));
        const QString previous = QDir::currentPath();
        // The current folder is set to the one whose line is down. If the library looked there for
        // its settings, upModem(1) below would answer 0 instead of -1.
        QVERIFY(QDir::setCurrent(down.path()));
        const ModemFunction upModem = up.modem();
        const ModemFunction downModem = down.modem();
        // Different addresses prove that two copies are loaded; with one shared copy the answers
        // below could not be told apart by folder.
        QVERIFY(upModem && downModem && upModem != downModem);
        QCOMPARE(int(upModem(1)), -1);
        QCOMPARE(int(downModem(1)), 0);
        QDir::setCurrent(previous);

        QVERIFY(writeAll(up.file("PellwickMon.line"), "down\n3=up\n"));
        QCOMPARE(int(upModem(1)), 0);
        QCOMPARE(int(upModem(3)), -1);
        // The state file still says "3=up", but on the serial line port 3 is mapped to a missing
        // device, so the answer drops to 0.
        QVERIFY(writeAll(up.file("PellwickMon.ini"), "line=serial\n" + up.noDevices()));
        QCOMPARE(int(upModem(3)), 0);
        // Removing the file first makes the next write create a new one, unlike the rewrites in
        // place around it. The state file is untouched, so port 3 is up again once the line is
        // simulated.
        QVERIFY(QFile::remove(up.file("PellwickMon.ini")));
        QVERIFY(writeAll(up.file("PellwickMon.ini"), "line=simulated\n"));
        QCOMPARE(int(upModem(3)), -1);
        // A change of the same size made in place at once after a probe is seen as well.
        QVERIFY(writeAll(up.file("PellwickMon.ini"), "line=serial\n##\n"));
        // Both texts are 15 bytes: "line=simulated" with its newline, and "line=serial" with its
        // newline (12) plus "##" with its newline (3). The size alone therefore cannot give the
        // change away.
        QCOMPARE(int(upModem(3)), 0);
    }

    // The library is loaded once and stays loaded while the tool changes the files, so every
    // answer below also shows that a running program sees the tool's changes.
    void lineToolDrivesTheLibrary()
    {
        Bundle bundle;
        QVERIFY(bundle.isValid());
        const QByteArray shipped = readAll(QStringLiteral(BUNDLE_INI));
        QVERIFY(!shipped.isEmpty());
        QVERIFY(writeAll(bundle.file("PellwickMon.ini"), shipped + bundle.noDevices()));
        const ModemFunction modem = bundle.modem();
        QVERIFY(modem);

        // On the serial line the command still succeeds and stores the state, but points to
        // simulate on the error output. The stored state is why ports 1 and 4 are up straight
        // after simulate, with no second up.
        Bundle::Run run = bundle.line({ QStringLiteral("up") });
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.err.contains(QLatin1String("tallicor-line simulate"))); // still on the serial line
        QCOMPARE(int(modem(1)), 0);

        run = bundle.line({ QStringLiteral("simulate") });
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(int(modem(1)), -1);
        QCOMPARE(int(modem(4)), -1);
        // Only the line= setting changed.
        QStringList before = QString::fromUtf8(shipped + bundle.noDevices()).split(QLatin1Char('\n'));
        QStringList after = QString::fromUtf8(readAll(bundle.file("PellwickMon.ini"))).split(QLatin1Char('\n'));
        QCOMPARE(after.size(), before.size());
        // The shipped settings must hold exactly this line. Taking the same index out of both
        // lists leaves the remaining lines, which must match in text and order.
        const qsizetype at = before.indexOf(QStringLiteral("line=serial"));
        QVERIFY(at >= 0);
        QCOMPARE(after.at(at), QStringLiteral("line=simulated"));
        before.removeAt(at);
        after.removeAt(at);
        QCOMPARE(after, before);

        // With a port number only that port changes; without one, as in the next call, all ports
        // do. After "up", "down 2", "down" and "up 3", port 3 alone is up, which the status below
        // spells out.
        QCOMPARE(bundle.line({ QStringLiteral("down"), QStringLiteral("2") }).exitCode, 0);
        QCOMPARE(int(modem(1)), -1);
        QCOMPARE(int(modem(2)), 0);
        QCOMPARE(bundle.line({ QStringLiteral("down") }).exitCode, 0);
        QCOMPARE(int(modem(1)), 0);
        QCOMPARE(bundle.line({ QStringLiteral("up"), QStringLiteral("3") }).exitCode, 0);
        QCOMPARE(int(modem(3)), -1);
        QCOMPARE(int(modem(1)), 0);

        run = bundle.line({ QStringLiteral("status") });
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out,
            QStringLiteral("line=simulated\nstatefile=%1\nport1=down\nport2=down\nport3=up\nport4=down\n")
                .arg(bundle.file("PellwickMon.line")));

        QCOMPARE(bundle.line({ QStringLiteral("serial") }).exitCode, 0);
        QCOMPARE(int(modem(3)), 0);
        // Going back to serial restores the settings byte for byte, so switching there and back
        // loses nothing.
        QCOMPARE(readAll(bundle.file("PellwickMon.ini")), shipped + bundle.noDevices());
        run = bundle.line({ QStringLiteral("status") });
        QVERIFY(run.out.startsWith(QStringLiteral("line=serial\nstatefile=%1\nport1=%2 (missing)\n")
                                       .arg(bundle.file("PellwickMon.line"), bundle.file("no-such-device"))));

        // Every write replaced its file whole: no temporary is left behind.
        QCOMPARE(bundle.files(),
            QStringList({ QStringLiteral("PellwickMon.ini"), QStringLiteral("PellwickMon.line"),
                QStringLiteral("libPellwickMon.so"), QStringLiteral("tallicor-line") }));
    }

    // Status names a serial port's device and whether another program holds it, never opening
    // it; a pseudo-terminal's path stands in for the port, held by a child process.
    void statusTellsASerialPortInUse()
    {
        Bundle bundle;
        IdlePort port;
        QVERIFY(bundle.isValid() && !port.path().empty());
        const QString device = QString::fromStdString(port.path());
        QVERIFY(writeAll(bundle.file("PellwickMon.ini"), "line=serial\nport1=" + device.toUtf8() + "\n"));
        // The newlines at both ends make the search match a whole line of the output, not a part
        // of one.
        const QString idle = QStringLiteral("\nport1=%1 (not in use)\n").arg(device);
        QVERIFY(bundle.line({ QStringLiteral("status") }).out.contains(idle));

        // The child has the device open as its standard input for as long as it lives, which is
        // what makes the port count as in use.
        QProcess dialer;
        dialer.setStandardInputFile(device);
        dialer.start(QStringLiteral("sleep"), { QStringLiteral("30") });
        QVERIFY(dialer.waitForStarted());
        const QString held = bundle.line({ QStringLiteral("status") }).out;
        // The child is ended before its result is checked, so a failed check leaves no sleep
        // running. Waiting for its exit makes sure the device is released before the last status.
        dialer.kill();
        dialer.waitForFinished();
        QVERIFY2(held.contains(QStringLiteral("\nport1=%1 (in use by another program)\n").arg(device)),
            qPrintable(held));
        QVERIFY(bundle.line({ QStringLiteral("status") }).out.contains(idle));
    }

    // A serial port this user may not read: the probe could see no call there, and status says
    // so and names the group that reads it, rather than "not in use". As root the tool runs
    // as a user with no rights ("nobody", no groups), on a port of the group dialout.
    void statusTellsAPortThisUserCannotRead()
    {
        IdlePort port;
        QVERIFY(!port.path().empty());
        const QByteArray device = QByteArray::fromStdString(port.path());
        // QTemporaryDir makes a folder open to its owner alone, so the root case below has to
        // widen it before the other user can run the tool.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString tool = dir.filePath(QStringLiteral("tallicor-line"));
        QVERIFY(QFile::copy(QStringLiteral(LINE_TOOL), tool));
        QVERIFY(writeAll(dir.filePath(QStringLiteral("PellwickMon.ini")), "line=serial\nport1=" + device + "\n"));
        QString group;
        // Permission bits do not stop root, so root needs a different user for the tool. An
        // ordinary user is shut out of a port of its own instead: the system checks an owner
        // against the owner bits alone, so mode 0040 refuses the owner even when that user is in
        // the group.
        const bool root = ::geteuid() == 0;
        if (root) {
            const struct group* dialout = ::getgrnam("dialout");
            if (!dialout)
                QSKIP("this system has no group dialout");
            // An owner of -1 leaves the owner as it is and changes the group only.
            QCOMPARE(::chown(device.constData(), uid_t(-1), dialout->gr_gid), 0);
            QCOMPARE(::chmod(device.constData(), 0660), 0);
            group = QStringLiteral("dialout");
            // The other user must reach the tool and its settings.
            QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                          | QFile::ReadOther | QFile::ExeOther));
        } else {
            // Its owner may not read it; its group (the terminals' own) may.
            QCOMPARE(::chmod(device.constData(), 0040), 0);
            const struct group* g = ::getgrgid(QFileInfo(QString::fromLocal8Bit(device)).groupId());
            QVERIFY(g);
            group = QString::fromLocal8Bit(g->gr_name);
        }
        QProcess process;
        if (root)
            process.setChildProcessModifier([] {
                // This runs in the child between fork and exec. _exit ends it without running the
                // exit handlers inherited from the test, and code 99 then fails the exit code
                // check below.
                if (!testsupport::becomeNobody())
                    ::_exit(99);
            });
        process.start(tool, {QStringLiteral("status")});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 0);
        const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
        QVERIFY2(out.contains(QStringLiteral("\nport1=%1 not readable by this user (add yourself to the group %2)\n")
                                  .arg(QString::fromLocal8Bit(device), group)),
            qPrintable(out));

        // Readable again: the port is told as before.
        QCOMPARE(::chmod(device.constData(), root ? 0666 : 0600), 0);
        // After the change of mode the port is open to whoever runs the tool: 0666 reaches the
        // user without rights through the bits for others, 0600 reaches the owner.
        QProcess again;
        if (root)
            again.setChildProcessModifier([] {
                if (!testsupport::becomeNobody())
                    ::_exit(99);
            });
        again.start(tool, {QStringLiteral("status")});
        QVERIFY(again.waitForFinished(30000));
        const QByteArray readable = again.readAllStandardOutput();
        QVERIFY2(readable.contains("\nport1=" + device + " (not in use)\n"), readable.constData());
    }

    void lineToolMakesMissingFiles()
    {
        Bundle bundle;
        QVERIFY(bundle.isValid());
        // With no settings file the tool creates one holding just its own line, with no other text
        // added.
        QCOMPARE(bundle.line({ QStringLiteral("simulate") }).exitCode, 0);
        QCOMPARE(readAll(bundle.file("PellwickMon.ini")), QByteArray("line=simulated\n"));
        Bundle::Run run = bundle.line({ QStringLiteral("status") });
        QVERIFY(run.out.contains(QLatin1String("\nport1=down\n")));
        // Port 12 is beyond the four that status lists by itself, so it appears only because the
        // state file names it, after port 4. The error output stays empty as the line is already
        // simulated.
        run = bundle.line({ QStringLiteral("up"), QStringLiteral("12") });
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.err, QString());
        run = bundle.line({ QStringLiteral("status") });
        QVERIFY(run.out.endsWith(QLatin1String("\nport4=down\nport12=up\n")));
    }

    // Exit code 2 goes with a wrong form of command, answered by the usage text; 1 goes with a
    // well-formed command whose port is not valid. 32768 is the first number above the largest a
    // 16-bit signed port can hold.
    void lineToolRefusesBadCommands_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("nothing") << QStringList() << 2 << QStringLiteral("usage: tallicor-line");
        QTest::newRow("unknown") << QStringList { QStringLiteral("connect") } << 2 << QStringLiteral("usage:");
        QTest::newRow("port not a number") << QStringList { QStringLiteral("up"), QStringLiteral("one") } << 1
                                           << QStringLiteral("\"one\" is not a port number (1 to 32767)");
        QTest::newRow("port 0") << QStringList { QStringLiteral("down"), QStringLiteral("0") } << 1
                                << QStringLiteral("\"0\" is not a port number");
        QTest::newRow("port too large") << QStringList { QStringLiteral("up"), QStringLiteral("32768") } << 1
                                        << QStringLiteral("\"32768\" is not a port number");
        QTest::newRow("two ports") << QStringList { QStringLiteral("up"), QStringLiteral("1"), QStringLiteral("2") }
                                   << 2 << QStringLiteral("usage:");
        QTest::newRow("status with more")
            << QStringList { QStringLiteral("status"), QStringLiteral("1") } << 2 << QStringLiteral("usage:");
    }
    void lineToolRefusesBadCommands()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        Bundle bundle;
        QVERIFY(bundle.isValid());
        const Bundle::Run run = bundle.line(arguments);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        // Only the two copied files may be there: a refused command must not create settings or a
        // state file.
        QCOMPARE(bundle.files(), QStringList({ QStringLiteral("libPellwickMon.so"), QStringLiteral("tallicor-line") }));
    }

    void lineToolReportsAFailedWrite()
    {
        Bundle bundle;
        QVERIFY(bundle.isValid());
        // The folder no-folder is never made, so the tool's write has to fail, even for root, whom
        // a read-only folder would not stop. Writing this path with writeAll would create the
        // folder and defeat the test.
        const QString state = bundle.file("no-folder/PellwickMon.line");
        QVERIFY(writeAll(bundle.file("PellwickMon.ini"), "line=simulated\nstatefile=" + state.toUtf8() + "\n"));
        const Bundle::Run run = bundle.line({ QStringLiteral("up") });
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.startsWith(QStringLiteral("tallicor-line: could not write \"%1\": ").arg(state)),
            qPrintable(run.err));
        QCOMPARE(run.out, QString());
    }
};

TALLICOR_TEST_MAIN_CORE(TestProbeLibrary)
#include "test_probe_library.moc"
