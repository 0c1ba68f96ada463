// The holder watch on real inotify events: processes of the test open and close a
// pseudo-terminal's device path standing in for the serial port, and lock files come and go in
// a lock folder of the test's own.

#include "probe/Carrier.h"
#include "probe/FileWatch.h"
#include "probe/HolderWatch.h"
#include "probe/Holders.h"
#include "support/IdlePort.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pellwick;

namespace {

// A process that opens a path and holds it until told to close it, then waits to be told to
// end: the dialer. Its close and its exit are separate steps, so each can be seen alone.
class Dialer
{
public:
    explicit Dialer(const std::string& path)
    {
        if (::pipe(m_toChild) != 0 || ::pipe(m_fromChild) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(m_toChild[1]);
            ::close(m_fromChild[0]);
            const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            char c = fd >= 0 ? 'o' : 'f';
            (void)!::write(m_fromChild[1], &c, 1);
            while (::read(m_toChild[0], &c, 1) < 0) { }
            ::close(fd);
            c = 'c';
            (void)!::write(m_fromChild[1], &c, 1);
            while (::read(m_toChild[0], &c, 1) < 0) { }
            ::_exit(0);
        }
        ::close(m_toChild[0]);
        ::close(m_fromChild[1]);
        char c = 0;
        m_opened = m_pid > 0 && ::read(m_fromChild[0], &c, 1) == 1 && c == 'o';
    }
    ~Dialer() { end(); }
    bool opened() const { return m_opened; }
    pid_t pid() const { return m_pid; }
    bool closeDevice()
    {
        char c = 'x';
        return ::write(m_toChild[1], &c, 1) == 1 && ::read(m_fromChild[0], &c, 1) == 1 && c == 'c';
    }
    void end()
    {
        if (m_pid <= 0)
            return;
        ::close(m_toChild[1]);
        ::close(m_fromChild[0]);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    int m_toChild[2] = { -1, -1 };
    int m_fromChild[2] = { -1, -1 };
    pid_t m_pid = -1;
    bool m_opened = false;
};

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

class TestProbeWatch : public QObject
{
    Q_OBJECT
private slots:
    // Idle costs nothing: one scan answers until something happens to the device.
    void idleScansOnce()
    {
        IdlePort port;
        QVERIFY(!port.path().empty());
        HolderWatch watch(HolderScan("/proc", {}, ::getpid()), {});
        for (int tick = 0; tick < 100; ++tick)
            QVERIFY(!watch.heldElsewhere(port.path()));
        QCOMPARE(watch.scans(), 1L);
    }

    // One poll stands in for the reads of the watches during one probe: a change before it is
    // told, one after it at the next probe, and a watch not asked meanwhile reads for itself
    // later.
    void aPollStandsInForTheReadsOfOneProbe()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("PellwickMon.ini"));
        QVERIFY(writeFile(file, "line=serial\n"));
        FileWatch settings(file.toStdString());
        if (!settings.isWatching())
            QSKIP("the temporary folder's file system is not one whose changes inotify reports");
        IdlePort port;
        QVERIFY(!port.path().empty());
        HolderWatch holders(HolderScan("/proc", {}, ::getpid()), {});
        QVERIFY(settings.mayHaveChanged()); // the first question
        QVERIFY(!holders.heldElsewhere(port.path()));
        const long scans = holders.scans();

        {
            const PolledWatches polled({&settings}, &holders);
            QVERIFY(!settings.mayHaveChanged());
            QVERIFY(!holders.heldElsewhere(port.path()));
        }
        QCOMPARE(holders.scans(), scans);

        QVERIFY(writeFile(file, "line=simulated\n"));
        Dialer dialer(port.path());
        QVERIFY(dialer.opened());
        {
            const PolledWatches polled({&settings}, &holders);
            QVERIFY(settings.mayHaveChanged());
            QVERIFY(holders.heldElsewhere(port.path()));
        }
        QCOMPARE(holders.scans(), scans + 1);

        // Changed after the poll: not read during the probe, told at the next.
        {
            const PolledWatches polled({&settings}, &holders);
            QVERIFY(writeFile(file, "line=serial\n"));
            QVERIFY(dialer.closeDevice());
            QVERIFY(!settings.mayHaveChanged());
            QVERIFY(holders.heldElsewhere(port.path()));
        }
        {
            const PolledWatches polled({&settings}, &holders);
            QVERIFY(settings.mayHaveChanged());
            QVERIFY(!holders.heldElsewhere(port.path()));
        }

        // Found quiet by a poll but not asked then: a later change is news at its next question.
        { const PolledWatches polled({&settings}, &holders); }
        QVERIFY(writeFile(file, "line=simulated\n"));
        Dialer second(port.path());
        QVERIFY(second.opened());
        QVERIFY(settings.mayHaveChanged());
        QVERIFY(holders.heldElsewhere(port.path()));
        QVERIFY(second.closeDevice());
    }

    // A device last found held by nobody stays so only while a poll finds its watches quiet:
    // a dialer's open and close, and the node going, are news at once. Needs a device node of its own (the
    // null device's, which nothing disturbs) in a folder on a file system whose changes inotify
    // reports; only root may make one.
    void anUnheldDeviceStaysSoOnlyWhileItsWatchesAreQuiet()
    {
        struct stat null {};
        QVERIFY(::stat("/dev/null", &null) == 0);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::string node = QDir(dir.path()).canonicalPath().toStdString() + "/ttyT0";
        if (::mknod(node.c_str(), S_IFCHR | 0600, null.st_rdev) != 0)
            QSKIP("no device node can be made here (it needs root)");
        if (!FileWatch(node, FileWatch::Changes::Name).isWatching())
            QSKIP("the temporary folder's file system is not one whose changes inotify reports");
        const int tried = ::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (tried < 0)
            QSKIP("device nodes cannot be opened in the temporary folder (mounted nodev)");
        ::close(tried);
        SystemDevices devices;
        CarrierProbe carrier(devices);
        QCOMPARE(int(carrier.probe(node)), int(kNotConnected));
        QVERIFY(carrier.holdsNone());
        const long scans = devices.scans();
        for (int tick = 0; tick < 3; ++tick) {
            const PolledWatches polled({devices.nameWatch()}, devices.holderWatch());
            QVERIFY(polled.allQuiet());
            QVERIFY(devices.stillUnheld(node));
        }
        QVERIFY(!devices.stillUnheld(node + "1")); // another device is not known at all

        Dialer dialer(node);
        QVERIFY(dialer.opened());
        {
            const PolledWatches polled({devices.nameWatch()}, devices.holderWatch());
            QVERIFY(!polled.allQuiet());
            carrier.probe(node); // the null device has no modem bits: not connected either way
        }
        QCOMPARE(devices.scans(), scans + 1);
        QVERIFY(!devices.stillUnheld(node)); // held by the dialer
        QVERIFY(dialer.closeDevice());
        {
            const PolledWatches polled({devices.nameWatch()}, devices.holderWatch());
            QVERIFY(!polled.allQuiet());
            QCOMPARE(int(carrier.probe(node)), int(kNotConnected));
        }
        {
            const PolledWatches polled({devices.nameWatch()}, devices.holderWatch());
            QVERIFY(polled.allQuiet());
            QVERIFY(devices.stillUnheld(node));
        }
        // A watch that is missing or not watching is never quiet.
        QVERIFY(!PolledWatches({nullptr}, devices.holderWatch()).allQuiet());

        QVERIFY(::unlink(node.c_str()) == 0);
        {
            const PolledWatches polled({devices.nameWatch()}, devices.holderWatch());
            QVERIFY(!polled.allQuiet());
            QCOMPARE(int(carrier.probe(node)), int(kNotConnected));
        }
    }

    // A dialer opening and closing the port is seen at the next question, each time with one
    // scan, and nothing between.
    void opensAndClosesAreSeen()
    {
        IdlePort port;
        QVERIFY(!port.path().empty());
        HolderWatch watch(HolderScan("/proc", {}, ::getpid()), {});
        QVERIFY(!watch.heldElsewhere(port.path()));

        Dialer dialer(port.path());
        QVERIFY(dialer.opened());
        QVERIFY(watch.heldElsewhere(port.path()));
        const long afterOpen = watch.scans();
        QCOMPARE(afterOpen, 2L);
        for (int tick = 0; tick < 10; ++tick)
            QVERIFY(watch.heldElsewhere(port.path()));
        QCOMPARE(watch.scans(), afterOpen);

        QVERIFY(dialer.closeDevice());
        QVERIFY(!watch.heldElsewhere(port.path()));
        QCOMPARE(watch.scans(), afterOpen + 1);
        QVERIFY(!watch.heldElsewhere(port.path()));
        QCOMPARE(watch.scans(), afterOpen + 1);
    }

    // The dialer was there before anything watched; a dialer's exit is a close as well.
    void dialerStartedFirstIsFound()
    {
        IdlePort port;
        QVERIFY(!port.path().empty());
        Dialer dialer(port.path());
        QVERIFY(dialer.opened());
        HolderWatch watch(HolderScan("/proc", {}, ::getpid()), {});
        QVERIFY(watch.heldElsewhere(port.path()));
        dialer.end();
        QVERIFY(!watch.heldElsewhere(port.path()));
    }

    // Our own open and close (the probe reading carrier) are events too, but never count as
    // someone else holding the port.
    void ownDescriptorIsNotAHolder()
    {
        IdlePort port;
        QVERIFY(!port.path().empty());
        HolderWatch watch(HolderScan("/proc", {}, ::getpid()), {});
        const int fd = ::open(port.path().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        QVERIFY(fd >= 0);
        QVERIFY(!watch.heldElsewhere(port.path()));
        ::close(fd);
        QVERIFY(!watch.heldElsewhere(port.path()));
    }

    // A dialer whose descriptors cannot be listed (root's pppd) is seen by its lock file; the
    // lock folder is watched, so the lock coming and going is seen without a scan between.
    void lockFilesAreWatched()
    {
        IdlePort port;
        QTemporaryDir dir;
        QVERIFY(!port.path().empty() && dir.isValid());
        const QString proc = dir.filePath(QStringLiteral("proc"));
        const QString locks = dir.filePath(QStringLiteral("lock"));
        QVERIFY(QDir().mkpath(proc + QStringLiteral("/300")) && QDir().mkpath(locks));
        HolderWatch watch(HolderScan(proc.toStdString(), { locks.toStdString() }, ::getpid()), { locks.toStdString() });
        QVERIFY(!watch.heldElsewhere(port.path()));

        const QString lock
            = locks + QStringLiteral("/LCK..") + QString::fromStdString(port.path()).section(QLatin1Char('/'), -1);
        QVERIFY(writeFile(lock, "       300\n"));
        QVERIFY(watch.heldElsewhere(port.path()));
        QCOMPARE(watch.scans(), 2L);
        QVERIFY(watch.heldElsewhere(port.path()));
        QCOMPARE(watch.scans(), 2L);

        QVERIFY(QFile::remove(lock));
        QVERIFY(!watch.heldElsewhere(port.path()));
        QCOMPARE(watch.scans(), 3L);

        // Other programs' files in the lock folder say nothing about the port.
        QVERIFY(writeFile(locks + QStringLiteral("/apt.lock"), "1\n"));
        QVERIFY(QFile::remove(locks + QStringLiteral("/apt.lock")));
        QVERIFY(!watch.heldElsewhere(port.path()));
        QCOMPARE(watch.scans(), 3L);
    }

    // Events that come faster than the probe reads them overflow the kernel's queue, and the
    // ones after are lost: a dialer opening the port then is still found. The flood is of other
    // programs' files in the lock folder, which alone would cost no scan.
    void aDialerIsFoundAfterTheQueueOverflows()
    {
        IdlePort port;
        QTemporaryDir dir;
        QVERIFY(!port.path().empty() && dir.isValid());
        QFile limitFile(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
        if (!limitFile.open(QIODevice::ReadOnly))
            QSKIP("the kernel's limit of queued inotify events cannot be read here");
        const int limit = limitFile.readAll().trimmed().toInt();
        QVERIFY(limit > 0);
        const std::string locks = dir.path().toStdString();
        HolderWatch watch(HolderScan("/proc", {locks}, ::getpid()), {locks});
        QVERIFY(!watch.heldElsewhere(port.path()));
        // Each file made, written and removed is three events.
        const std::string other = locks + "/apt.lock";
        for (int i = 0; i <= limit / 3 + 16; ++i) {
            const int fd = ::open(other.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0);
            ::close(fd);
            QVERIFY(::unlink(other.c_str()) == 0);
        }
        Dialer dialer(port.path());
        QVERIFY(dialer.opened());
        QVERIFY(watch.heldElsewhere(port.path()));
        QVERIFY(dialer.closeDevice());
        QVERIFY(!watch.heldElsewhere(port.path()));
    }

    // A USB modem unplugged and plugged in again: its node goes and a new one comes at the same
    // path, which is watched anew, so a dialer opening the new node is found.
    void aNodeMadeAgainIsWatchedAgain()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A pseudo-terminal opens only through its own filesystem's node; the null device
        // stands in for the modem through a node of the test's own.
        struct stat device {};
        QVERIFY(::stat("/dev/null", &device) == 0);
        const std::string node = dir.filePath(QStringLiteral("ttyUSB0")).toStdString();
        if (::mknod(node.c_str(), S_IFCHR | 0600, device.st_rdev) != 0)
            QSKIP("a device node cannot be made here (it needs root)");
        HolderWatch watch(HolderScan("/proc", {}, ::getpid()), {});
        QVERIFY(!watch.heldElsewhere(node));

        QVERIFY(::unlink(node.c_str()) == 0);
        QVERIFY(!watch.heldElsewhere(node)); // unplugged: nobody holds what is not there
        QVERIFY(::mknod(node.c_str(), S_IFCHR | 0600, device.st_rdev) == 0);
        QVERIFY(!watch.heldElsewhere(node));
        Dialer dialer(node);
        QVERIFY(dialer.opened());
        QVERIFY(watch.heldElsewhere(node));
        QVERIFY(dialer.closeDevice());
        QVERIFY(!watch.heldElsewhere(node));
    }

    // Where the device cannot be watched it is scanned for at every question, as before.
    void unwatchableDeviceIsScanned()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::string missing = dir.filePath(QStringLiteral("gone")).toStdString();
        HolderWatch watch(HolderScan("/proc", {}, ::getpid()), {});
        QVERIFY(!watch.heldElsewhere(missing));
        QVERIFY(!watch.heldElsewhere(missing));
        QCOMPARE(watch.scans(), 2L);
    }
};

TALLICOR_TEST_MAIN_CORE(TestProbeWatch)
#include "test_probe_watch.moc"
