#include "monitor/LibraryProbe.h"
#include "support/Privileges.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <dlfcn.h>
#include <unistd.h>

using namespace tallicor;

namespace {

// A program folder into which a stand-in probe library is put under the real one's name.
class ProbeFolder
{
public:
    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString library() const { return m_dir.filePath(LibraryProbe::libraryFileName()); }
    // QFile::copy does not overwrite, so this fails if the folder already holds a library: one
    // install for each folder.
    bool install(const char* built) const { return QFile::copy(QString::fromLocal8Bit(built), library()); }
    bool installJunk() const
    {
        QFile file(library());
        return file.open(QIODevice::WriteOnly) && file.write("not a library\n") > 0;
    }
    // The stand-in's record of the last port it was asked about, through its own export.
    qint16 lastPort() const
    {
        // RTLD_NOLOAD gives a handle only if this very file is already in the process, so asking
        // never loads it and the answer comes from the copy the probe called. The handle counts as
        // one more reference, which the dlclose below gives back without unloading the probe's.
        void* handle = ::dlopen(library().toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD);
        if (!handle)
            return -32768;
        const auto last = reinterpret_cast<qint16 (*)()>(::dlsym(handle, "FakeLastPort"));
        // A missing export gives the same -32768 as a library that is not loaded. No row uses that
        // port, so either case fails the comparison instead of passing by chance.
        const qint16 port = last ? last() : qint16(-32768);
        ::dlclose(handle);
        return port;
    }
    bool isLoaded() const
    {
        void* handle = ::dlopen(library().toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD);
        if (handle)
            ::dlclose(handle);
        return handle != nullptr;
    }

private:
    // Each folder has a path of its own, so a library loaded from it is a fresh one, apart from
    // those that earlier tests left in the process.
    QTemporaryDir m_dir;
};

// The ending shared by the messages for a missing file and for one the loader refuses; a library
// without the function ends differently.
const QString kNotInstalled = QStringLiteral("Tallicor cannot see calls until it is installed.");

} // namespace

class TestLibraryProbe : public QObject
{
    Q_OBJECT
private slots:
    void names()
    {
        QCOMPARE(LibraryProbe::libraryFileName(), QStringLiteral("libPellwickMon.so"));
        QCOMPARE(LibraryProbe().libraryPath(), QCoreApplication::applicationDirPath() + "/libPellwickMon.so");
        QCOMPARE(LibraryProbe(QStringLiteral("/opt/tallicor")).libraryPath(),
            QStringLiteral("/opt/tallicor/libPellwickMon.so"));
    }

    void passesPortAndAnswer_data()
    {
        QTest::addColumn<QString>("library");
        // Ports are held as int but narrowed to qint16 in the call, so a row must stay within that
        // range; 32767 is its upper end.
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("answer");
        QTest::newRow("connected on port 1") << QStringLiteral(FAKE_PROBE_CONNECTED) << 1 << -1;
        QTest::newRow("connected on port 4") << QStringLiteral(FAKE_PROBE_CONNECTED) << 4 << -1;
        QTest::newRow("any port passed unchanged") << QStringLiteral(FAKE_PROBE_CONNECTED) << -5 << -1;
        QTest::newRow("largest port") << QStringLiteral(FAKE_PROBE_CONNECTED) << 32767 << -1;
        // 1 is not connected, and is given back as it came.
        QTest::newRow("answer 1 kept") << QStringLiteral(FAKE_PROBE_ONE) << 2 << 1;
    }
    void passesPortAndAnswer()
    {
        QFETCH(QString, library);
        QFETCH(int, port);
        QFETCH(int, answer);
        ProbeFolder folder;
        QVERIFY(folder.isValid());
        QVERIFY(folder.install(library.toLocal8Bit().constData()));
        LibraryProbe probe(folder.path());
        // Called through the base class, so that what is tested is the override reached through
        // LineProbe.
        LineProbe& seam = probe;
        QCOMPARE(int(seam.modem(qint16(port))), answer);
        QCOMPARE(int(folder.lastPort()), port);
        QCOMPARE(int(seam.modem(3)), answer);
        QCOMPARE(int(folder.lastPort()), 3);
        QVERIFY(probe.isLoaded());
        QCOMPARE(probe.takeLoadError(), QString());
    }

    void loadsAtTheFirstProbeAndStaysLoaded()
    {
        ProbeFolder folder;
        QVERIFY(folder.isValid());
        {
            // The inner block ends the probe's life while the folder lives on, so the last check
            // asks about a library whose probe is gone.
            LibraryProbe probe(folder.path());
            QVERIFY(!probe.isLoaded());
            // Installed after the probe was made: it was not looked for at construction.
            QVERIFY(folder.install(FAKE_PROBE_CONNECTED));
            QVERIFY(!folder.isLoaded());
            QCOMPARE(int(probe.modem(1)), -1);
            QVERIFY(folder.isLoaded());
        }
        // The library keeps what it watches open between probes; it is never unloaded.
        QVERIFY(folder.isLoaded());
    }

    void missingLibrary()
    {
        ProbeFolder folder;
        QVERIFY(folder.isValid());
        LibraryProbe probe(folder.path());
        // Nothing has been tried yet, so a missing file is no error until the first probe.
        QCOMPARE(probe.takeLoadError(), QString());
        QCOMPARE(int(probe.modem(1)), 0);
        QCOMPARE(probe.takeLoadError(),
            QStringLiteral("The line probe \"%1\" could not be loaded: the file is missing. %2")
                .arg(folder.library(), kNotInstalled));
        QCOMPARE(probe.takeLoadError(), QString());

        // Told once: a library that turns up later is not loaded by this run.
        QVERIFY(folder.install(FAKE_PROBE_CONNECTED));
        // The file is there now, but the failed attempt is remembered: still 0, no new message,
        // and nothing loaded.
        QCOMPARE(int(probe.modem(1)), 0);
        QCOMPARE(probe.takeLoadError(), QString());
        QVERIFY(!folder.isLoaded());
    }

    void unloadableLibrary()
    {
        ProbeFolder folder;
        QVERIFY(folder.isValid());
        // The file exists, so this takes the loader's refusal and not the "file is missing"
        // message.
        QVERIFY(folder.installJunk());
        LibraryProbe probe(folder.path());
        QCOMPARE(int(probe.modem(1)), 0);
        const QString error = probe.takeLoadError();
        const QString start = QStringLiteral("The line probe \"%1\" could not be loaded: ").arg(folder.library());
        QVERIFY2(error.startsWith(start), qPrintable(error));
        QVERIFY2(error.endsWith(QStringLiteral(". ") + kNotInstalled), qPrintable(error));
        // The reason is the loader's, without the file name said twice.
        const QString reason = error.mid(start.size(), error.size() - start.size() - kNotInstalled.size() - 2);
        // The 2 taken off in the length above is the ". " between the reason and the ending. The
        // loader's wording is not fixed, so it is only checked to be there and not to repeat the
        // path.
        QVERIFY2(!reason.isEmpty() && !reason.contains(folder.library()), qPrintable(error));
        QCOMPARE(int(probe.modem(1)), 0);
        QCOMPARE(probe.takeLoadError(), QString());
    }

    void libraryWithoutModem()
    {
        ProbeFolder folder;
        QVERIFY(folder.isValid());
        QVERIFY(folder.install(FAKE_PROBE_WITHOUT_MODEM));
        LibraryProbe probe(folder.path());
        // Three probes but one message: the failure is settled at the first and not reported anew
        // at each tick.
        for (int tick = 0; tick < 3; ++tick)
            QCOMPARE(int(probe.modem(1)), 0);
        // The file itself can be opened, yet without "Modem" the probe does not count as loaded.
        QVERIFY(!probe.isLoaded());
        QCOMPARE(probe.takeLoadError(),
            QStringLiteral("The line probe \"%1\" has no function \"Modem\". Tallicor cannot see calls until "
                           "a working line probe is installed.")
                .arg(folder.library()));
        QCOMPARE(probe.takeLoadError(), QString());
    }

    // A settings file the probe cannot follow is told once, naming the setting and what is done
    // instead; a missing or sound one is not told at all.
    void settingsProblems_data()
    {
        QTest::addColumn<QByteArray>("settings"); // empty: no file
        QTest::addColumn<QStringList>("told"); // parts of the message; none: no message
        QTest::newRow("no file") << QByteArray() << QStringList();
        QTest::newRow("sound") << QByteArray("line=simulated\nport1=net:ppp0\nport2=/dev/ttyACM0\n") << QStringList();
        // The text begins with a zero byte, so its length is given, less the literal's own
        // terminator. Built from the pointer alone it would end at that byte and be empty, which
        // this table takes to mean no file.
        QTest::newRow("binary") << QByteArray("\0\x01\x02line=simulated", sizeof("\0\x01\x02line=simulated") - 1)
                                << QStringList { QStringLiteral("not a text file"), QStringLiteral("/dev/ttyS0") };
        QTest::newRow("unknown line= value")
            << QByteArray("line=modem\n")
            << QStringList { QStringLiteral("\"line=modem\" (line 1) is neither line=serial nor line=simulated; the "
                                            "probe answers from the serial line.") };
        // The first line is there so that the long one, 11 + 5000 = 5011 characters, is the second
        // and the number in the message is put to the test.
        QTest::newRow("line too long") << QByteArray("#\nport1=/dev/" + QByteArray(5000, 'x') + "\n")
                                       << QStringList { QStringLiteral("Line 2 is longer than 4096 characters") };
        // Both parts are looked for in the same message, so a second problem must not push out the
        // first.
        QTest::newRow("two problems") << QByteArray("line=sim\nport1=ttyS0\n")
                                      << QStringList { QStringLiteral("line=sim"),
                                             QStringLiteral("port 1 watches /dev/ttyS0") };
    }
    void settingsProblems()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QStringList, told);
        ProbeFolder folder;
        QVERIFY(folder.isValid());
        QVERIFY(folder.install(FAKE_PROBE_CONNECTED));
        LibraryProbe probe(folder.path());
        // Written before the first probe; the block closes the file, so the whole text is on disk
        // when the probe looks.
        if (!settings.isEmpty()) {
            QFile file(probe.settingsPath());
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(settings) == settings.size());
        }
        QCOMPARE(int(probe.modem(1)), -1); // the library answers as ever
        const QString message = probe.takeSettingsProblem();
        if (told.isEmpty()) {
            QCOMPARE(message, QString());
            return;
        }
        QVERIFY2(message.startsWith(QStringLiteral("The line probe's settings file \"%1\"").arg(probe.settingsPath())),
            qPrintable(message));
        for (const QString& part : told)
            QVERIFY2(message.contains(part), qPrintable(message));
        // The file has not changed since, so probing again must not bring the message back.
        QCOMPARE(int(probe.modem(1)), -1);
        QCOMPARE(probe.takeSettingsProblem(), QString()); // once
    }

    // A change of the file is seen at the next probe: told again when it says something else,
    // nothing once it is mended, and told again if it breaks again.
    void settingsProblemsFollowTheFile()
    {
        ProbeFolder folder;
        QVERIFY(folder.isValid());
        QVERIFY(folder.install(FAKE_PROBE_CONNECTED));
        LibraryProbe probe(folder.path());
        const auto write = [&probe](const QByteArray& text) {
            QFile file(probe.settingsPath());
            return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
        };
        QVERIFY(write("line=sim\n"));
        // The answer does not matter here; the call is made because probing is what looks at the
        // file again.
        probe.modem(1);
        QVERIFY(probe.takeSettingsProblem().contains(QLatin1String("line=sim")));
        QVERIFY(write("line=simulatd\n"));
        probe.modem(1);
        QVERIFY(probe.takeSettingsProblem().contains(QLatin1String("line=simulatd")));
        QVERIFY(write("line=simulated\n"));
        probe.modem(1);
        QCOMPARE(probe.takeSettingsProblem(), QString());
        // The same text as two writes ago: the sound file in between makes it news again.
        QVERIFY(write("line=simulatd\n"));
        probe.modem(1);
        QVERIFY(probe.takeSettingsProblem().contains(QLatin1String("line=simulatd")));

        // Only the file refuses: its folder stays open to every user, root acting as "nobody" too.
        QVERIFY(QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                         | QFile::ReadOther | QFile::ExeOther));
        // The text stays as it was and only the right to read goes. Root reads past permission
        // bits, so the probe below is made as another user, or a run as root would meet no
        // refusal.
        QVERIFY(QFile::setPermissions(probe.settingsPath(), QFile::WriteOwner));
        {
            testsupport::ActingAsNobody nobody;
            QVERIFY(nobody.ok());
            probe.modem(1);
        }
        QVERIFY(probe.takeSettingsProblem().contains(QLatin1String("cannot be read (Permission denied)")));
    }
};

// The test class is defined in this .cpp, so the moc output has to be included below it for its
// meta-object code to be built.
TALLICOR_TEST_MAIN_CORE(TestLibraryProbe)
#include "test_libraryprobe.moc"
