/*
 * Checks how the probe's settings are read, cached, watched and rewritten, and how the simulated
 * line's state is kept. Parsing tests feed text straight to the parsers as table rows; the file
 * tests work in a fresh temporary folder, so they share nothing with one another. Two helpers
 * serve several tests: one flattens the port maps into a single comparable string, the other loads
 * the shipped settings file. Where age matters the tests pass the time in rather than wait, and
 * where a change must be noticed they ask once for the change and again to see that it is not
 * repeated.
 */
#include "probe/FileWatch.h"
#include "probe/Settings.h"
#include "probe/SettingsCache.h"
#include "probe/SimulatedLine.h"
#include "probe/TextFile.h"
#include "support/Privileges.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <sys/stat.h>
#include <functional>
#include <QTemporaryDir>
#include <QDir>
#include <QFile>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace pellwick;

namespace {

// Merges both port maps into one ordered by port number, so the expected strings list port 4
// before port 12 whatever order the text had. Interfaces are put in second and get a "net:"
// prefix; a port present in both maps would therefore show as its interface.
QString describeDevices(const Settings& settings)
{
    QStringList parts;
    std::map<int, std::string> all = settings.devices;
    for (const auto& [port, name] : settings.interfaces)
        all[port] = "net:" + name;
    for (const auto& [port, device] : all)
        parts << QStringLiteral("%1=%2").arg(port).arg(QString::fromStdString(device));
    return parts.join(QLatin1Char(';'));
}

// Gives an empty string when the file cannot be opened. Empty text parses to the defaults, so a
// test that compares against the defaults has to check for emptiness first.
std::string bundleIni()
{
    QFile file(QStringLiteral(BUNDLE_INI));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

} // namespace

// Qt Test runs the private slots as tests and calls a slot named X_data before X to fill its
// table; X then runs once per row. The column names and types in X_data have to match the QFETCH
// lines in X.
class TestProbeSettings : public QObject
{
    Q_OBJECT
private slots:
    // The columns hold the input text, whether the simulated line is chosen, the ports as
    // describeDevices writes them, and the raw state file setting. An empty devices string means
    // that no port was mapped.
    void parse_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("simulated");
        QTest::addColumn<QString>("devices");
        QTest::addColumn<QString>("stateFile");

        QTest::newRow("empty file") << QByteArray() << false << QString() << QString();
        QTest::newRow("simulated") << QByteArray("line=simulated\n") << true << QString() << QString();
        QTest::newRow("serial") << QByteArray("line=serial") << false << QString() << QString();
        QTest::newRow("case, blanks and CRLF")
            << QByteArray("  LINE = Simulated \r\n") << true << QString() << QString();
        // A later valid line= replaces an earlier one, while the next two rows show that an
        // unknown or empty value leaves the earlier choice standing instead of going back to the
        // default.
        QTest::newRow("last line= wins") << QByteArray("line=simulated\nline=serial\n") << false << QString()
                                         << QString();
        QTest::newRow("unknown line value keeps the earlier one")
            << QByteArray("line=simulated\nline=sim\n") << true << QString() << QString();
        QTest::newRow("empty line value ignored")
            << QByteArray("line=simulated\nline=\n") << true << QString() << QString();
        QTest::newRow("hash comment") << QByteArray("# line=simulated\n") << false << QString() << QString();
        QTest::newRow("semicolon comment") << QByteArray(";line=simulated\n") << false << QString() << QString();
        QTest::newRow("section header ignored")
            << QByteArray("[probe]\nline=simulated\n") << true << QString() << QString();
        QTest::newRow("USB modem on port 1")
            << QByteArray("port1=/dev/ttyACM0\n") << false << QStringLiteral("1=/dev/ttyACM0") << QString();
        // Keys are matched without regard to case, 32767 is the highest port taken, and of the two
        // port4 lines the later one counts. The result comes out sorted by number: 4, 12, 32767.
        QTest::newRow("any port number") << QByteArray(
            "PORT12 = /dev/ttyUSB3\nport32767=/dev/last\nport4=/dev/x\nport4=/dev/y\n")
                                         << false << QStringLiteral("4=/dev/y;12=/dev/ttyUSB3;32767=/dev/last")
                                         << QString();
        // Just outside the range at both ends (0 and 32768), then a sign, letters, no number, a
        // blank inside the key, and text after the number. None of these may leave an entry, not
        // even "port1x" as port 1.
        QTest::newRow("ports out of range or misspelt")
            << QByteArray("port0=/dev/a\nport-1=/dev/b\nport32768=/dev/c\nportx=/dev/d\nport=/dev/e\nport 2=/dev/f\n"
                          "port1x=/dev/g\nports=/dev/h\n")
            << false << QString() << QString();
        // A device has to be a full path: "./dev/ttyS0" is refused as well, though it contains
        // "/dev/".
        QTest::newRow("relative or empty device ignored")
            << QByteArray("port1=ttyS5\nport2=\nport3=./dev/ttyS0\n") << false << QString() << QString();
        QTest::newRow("device path keeps its inner blanks")
            << QByteArray("port2=/dev/serial/by-id/usb-My Modem-if00\n") << false
            << QStringLiteral("2=/dev/serial/by-id/usb-My Modem-if00") << QString();
        QTest::newRow("network interfaces") << QByteArray("port1=net:ppp0\nport2 = NET:wwan0\nport3=net:usb0\n")
                                            << false << QStringLiteral("1=net:ppp0;2=net:wwan0;3=net:usb0")
                                            << QString();
        // A port has either a device or an interface. For port 1 the later device must also remove
        // the interface entry, or describeDevices would still show net:ppp0.
        QTest::newRow("interface and device: the last one wins")
            << QByteArray("port1=net:ppp0\nport1=/dev/ttyACM0\nport2=/dev/ttyS1\nport2=net:ppp1\n") << false
            << QStringLiteral("1=/dev/ttyACM0;2=net:ppp1") << QString();
        // Linux interface names hold at most 15 characters and no slash or blank, and "." and ".."
        // are not allowed. "sixteen-chars-xx" is one character too long; the next row has exactly
        // 15 and is accepted.
        QTest::newRow("interface names the kernel cannot have")
            << QByteArray("port1=net:\nport2=net:a/b\nport3=net:sixteen-chars-xx\nport4=net:two words\nport5=net:..\n")
            << false << QString() << QString();
        QTest::newRow("longest interface name") << QByteArray("port1=net:fifteen-chars-x\n") << false
                                                << QStringLiteral("1=net:fifteen-chars-x") << QString();
        QTest::newRow("state file") << QByteArray("statefile=/var/tmp/line.state\n") << false << QString()
                                    << QStringLiteral("/var/tmp/line.state");
        QTest::newRow("relative state file")
            << QByteArray("statefile = other.line\n") << false << QString() << QStringLiteral("other.line");
        // Only the one well-formed line=simulated takes effect: a bare word, an empty key, an
        // unknown key, a key without "=" and bytes that are not valid UTF-8 neither stop the
        // parsing nor change the result.
        QTest::newRow("malformed lines and unknown keys")
            << QByteArray("simulated\n=simulated\nspeed=9600\nline\nline=simulated\n\xff\xfe=\x01\n") << true
            << QString() << QString();
        // The length is given because the text holds NUL bytes, at which QByteArray would
        // otherwise stop. Twelve bytes reach as far as "li". The literal is split after \x7f
        // because the hex escape would otherwise take the following E as another digit.
        QTest::newRow("binary junk") << QByteArray("\x7f"
                                                   "ELF\x02\x01\x01\0\0\0line",
            12) << false << QString() << QString();
    }
    void parse()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, simulated);
        QFETCH(QString, devices);
        QFETCH(QString, stateFile);
        // The view carries its own length, so NUL bytes inside the text reach the parser instead
        // of ending it.
        const Settings settings = parseSettings(std::string_view(text.constData(), text.size()));
        QCOMPARE(settings.line == Line::Simulated, simulated);
        QCOMPARE(describeDevices(settings), devices);
        QCOMPARE(QString::fromStdString(settings.stateFile), stateFile);
    }

    // Each thing the probe cannot follow is told once, naming the setting and what is done
    // instead; what it can follow is told nothing.
    void problems_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("expected"); // a part of each problem, in order

        // The shipped file must give no complaint, so a new key in it has to be known to the
        // parser as well.
        QTest::newRow("shipped file") << QByteArray::fromStdString(bundleIni()) << QStringList();
        QTest::newRow("every kind of good line")
            << QByteArray("[probe]\n# c\n; c\n\n LINE = Simulated\r\nport1=net:ppp0\nport2=/dev/ttyACM0\nstatefile=x\n")
            << QStringList();
        // Ten bytes of header and the 14 of "line=simulated" make 24, which leaves out the final
        // newline. The whole text is refused with one problem, rather than one for each odd line
        // in it.
        QTest::newRow("binary") << QByteArray("\x7f"
                                              "ELF\x02\x01\x01\0\0\0line=simulated\n",
            24) << QStringList { QStringLiteral("not a text file") };
        QTest::newRow("unknown line= value") << QByteArray("line=simulated\nline=modem\n")
                                             << QStringList { QStringLiteral(
                                                    "\"line=modem\" (line 2) is neither line=serial nor "
                                                    "line=simulated; the probe answers from the simulated line.") };
        QTest::newRow("empty line= value") << QByteArray("line=\n")
                                           << QStringList { QStringLiteral("the probe answers from the serial line") };
        // The first line has 11 + 4100 = 4111 characters, over the limit of 4096. It is told by
        // its number and not quoted, and the good line after it adds no problem.
        QTest::newRow("line too long") << QByteArray("port1=/dev/" + QByteArray(4100, 'x') + "\nline=simulated\n")
                                       << QStringList { QStringLiteral(
                                              "Line 1 is longer than 4096 characters and is ignored.") };
        // With no valid setting for port 2 the message names its default device, /dev/ttyS1, since
        // the default for port n is ttyS with n - 1.
        QTest::newRow("relative device") << QByteArray("port2=ttyUSB0\n")
                                         << QStringList { QStringLiteral(
                                                "\"port2=ttyUSB0\" (line 1) names neither a device by its full path "
                                                "(/dev/...) nor a network interface (net:NAME); port 2 watches "
                                                "/dev/ttyS1.") };
        // As with line=, a bad value does not undo an earlier good one, and the message has to
        // name the device that is really watched.
        QTest::newRow("bad interface keeps the earlier device")
            << QByteArray("port1=/dev/ttyACM0\nport1=net:a/b\n")
            << QStringList { QStringLiteral(
                   "is not a network interface name (1 to 15 characters, no blanks or '/'); port 1 watches "
                   "/dev/ttyACM0.") };
        QTest::newRow("no such port") << QByteArray("port0=/dev/ttyS0\n")
                                      << QStringList { QStringLiteral("names no port 1 to 32767 and is ignored") };
        QTest::newRow("misspelt key") << QByteArray("prot1=/dev/ttyS0\n")
                                      << QStringList { QStringLiteral(
                                             "\"prot1\" (line 1) is not a setting of the line probe") };
        QTest::newRow("not key=value") << QByteArray("simulated\n")
                                       << QStringList { QStringLiteral(
                                              "\"simulated\" (line 1) is not a setting (key=value)") };
        QTest::newRow("two problems") << QByteArray("line=sim\nspeed=9600\n")
                                      << QStringList { QStringLiteral("line=sim"), QStringLiteral("speed") };
    }
    void problems()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, expected);
        std::vector<std::string> problems;
        parseSettings(std::string_view(text.constData(), text.size()), &problems);
        QStringList told;
        for (const std::string& p : problems)
            told << QString::fromStdString(p);
        // The counts are compared first: a failed QCOMPARE leaves the slot, so the loop below
        // cannot index past the end of the shorter list.
        QCOMPARE(told.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i)
            QVERIFY2(told[i].contains(expected[i]), qPrintable(told[i]));
    }

    void fileProblems()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::string path = dir.filePath(QStringLiteral("PellwickMon.ini")).toStdString();
        std::vector<std::string> problems;
        QVERIFY(readSettings(path, &problems) == Settings {});
        QVERIFY(problems.empty()); // a missing file means the defaults

        // Longer than is read: the first part is used, and that is told.
        const QByteArray comments = QByteArray("#\n").repeated(35 * 1024);
        // Two bytes repeated 35 * 1024 times make 71,680, more than the 65,536 that are read. The
        // setting stands on the first line, so it falls within the part that is used.
        QVERIFY(writeFileAtomically(path, "line=simulated\n" + comments.toStdString()).empty());
        QVERIFY(readSettings(path, &problems).line == Line::Simulated);
        QCOMPARE(problems.size(), std::size_t(1));
        QVERIFY(problems[0].find("longer than 64 KiB") != std::string::npos);

        // The list is emptied so that the count of 1 below covers only the refused read, not the
        // problem left from the long file.
        problems.clear();
        QVERIFY(writeFileAtomically(path, "line=simulated\n", 0).empty());
        // Only the file refuses: its folder stays open to every user, root acting as "nobody" too.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                      | QFile::ReadOther | QFile::ExeOther));
        // Write permission alone remains, so opening the file for reading fails for an ordinary
        // user. Root is not held back by the mode, which is why the read is done as another user.
        QVERIFY(QFile::setPermissions(QString::fromStdString(path), QFile::WriteOwner));
        {
            // The inner block keeps this object's life to the one read.
            testsupport::ActingAsNobody nobody;
            QVERIFY(nobody.ok());
            // The file says line=simulated, yet an unreadable file gives the defaults. Unlike a
            // missing file, it is also reported.
            QVERIFY(readSettings(path, &problems) == Settings {});
        }
        QCOMPARE(problems.size(), std::size_t(1));
        QVERIFY2(problems[0].find("cannot be read (Permission denied)") != std::string::npos, problems[0].c_str());
    }

    // The probe reads its settings again only when the file may have changed: an old, unchanged
    // file is not read at every probe, while a change, even one of the same size made in place
    // within the same instant as the last read, is seen at the next.
    void settingsReadAgainOnlyWhenChanged()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::string path = dir.filePath(QStringLiteral("PellwickMon.ini")).toStdString();
        // Truncating and writing keeps the same inode, unlike a replacement by a new file. When
        // the open fails, closing -1 fails too, so the result is false in that case as well.
        const auto rewriteInPlace = [&](const char* text) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
            const bool ok = fd >= 0 && ::write(fd, text, std::strlen(text)) == ssize_t(std::strlen(text));
            return ::close(fd) == 0 && ok;
        };
        timespec now {};
        QCOMPARE(::clock_gettime(CLOCK_REALTIME, &now), 0);
        // These times are handed to the cache as the present, which makes the file look one or two
        // minutes old without any waiting.
        const timespec later { now.tv_sec + 60, 0 };
        const timespec later2 { now.tv_sec + 120, 0 };

        SettingsCache cache;
        QVERIFY(cache.get(path, now) == Settings {}); // missing: the defaults
        QVERIFY(writeFileAtomically(path, "line=simulated\n").empty());
        QVERIFY(cache.get(path, now).line == Line::Simulated);
        // The count so far is only a starting point: what matters is that it does not grow during
        // the three calls with the later time.
        const long read = cache.reads();
        // Long after its last change, an unchanged file costs no read.
        for (int i = 0; i < 3; ++i)
            QVERIFY(cache.get(path, later).line == Line::Simulated);
        QCOMPARE(cache.reads(), read);

        // The same size, rewritten in place right after a read: the stamp may well be the same,
        // but the file is that new, so it is read again.
        QVERIFY(cache.get(path, now).line == Line::Simulated);
        // Both texts are 15 bytes long: "line=simulated" with its newline, and "line=serial", a
        // newline, "##" and another newline. The padding keeps the size from giving the change
        // away.
        QVERIFY(rewriteInPlace("line=serial\n##\n"));
        QVERIFY(cache.get(path).line == Line::Serial);

        // Replaced by another file: seen however old it looks.
        QVERIFY(writeFileAtomically(path, "line=simulated\n").empty());
        QVERIFY(cache.get(path, later2).line == Line::Simulated);
        // The replacement has been read once by now; asking again at the same late time must not
        // read it a second time.
        const long replaced = cache.reads();
        QVERIFY(cache.get(path, later2).line == Line::Simulated);
        QCOMPARE(cache.reads(), replaced);
        // Grown in place and removed.
        QVERIFY(rewriteInPlace("line=serial\nport1=/dev/null\n"));
        QCOMPARE(cache.get(path, later2).deviceFor(1), std::string("/dev/null"));
        QVERIFY(QFile::remove(QString::fromStdString(path)));
        // The values read earlier must not outlive the file: once it is gone the defaults come
        // back.
        QVERIFY(cache.get(path, later2) == Settings {});
    }

    // The watch tells every kind of change to the file and nothing else: an edit in place, a
    // replacement, a change of mode, a removal and a new file; a neighbour's changes are not
    // the file's. The first question always answers yes, and a change seen is told once.
    void aWatchTellsEachChangeOfTheFileOnce()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::string path = dir.filePath(QStringLiteral("PellwickMon.ini")).toStdString();
        const std::string neighbour = dir.filePath(QStringLiteral("PellwickMon.line")).toStdString();
        // The file does not exist yet, so the watch has to work from the folder and notice when
        // the file first appears.
        FileWatch watch(path);
        if (!watch.isWatching())
            QSKIP("the temporary folder's file system is not one whose changes inotify reports");
        QVERIFY(watch.mayHaveChanged());
        QVERIFY(!watch.mayHaveChanged());

        struct Step
        {
            const char* what;
            std::function<bool()> change;
            bool seen;
        };
        // Writes through the existing inode and so gives the in-place kind of change, where
        // writeFileAtomically gives a replacement. The file is created if it is missing.
        const auto append = [&](const std::string& p, const char* text) {
            const int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
            const bool ok = fd >= 0 && ::write(fd, text, std::strlen(text)) == ssize_t(std::strlen(text));
            return ::close(fd) == 0 && ok;
        };
        // The order matters, since each step works on what the earlier ones left: the file must be
        // made before it is appended to, and the neighbour written before it is removed. The steps
        // that change nothing check that no late event from the step before them turns up.
        const Step steps[] = {
            {"made", [&] { return writeFileAtomically(path, "line=serial\n").empty(); }, true},
            {"nothing", [] { return true; }, false},
            {"written in place", [&] { return append(path, "port1=/dev/null\n"); }, true},
            {"a neighbour written", [&] { return writeFileAtomically(neighbour, "1=up\n").empty(); }, false},
            {"a neighbour removed", [&] { return ::unlink(neighbour.c_str()) == 0; }, false},
            {"mode changed", [&] { return ::chmod(path.c_str(), 0600) == 0; }, true},
            {"replaced", [&] { return writeFileAtomically(path, "line=simulated\n").empty(); }, true},
            {"removed", [&] { return ::unlink(path.c_str()) == 0; }, true},
            {"nothing again", [] { return true; }, false},
        };
        for (const Step& step : steps) {
            QVERIFY2(step.change(), step.what);
            // The first question takes in the events of the step; the second, with nothing done in
            // between, must say no even after a real change.
            QVERIFY2(watch.mayHaveChanged() == step.seen, step.what);
            QVERIFY2(!watch.mayHaveChanged(), step.what);
        }
        // The file has been replaced and removed by now, and neither may end the watch.
        QVERIFY(watch.isWatching());
    }

    // Where a change could come unseen, the watch gives up and every question answers yes: a
    // symbolic link put in the file's place, a second name for the file, or the folder gone.
    void aWatchThatCannotBeTrustedAlwaysSaysChanged_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("a symbolic link") << "link";
        QTest::newRow("a second name") << "hard link";
        QTest::newRow("the folder moved") << "folder moved";
    }
    void aWatchThatCannotBeTrustedAlwaysSaysChanged()
    {
        QFETCH(QString, how);
        QTemporaryDir top;
        QVERIFY(top.isValid());
        // The watched folder is one level below the temporary one, so it can be moved while the
        // other file and the clean-up of the temporary folder still work.
        const QString folder = top.filePath(QStringLiteral("bundle"));
        QVERIFY(QDir().mkdir(folder));
        const std::string path = (folder + QStringLiteral("/PellwickMon.ini")).toStdString();
        const std::string elsewhere = top.filePath(QStringLiteral("elsewhere.ini")).toStdString();
        QVERIFY(writeFileAtomically(path, "line=serial\n").empty());
        QVERIFY(writeFileAtomically(elsewhere, "line=simulated\n").empty());
        FileWatch watch(path);
        if (!watch.isWatching())
            QSKIP("the temporary folder's file system is not one whose changes inotify reports");
        QVERIFY(watch.mayHaveChanged());
        QVERIFY(!watch.mayHaveChanged());
        if (how == QLatin1String("link")) {
            // The name has to be free first, because symlink fails on an existing path. Afterwards
            // the contents belong to a file in another folder, where edits raise no event in the
            // watched one.
            QCOMPARE(::unlink(path.c_str()), 0);
            QCOMPARE(::symlink(elsewhere.c_str(), path.c_str()), 0);
        } else if (how == QLatin1String("hard link")) {
            // The second name is outside the watched folder. Writing through it would change the
            // same file, but inotify reports for a folder only what is done through names in that
            // folder.
            QCOMPARE(::link(path.c_str(), (elsewhere + ".second").c_str()), 0);
            QCOMPARE(::chmod(path.c_str(), 0600), 0); // an event, after which the names are counted
        } else {
            // After the move the path no longer leads to the file, although the folder itself
            // still exists under its new name.
            QCOMPARE(::rename(QFile::encodeName(folder).constData(), QFile::encodeName(top.filePath(QStringLiteral("moved"))).constData()), 0);
        }
        // A working watch would say yes once and then no; here the answer has to stay yes with
        // nothing further changing.
        for (int i = 0; i < 3; ++i)
            QVERIFY(watch.mayHaveChanged());
        QVERIFY(!watch.isWatching());
        // Known from the start as untrusted: never watched at all.
        if (how != QLatin1String("folder moved")) {
            // The link or the second name is still there when this watch is made, so it must be
            // found at once, without any event. The moved folder is left out because its old path
            // no longer exists.
            FileWatch again(path);
            QVERIFY(!again.isWatching());
            QVERIFY(again.mayHaveChanged() && again.mayHaveChanged());
        }
    }

    void missingFileGivesDefaults()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(readSettings(dir.filePath(QStringLiteral("PellwickMon.ini")).toStdString()) == Settings {});
    }

    void shippedSettingsAreTheDefaults()
    {
        const std::string text = bundleIni();
        // Without this check an unreadable file would pass the next comparison, as empty text
        // parses to the defaults too.
        QVERIFY(!text.empty());
        QVERIFY(parseSettings(text) == Settings {});
        // The setting must be written out, not just implied: withLine rewrites an existing line=
        // but appends one when there is none, and the round trip of the shipped file would then
        // end one line longer than it began.
        QVERIFY(text.find("\nline=serial\n") != std::string::npos);
    }

    void deviceFor_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("device");
        QTest::newRow("mapped port 1") << 1 << QStringLiteral("/dev/ttyACM0");
        // An interface also switches off the default device, so the answer is empty and not
        // /dev/ttyS2.
        QTest::newRow("network port 3 has no device") << 3 << QString();
        QTest::newRow("port 2") << 2 << QStringLiteral("/dev/ttyS1");
        QTest::newRow("port 4") << 4 << QStringLiteral("/dev/ttyS3");
        QTest::newRow("port 5") << 5 << QStringLiteral("/dev/ttyS4");
        // Ports count from 1 and ttyS devices from 0, so 32767 gives ttyS32766. Zero and negative
        // ports give an empty string, not a path with a negative number.
        QTest::newRow("largest") << 32767 << QStringLiteral("/dev/ttyS32766");
        QTest::newRow("zero") << 0 << QString();
        QTest::newRow("negative") << -1 << QString();
        QTest::newRow("most negative") << -32768 << QString();
    }
    void deviceFor()
    {
        QFETCH(int, port);
        QFETCH(QString, device);
        const Settings settings = parseSettings("port1=/dev/ttyACM0\nport3=net:ppp0\n");
        QCOMPARE(QString::fromStdString(settings.deviceFor(port)), device);
        // Port 3 alone was given an interface; for each other port in the table the name must be
        // empty.
        QCOMPARE(QString::fromStdString(settings.interfaceFor(port)), port == 3 ? QStringLiteral("ppp0") : QString());
    }

    // An empty setting gives the default name in the folder passed in, a relative one is joined to
    // that folder, and an absolute one is used unchanged.
    void stateFilePath_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("path");
        QTest::newRow("default") << QString() << QStringLiteral("/opt/tallicor/PellwickMon.line");
        QTest::newRow("relative") << QStringLiteral("state/line") << QStringLiteral("/opt/tallicor/state/line");
        QTest::newRow("absolute") << QStringLiteral("/run/line") << QStringLiteral("/run/line");
    }
    void stateFilePath()
    {
        QFETCH(QString, setting);
        QFETCH(QString, path);
        Settings settings;
        settings.stateFile = setting.toStdString();
        QCOMPARE(QString::fromStdString(settings.stateFilePath("/opt/tallicor")), path);
    }

    void withLine_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("simulated");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("no file") << QByteArray() << true << QByteArray("line=simulated\n");
        QTest::newRow("rewrites in place, keeps the rest")
            << QByteArray("# probe\nline=serial\nport1=/dev/ttyACM0\n") << true
            << QByteArray("# probe\nline=simulated\nport1=/dev/ttyACM0\n");
        // The unfinished last line gets its newline first; otherwise the new setting would run on
        // into the value of port1.
        QTest::newRow("appends after a last line without newline")
            << QByteArray("port1=/dev/a") << true << QByteArray("port1=/dev/a\nline=simulated\n");
        // The line ending is kept, but the blanks around "=" are not: the whole line is written
        // anew as line=serial.
        QTest::newRow("keeps CRLF") << QByteArray("line = simulated\r\nx=1\r\n") << false
                                    << QByteArray("line=serial\r\nx=1\r\n");
        // The first line= is rewritten and later ones are removed, because the parser lets the
        // last one win and a leftover would undo the change.
        QTest::newRow("drops later line= lines that would override") << QByteArray(
            "line=serial\nfoo\nLine = simulated\nbar\n") << false << QByteArray("line=serial\nfoo\nbar\n");
        QTest::newRow("comments about line= stay")
            << QByteArray("# line=serial\n") << true << QByteArray("# line=serial\nline=simulated\n");
        // A rewritten last line stays without a newline, so only the setting itself differs.
        QTest::newRow("last line without newline")
            << QByteArray("a=1\nline=serial") << true << QByteArray("a=1\nline=simulated");
    }
    void withLine()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, simulated);
        QFETCH(QByteArray, expected);
        const Line line = simulated ? Line::Simulated : Line::Serial;
        // The namespace is spelled out because the slot of the same name hides the function inside
        // this class.
        const std::string out = pellwick::withLine(std::string_view(text.constData(), text.size()), line);
        QCOMPARE(QByteArray::fromStdString(out), expected);
        // Reading the result back shows that the chosen line really takes effect, whatever else
        // the text contains.
        QVERIFY(parseSettings(out).line == line);
    }

    void withLineRoundTripsTheShippedFile()
    {
        const std::string text = bundleIni();
        QVERIFY(!text.empty());
        const std::string simulated = pellwick::withLine(text, Line::Simulated);
        QVERIFY(parseSettings(simulated).line == Line::Simulated);
        // Switching there and back must restore the shipped file byte for byte, comments and line
        // endings included.
        QCOMPARE(
            QByteArray::fromStdString(pellwick::withLine(simulated, Line::Serial)), QByteArray::fromStdString(text));
    }

    void lineState_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("up");
        QTest::newRow("no file: down") << QByteArray() << 1 << false;
        QTest::newRow("up: port 1") << QByteArray("up\n") << 1 << true;
        QTest::newRow("up: port 4") << QByteArray("up\n") << 4 << true;
        QTest::newRow("up: not port 0") << QByteArray("up\n") << 0 << false;
        QTest::newRow("up: not a negative port") << QByteArray("up\n") << -1 << false;
        QTest::newRow("blanks, case, CRLF") << QByteArray("  UP \r\n") << 2 << true;
        QTest::newRow("commented out") << QByteArray("# up\n") << 1 << false;
        QTest::newRow("one port up") << QByteArray("down\n2=up\n") << 2 << true;
        QTest::newRow("another port stays down") << QByteArray("down\n2=up\n") << 1 << false;
        // A line for one port outranks the line for every port, even when the latter comes later:
        // port 3 stays down and port 1 is up. Order decides only between lines of the same kind.
        QTest::newRow("one port down in an up line") << QByteArray("3=down\nup\n") << 3 << false;
        QTest::newRow("the others up") << QByteArray("3=down\nup\n") << 1 << true;
        QTest::newRow("port line alone") << QByteArray("1=up") << 1 << true;
        QTest::newRow("last word wins") << QByteArray("2=up\n2 = down\n") << 2 << false;
        QTest::newRow("last all-ports line wins") << QByteArray("up\ndown\n") << 1 << false;
        // Nothing here is a valid state for port 1: a misspelt word, port 0, a port that is not a
        // number, an unknown state, no port and a negative port. It therefore stays down, as with
        // an empty text.
        QTest::newRow("malformed ignored") << QByteArray("upp\n0=up\nx=up\n1=maybe\n=up\n-1=up\n") << 1 << false;
    }
    void lineState()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, port);
        QFETCH(bool, up);
        QCOMPARE(parseLineState(std::string_view(text.constData(), text.size())).isUp(port), up);
    }

    void lineStateEditsRoundTrip()
    {
        LineState state = parseLineState("down\n2=up\n");
        state.setPort(4, true);
        LineState back = parseLineState(formatLineState(state));
        QVERIFY(back == state);
        QVERIFY(back.isUp(2) && back.isUp(4) && !back.isUp(1));

        state.setAll(true);
        // Setting every port at once must drop the single-port entries, since they outrank the
        // common state and would keep their old values.
        QVERIFY(state.ports.empty());
        back = parseLineState(formatLineState(state));
        QVERIFY(back == state);
        // Port 7 was never named, so its answer can come only from the common state.
        QVERIFY(back.isUp(1) && back.isUp(2) && back.isUp(7));
        state.setAll(false);
        QVERIFY(!parseLineState(formatLineState(state)).isUp(2));
    }

    void atomicWriteKeepsPermissionsAndLeavesNoTemporary()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::string path = dir.filePath(QStringLiteral("PellwickMon.line")).toStdString();
        QVERIFY(writeFileAtomically(path, "up\n").empty());
        // A new file is readable by everyone and writable by its owner. Qt reports the rights of
        // the current user separately from the owner's, so both sets of flags are expected.
        QCOMPARE(QFile::permissions(QString::fromStdString(path)),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup
                | QFile::ReadOther);
        QVERIFY(QFile::setPermissions(QString::fromStdString(path), QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY(writeFileAtomically(path, "down\n").empty());
        // The mode was narrowed to the owner before the rewrite, and must not widen again to that
        // of a new file. Only these two flags are compared: others may not read, the owner may
        // still write.
        QCOMPARE(QFile::permissions(QString::fromStdString(path)) & (QFile::ReadOther | QFile::WriteOwner),
            QFile::WriteOwner);
        // The fallback "?" differs from the text that was written, so a failed read fails the
        // comparison.
        QCOMPARE(QString::fromStdString(readSmallFile(path).value_or("?")), QStringLiteral("down\n"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList { QStringLiteral("PellwickMon.line") });

        const std::string nowhere = dir.filePath(QStringLiteral("missing/folder/x.line")).toStdString();
        const std::string error = writeFileAtomically(nowhere, "up\n");
        // Success is an empty string, failure a message that starts with the full path. Missing
        // parent folders are an error and are not created.
        QVERIFY(error.find("could not write \"" + nowhere + "\"") == 0);
    }
};

// The moc file is included last because this class with Q_OBJECT is defined in a source file, and
// the generated code needs its complete definition.
TALLICOR_TEST_MAIN_CORE(TestProbeSettings)
#include "test_probe_settings.moc"
