/*
 * Checks how HolderScan decides that another process has a device in use, from the descriptor
 * links under a proc folder and from lock files, and how SystemDevices turns a path into a
 * canonical device name. Most scan cases run on a proc and lock folders built in a temporary
 * folder, so their process numbers need not exist on the machine. One case forks a child and reads
 * the real /proc, and the resolve cases use real files, links and nodes. Steps that need root are
 * skipped without it.
 */
#include "probe/Holders.h"
#include "support/TestMain.h"

#include <vector>

#include <QTemporaryDir>

#include <sys/stat.h>

#include <sys/sysmacros.h>

#include <functional>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pellwick;

namespace {

// Given to HolderScan as the process to leave out. It has ttyS2 open and is named in the lock of
// ttyS7, and neither may count as held.
constexpr pid_t kSelf = 999;

// A /proc and a lock folder laid out in a temporary folder: descriptors are links whose targets
// name devices that need not exist, as readlink gives them.
class FakeProc
{
public:
    // proc starts with no processes; one appears when descriptor() or hiddenProcess() makes its
    // folder. A temporary folder that could not be made is not reported here, so a case asks
    // isValid() first.
    FakeProc()
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("proc"));
        QDir(m_dir.path()).mkpath(QStringLiteral("lock"));
        QDir(m_dir.path()).mkpath(QStringLiteral("lock2"));
    }
    bool isValid() const { return m_dir.isValid(); }
    std::string proc() const { return m_dir.filePath(QStringLiteral("proc")).toStdString(); }
    std::string lock(const char* name = "lock") const { return m_dir.filePath(QLatin1String(name)).toStdString(); }

    // symlink() does not look at its target, so "pipe:[4242]" works as well as a device path. One
    // process may be given several descriptors, but a number used twice fails, as the link is
    // already there.
    bool descriptor(pid_t pid, int fd, const char* target)
    {
        const QString folder = m_dir.filePath(QStringLiteral("proc/%1/fd").arg(pid));
        QDir().mkpath(folder);
        return ::symlink(target, QStringLiteral("%1/%2").arg(folder).arg(fd).toLocal8Bit().constData()) == 0;
    }
    // A live process whose descriptors cannot be listed (another user's, or set-user-id).
    bool hiddenProcess(pid_t pid) { return QDir().mkpath(m_dir.filePath(QStringLiteral("proc/%1").arg(pid))); }
    // The file is closed, and so flushed, when the function returns; a scan that follows reads the
    // whole content.
    bool lockFile(const char* folder, const char* name, const QByteArray& content)
    {
        QFile file(m_dir.filePath(QStringLiteral("%1/%2").arg(QLatin1String(folder), QLatin1String(name))));
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }

private:
    // Removed together with this object, so it has to outlive any scan that uses its paths.
    QTemporaryDir m_dir;
};

// Four bytes in the machine's own order: 300 is 2C 01 00 00 on a little-endian one. QByteArray
// copies them, so the local pid may go.
QByteArray binaryPid(std::int32_t pid)
{
    return QByteArray(reinterpret_cast<const char*>(&pid), sizeof pid);
}

} // namespace

class TestProbeHolders : public QObject
{
    Q_OBJECT
private slots:
    void heldElsewhere_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<bool>("held");
        QTest::newRow("open in another process") << QStringLiteral("/dev/ttyS0") << true;
        QTest::newRow("among other descriptors") << QStringLiteral("/dev/ttyACM0") << true;
        QTest::newRow("open nowhere") << QStringLiteral("/dev/ttyS1") << false;
        QTest::newRow("open only in this process") << QStringLiteral("/dev/ttyS2") << false;
        // Process 100 has /dev/ttyS0 open, so comparing only the start of the link's target would
        // answer true.
        QTest::newRow("no prefix match") << QStringLiteral("/dev/ttyS") << false;
        QTest::newRow("no match on a longer name") << QStringLiteral("/dev/ttyS00") << false;
        QTest::newRow("locked by a hidden live process") << QStringLiteral("/dev/ttyS3") << true;
        QTest::newRow("locked by a dead process") << QStringLiteral("/dev/ttyS4") << false;
        // The lock names process 100, which is alive but whose descriptors can be listed and show
        // only ttyS0. What can be looked up overrules the lock.
        QTest::newRow("stale lock: the process has other files") << QStringLiteral("/dev/ttyS5") << false;
        QTest::newRow("old-style binary lock") << QStringLiteral("/dev/ttyS6") << true;
        QTest::newRow("lock in the second lock folder") << QStringLiteral("/dev/ttyUSB0") << true;
        QTest::newRow("lock naming this process") << QStringLiteral("/dev/ttyS7") << false;
        QTest::newRow("lock with no process number") << QStringLiteral("/dev/ttyS8") << false;
        // Anyone can write into the shared lock folder: a lock of another user's naming a live
        // process that cannot be looked into is believed no more than a number picked at random.
        QTest::newRow("another user's lock naming a hidden process") << QStringLiteral("/dev/ttyS9") << false;
    }
    void heldElsewhere()
    {
        QFETCH(QString, device);
        QFETCH(bool, held);
        FakeProc proc;
        QVERIFY(proc.isValid());
        QVERIFY(proc.descriptor(100, 3, "/dev/ttyS0"));
        QVERIFY(proc.descriptor(200, 0, "/dev/pts/1"));
        QVERIFY(proc.descriptor(200, 1, "pipe:[4242]"));
        QVERIFY(proc.descriptor(200, 5, "/dev/ttyACM0"));
        QVERIFY(proc.descriptor(kSelf, 7, "/dev/ttyS2"));
        // No fd folder is made, so nothing can confirm or deny what a lock naming 300 says.
        QVERIFY(proc.hiddenProcess(300));
        QVERIFY(proc.lockFile("lock", "LCK..ttyS3", "       300\n"));
        // There is no folder for 4444 in proc, which is what makes this process dead.
        QVERIFY(proc.lockFile("lock", "LCK..ttyS4", "      4444\n"));
        QVERIFY(proc.lockFile("lock", "LCK..ttyS5", "100\n"));
        QVERIFY(proc.lockFile("lock", "LCK..ttyS6", binaryPid(300)));
        QVERIFY(proc.lockFile("lock2", "LCK..ttyUSB0", "300"));
        QVERIFY(proc.lockFile("lock", "LCK..ttyS7", QByteArray::number(kSelf)));
        QVERIFY(proc.lockFile("lock", "LCK..ttyS8", "\n"));
        QVERIFY(proc.lockFile("lock", "LCK..ttyS9", "300\n"));
        // This lock says the same as the one for ttyS3, which is believed; only the owner differs.
        // Without the chown the row would test nothing new and answer true.
        if (device == QLatin1String("/dev/ttyS9")) {
            if (::geteuid() != 0)
                QSKIP("only root can give a file to another user");
            QCOMPARE(::chown((proc.lock() + "/LCK..ttyS9").c_str(), 65534, 65534), 0);
        }

        const HolderScan scan(proc.proc(), { proc.lock("lock"), proc.lock("lock2") }, kSelf);
        QCOMPARE(scan.heldElsewhere(device.toStdString()), held);
    }

    // With no proc to read and no lock folders the answer is false, not an error.
    void noProcAnswersNotHeld()
    {
        const HolderScan scan("/nonexistent/proc", {}, kSelf);
        QVERIFY(!scan.heldElsewhere("/dev/ttyS0"));
    }

    // 0 means that the content gives no usable process number.
    void lockFilePid_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("pid");
        QTest::newRow("HDB") << QByteArray("      1234\n") << 1234;
        // Four digits are four bytes, just as long as a binary number, so length alone cannot tell
        // the two forms apart.
        QTest::newRow("bare digits") << QByteArray("1234") << 1234;
        QTest::newRow("binary") << binaryPid(4321) << 4321;
        QTest::newRow("binary zero") << binaryPid(0) << 0;
        QTest::newRow("binary negative") << binaryPid(-7) << 0;
        QTest::newRow("empty") << QByteArray() << 0;
        QTest::newRow("zero") << QByteArray("0000000000\n") << 0;
        // Cut down to 32 bits this would become 1215752191, a plausible but wrong process number.
        QTest::newRow("too large") << QByteArray("99999999999\n") << 0;
        // A number further along in the text is not picked out.
        QTest::newRow("words") << QByteArray("pppd 12\n") << 0;
        QTest::newRow("negative text") << QByteArray("-5\n") << 0;
    }
    void lockFilePid()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, pid);
        // The namespace is needed, as the slot itself hides the function of the same name.
        QCOMPARE(int(pellwick::lockFilePid(content.toStdString())), pid);
    }

    // The real /proc: a child process holding a file is seen, our own descriptor is not, and the
    // child's exit is seen at once.
    void realProcessesAreSeen()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The links in /proc give the resolved path. If the temporary folder were reached through
        // a link, the plain path would never match.
        const QString path = QDir(dir.path()).canonicalPath() + QStringLiteral("/held");
        const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_CREAT, 0600);
        QVERIFY(fd >= 0);
        const std::string device = path.toStdString();
        // Used for all the questions below, so it has to read /proc anew for each one, not once
        // when it is built.
        const HolderScan scan("/proc", {}, ::getpid());
        QVERIFY(!scan.heldElsewhere(device));

        int release[2];
        QCOMPARE(::pipe(release), 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        // The child leaves by _exit(), which runs no destructors or exit handlers, so the
        // temporary folder stays in place for the parent.
        if (child == 0) {
            // Holds the inherited descriptor until the parent closes its end of the pipe.
            ::close(release[1]);
            char c;
            // read() gives 0 once no write end is open. That is why the child first closes its own
            // copy: with it open, it would wait for itself for ever. An interrupted read is simply
            // tried again.
            while (::read(release[0], &c, 1) < 0) { }
            ::_exit(0);
        }
        ::close(release[0]);
        // No waiting is needed: the child has the descriptor from the moment fork() returns.
        QVERIFY(scan.heldElsewhere(device));

        ::close(release[1]);
        int status = 0;
        // Has to come after the parent's write end is closed, or parent and child would wait for
        // each other. Once it returns, the child is gone from /proc.
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(!scan.heldElsewhere(device));
        ::close(fd);
    }

    void resolveTakesCharacterDevicesOnly()
    {
        SystemDevices devices;
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("plain"));
        // Opening creates the file, and the temporary QFile closes it again at the end of the
        // statement.
        QVERIFY(QFile(file).open(QIODevice::WriteOnly));
        const QString link = dir.filePath(QStringLiteral("null-link"));
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), link));

        QCOMPARE(devices.resolve("/dev/null"), std::string("/dev/null"));
        // The answer is the device's own name, not the link's, so two names for one device compare
        // equal.
        QCOMPARE(devices.resolve(link.toStdString()), std::string("/dev/null"));
        QCOMPARE(devices.resolve(file.toStdString()), std::string());
        QCOMPARE(devices.resolve(dir.path().toStdString()), std::string());
        QCOMPARE(devices.resolve(dir.filePath(QStringLiteral("missing")).toStdString()), std::string());
    }

    // The same device asked about every second is seen as soon as its node comes, goes, is
    // replaced by a plain file or a link, or comes back: each answer is what a fresh look gives.
    void aDeviceAskedAgainFollowsItsNode()
    {
        // One object serves all the steps, so an answer kept from an earlier step would show up as
        // a wrong one later.
        SystemDevices devices;
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::string path = dir.filePath(QStringLiteral("ttyModem")).toStdString();
        const auto device = [&] { return ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; };
        const auto plain = [&] { return QFile(QString::fromStdString(path)).open(QIODevice::WriteOnly); };
        const auto link = [&] { return ::symlink("/dev/null", path.c_str()) == 0; };
        const auto gone = [&] { return ::unlink(path.c_str()) == 0; };
        const bool root = ::geteuid() == 0;
        // change is run once and returns whether it worked; canonical is the answer expected
        // afterwards, empty for no device.
        struct Step
        {
            const char* what;
            std::function<bool()> change;
            std::string canonical;
        };
        // The order matters, as each change builds on what the last one left: a link cannot be
        // made over an existing name, and removing a missing one fails.
        std::vector<Step> steps = {
            {"missing", [] { return true; }, {}},
            {"a plain file", plain, {}},
            {"removed", gone, {}},
            {"a link to a device", link, "/dev/null"},
            {"the link removed", gone, {}},
        };
        if (root) {
            // Starts with the path free, as the last step above leaves it. The last two steps swap
            // the node and the file in one go, so no question is asked while the name is missing.
            steps.insert(steps.end(), {{"a device node", device, path},
                                       {"the node removed", gone, {}},
                                       {"the node made again", device, path},
                                       {"replaced by a plain file", [&] { return gone() && plain(); }, {}},
                                       {"a node once more", [&] { return gone() && device(); }, path}});
        }
        for (const Step& step : steps) {
            QVERIFY2(step.change(), step.what);
            // The first question follows a change and the others follow an unchanged node; all
            // three must give the same answer.
            for (int ask = 0; ask < 3; ++ask)
                QVERIFY2(devices.resolve(path) == step.canonical, step.what);
        }
        // Comes after the loop, so the steps that need no root have already run and been checked.
        if (!root)
            QSKIP("making a device node needs root; the steps without one passed");
    }
};

TALLICOR_TEST_MAIN_CORE(TestProbeHolders)
#include "test_probe_holders.moc"
