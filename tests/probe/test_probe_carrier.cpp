/*
 * Checks CarrierProbe and answer() against serial devices held in memory, where -1 means carrier
 * is up and 0 stands for no carrier and for every kind of failure. A case fills a FakeDevices,
 * hands it by reference to a CarrierProbe, changes the device state between probes and reads back
 * how often the probe resolved, opened and closed. The fake never stops a case itself: a broken
 * rule becomes a line in faults, which each case compares with an empty list at its end. The probe
 * keeps descriptors from one call to the next, so the order of probes within a case matters.
 */
#include "probe/Answer.h"
#include "probe/Carrier.h"
#include "probe/Settings.h"
#include "probe/TextFile.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <fcntl.h>
#include <set>
#include <sys/ioctl.h>

using namespace pellwick;

namespace {

// Devices that exist only in memory. Each knows whether some other process holds it, its modem
// bits and how it fails; every call is checked against the rules a real line needs.
class FakeDevices : public DeviceAccess
{
public:
    // The defaults describe a line in use by a dialer with all modem bits clear, so a case that
    // sets only bits has a device the probe may open.
    struct Device
    {
        bool heldElsewhere = true;
        int bits = 0;
        bool openFails = false;
        bool ioctlFails = false;
    };

    // A std::map does not move its elements on insertion, so a case may keep a reference to an
    // entry while it probes.
    std::map<std::string, Device> devices; // by canonical path
    // Followed one step only, so a target must itself be a key of devices.
    std::map<std::string, std::string> links; // another name for a device
    // Filled by open() and emptied by close(): when it is empty, all that was opened has been
    // given back.
    std::map<int, std::string> descriptors; // ours, open now
    int opens = 0;
    int closes = 0;
    int resolves = 0;
    // Gathered rather than asserted on the spot: QVERIFY and QCOMPARE leave by a plain return,
    // which a function with a result cannot use.
    QStringList faults;

    // Gives an empty string when there is no such device. With the link /dev/modem to
    // /dev/ttyACM0, either name gives /dev/ttyACM0 as long as that device is in the map.
    std::string resolve(const std::string& device) override
    {
        ++resolves;
        const auto link = links.find(device);
        const std::string canonical = link != links.end() ? link->second : device;
        return devices.count(canonical) ? canonical : std::string();
    }
    bool heldElsewhere(const std::string& canonical) override
    {
        // find() rather than operator[], which would create the unknown device, held by default.
        const auto found = devices.find(canonical);
        return found != devices.end() && found->second.heldElsewhere;
    }
    // A broken rule is noted and the call still goes on, so the case sees both the fault and its
    // effect on the counts. A link's own name counts as unresolved here, as only canonical paths
    // are keys.
    int open(const std::string& path, int flags) override
    {
        // Counted before any failure, so attempts that return -1 are included.
        ++opens;
        const auto found = devices.find(path);
        if (found == devices.end())
            faults << QStringLiteral("opened a path that was not resolved: %1").arg(QString::fromStdString(path));
        else if (!found->second.heldElsewhere)
            faults << QStringLiteral("opened %1 while nobody else held it").arg(QString::fromStdString(path));
        for (const auto& [fd, name] : descriptors)
            if (name == path)
                faults << QStringLiteral("opened %1 again while holding it").arg(QString::fromStdString(path));
        // O_RDONLY is zero and cannot be tested as a bit, so the access mode is masked out and
        // compared. On a real line O_NONBLOCK keeps open from waiting for carrier, and O_NOCTTY
        // keeps the line from becoming the controlling terminal.
        if ((flags & O_ACCMODE) != O_RDONLY || !(flags & O_NONBLOCK) || !(flags & O_NOCTTY) || (flags & O_EXCL)
            || (flags & O_TRUNC) || (flags & O_CREAT))
            faults << QStringLiteral("opened with flags %1").arg(flags, 0, 8);
        if (found == devices.end() || found->second.openFails)
            return -1;
        const int fd = m_next++;
        descriptors[fd] = path;
        return fd;
    }
    // The argument is written only on success; after -1 it holds whatever the caller put there.
    int ioctl(int fd, unsigned long request, int* argument) override
    {
        const auto name = descriptors.find(fd);
        if (name == descriptors.end()) {
            faults << QStringLiteral("ioctl on a descriptor not open: %1").arg(fd);
            return -1;
        }
        if (request != TIOCMGET) {
            // Anything else (TIOCEXCL, TCSETS, TIOCMBIC...) would disturb the dialer's line.
            faults << QStringLiteral("ioctl %1 on %2").arg(request, 0, 16).arg(QString::fromStdString(name->second));
            return -1;
        }
        // The entry exists, since open() hands out descriptors only for paths found in devices.
        const Device& device = devices[name->second];
        if (device.ioctlFails)
            return -1;
        *argument = device.bits;
        return 0;
    }
    int close(int fd) override
    {
        ++closes;
        // erase() gives the number of entries removed, so a second close of the same descriptor
        // gives 0 and is noted.
        if (!descriptors.erase(fd))
            faults << QStringLiteral("closed a descriptor not open: %1").arg(fd);
        return 0;
    }

private:
    // Only ever grows, so a number is not handed out twice and the use of a closed descriptor
    // cannot pass for a newer one.
    int m_next = 10;
};

} // namespace

// Each case declares its fake before its probe. Locals are destroyed in reverse order, so the fake
// is still there when the probe's destructor closes what it holds.
class TestProbeCarrier : public QObject
{
    Q_OBJECT
private slots:
    void carrier_data()
    {
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("answer");
        QTest::newRow("carrier") << int(TIOCM_CAR) << -1;
        QTest::newRow("carrier and the rest") << int(TIOCM_CAR | TIOCM_DTR | TIOCM_DSR | TIOCM_RTS | TIOCM_CTS) << -1;
        // Only TIOCM_CAR may decide: a test for any bit at all would answer -1 here.
        QTest::newRow("every other line but carrier")
            << int(TIOCM_DTR | TIOCM_DSR | TIOCM_RTS | TIOCM_CTS | TIOCM_RNG | TIOCM_LE) << 0;
        QTest::newRow("nothing") << 0 << 0;
    }
    void carrier()
    {
        QFETCH(int, bits);
        QFETCH(int, answer);
        FakeDevices fake;
        fake.devices["/dev/ttyS0"].bits = bits;
        CarrierProbe probe(fake);
        QCOMPARE(int(probe.probe("/dev/ttyS0")), answer);
        QCOMPARE(fake.opens, 1);
        QCOMPARE(fake.faults, QStringList());
    }

    // A failure is answered with 0 but not remembered. The opens run 1 for the refused one, 2 for
    // the retry, 3 after the unreadable descriptor was given up, and stay at 3 for a device that
    // does not resolve.
    void failuresAnswerNotConnected()
    {
        FakeDevices fake;
        // Carrier is set, so the 0 that follows can come only from the failed open.
        fake.devices["/dev/ttyS0"] = { .heldElsewhere = true, .bits = TIOCM_CAR, .openFails = true };
        CarrierProbe probe(fake);
        QCOMPARE(int(probe.probe("/dev/ttyS0")), 0);
        QVERIFY(probe.heldDevices().empty());
        // A dialer's exclusive lock (EBUSY) can end, so the next probe tries again.
        fake.devices["/dev/ttyS0"].openFails = false;
        QCOMPARE(int(probe.probe("/dev/ttyS0")), -1);
        QCOMPARE(fake.opens, 2);

        // A descriptor that cannot read the modem bits is given up, not kept.
        fake.devices["/dev/ttyS0"].ioctlFails = true;
        QCOMPARE(int(probe.probe("/dev/ttyS0")), 0);
        QCOMPARE(fake.closes, 1);
        QVERIFY(fake.descriptors.empty());
        fake.devices["/dev/ttyS0"].ioctlFails = false;
        QCOMPARE(int(probe.probe("/dev/ttyS0")), -1);
        QCOMPARE(fake.opens, 3);

        QCOMPARE(int(probe.probe("/dev/ttyS9")), 0); // no such device
        QCOMPARE(fake.opens, 3);
        QCOMPARE(fake.faults, QStringList());
    }

    void neverOpensALineNobodyHolds()
    {
        // A modem left online with no dialer attached: an open and close of ours would pulse DTR
        // and, as the last close, hang it up.
        FakeDevices fake;
        // Carrier is up here as well: a probe that opened the line would answer -1, so both the 0
        // and the count of opens would give it away.
        fake.devices["/dev/ttyS0"] = { .heldElsewhere = false, .bits = TIOCM_CAR };
        CarrierProbe probe(fake);
        for (int tick = 0; tick < 3; ++tick)
            QCOMPARE(int(probe.probe("/dev/ttyS0")), 0);
        QCOMPARE(fake.opens, 0);
        QCOMPARE(fake.faults, QStringList());
    }

    // Takes one line through two dialer sessions with a gap between them. The opens go 0, 1, 1, 2:
    // one for each session, none while nobody else holds the line.
    void holdsTheLineOnlyWhileTheDialerDoes()
    {
        FakeDevices fake;
        FakeDevices::Device& line = fake.devices["/dev/ttyS0"];
        line = { .heldElsewhere = false, .bits = 0 };
        CarrierProbe probe(fake);
        QCOMPARE(int(probe.probe("/dev/ttyS0")), 0);

        // The dialer opens the port and dials: one open of ours for the whole session, never one
        // per tick (a fresh open raises DTR, also in the middle of a dialer's own hang-up).
        line.heldElsewhere = true;
        QCOMPARE(int(probe.probe("/dev/ttyS0")), 0);
        line.bits = TIOCM_CAR | TIOCM_DTR;
        for (int tick = 0; tick < 5; ++tick)
            QCOMPARE(int(probe.probe("/dev/ttyS0")), -1);
        line.bits = TIOCM_DTR; // the dialer dropped DTR itself and the carrier went
        QCOMPARE(int(probe.probe("/dev/ttyS0")), 0);
        QCOMPARE(fake.opens, 1);
        QCOMPARE(fake.closes, 0);

        // The dialer closes: our descriptor must not keep DTR up any longer than one tick.
        line.heldElsewhere = false;
        // Carrier is left on, so the next 0 shows that a line no longer held elsewhere is not
        // read, whatever its bits.
        line.bits = TIOCM_CAR;
        QCOMPARE(int(probe.probe("/dev/ttyS0")), 0);
        QCOMPARE(fake.closes, 1);
        QVERIFY(fake.descriptors.empty());
        // One more probe in the gap must not open the line again.
        QCOMPARE(int(probe.probe("/dev/ttyS0")), 0);
        QCOMPARE(fake.opens, 1);

        // The next session opens it afresh.
        line.heldElsewhere = true;
        QCOMPARE(int(probe.probe("/dev/ttyS0")), -1);
        QCOMPARE(fake.opens, 2);
        QCOMPARE(fake.faults, QStringList());
    }

    // A probe looks after all the devices it holds, not just the one it is asked about. Otherwise
    // a line dropped from the settings would stay open with nobody left to ask for it.
    void letsGoOfADeviceNoLongerWatched()
    {
        FakeDevices fake;
        fake.devices["/dev/ttyS0"].bits = TIOCM_CAR;
        fake.devices["/dev/ttyS1"].bits = 0;
        CarrierProbe probe(fake);
        QCOMPARE(int(probe.probe("/dev/ttyS0")), -1);

        // The watched port changes; the old line stays held while its dialer holds it...
        QCOMPARE(int(probe.probe("/dev/ttyS1")), 0);
        QCOMPARE(probe.heldDevices().size(), std::size_t(2));
        QCOMPARE(fake.closes, 0);
        // ...and is let go at the first probe after its dialer closed, whatever port is probed.
        fake.devices["/dev/ttyS0"].heldElsewhere = false;
        // This probe of ttyS1 has to close ttyS0 and keep its own descriptor, hence one close in
        // all.
        QCOMPARE(int(probe.probe("/dev/ttyS1")), 0);
        QCOMPARE(fake.closes, 1);
        QCOMPARE(probe.heldDevices().count("/dev/ttyS0"), std::size_t(0));
        QCOMPARE(probe.heldDevices().count("/dev/ttyS1"), std::size_t(1));
        QCOMPARE(fake.faults, QStringList());
    }

    void closesWhatItHoldsWhenDestroyed()
    {
        FakeDevices fake;
        fake.devices["/dev/ttyS0"].bits = TIOCM_CAR;
        fake.devices["/dev/ttyS3"].bits = TIOCM_CAR;
        {
            // The inner block ends the probe's life before the checks, while the fake lives on to
            // be looked at.
            CarrierProbe probe(fake);
            probe.probe("/dev/ttyS0");
            probe.probe("/dev/ttyS3");
            QCOMPARE(fake.descriptors.size(), std::size_t(2));
        }
        QVERIFY(fake.descriptors.empty());
        QCOMPARE(fake.faults, QStringList());
    }

    // Port n is /dev/ttyS(n-1) unless a line portN= names another device for that port alone. The
    // column opened lists what is still open after one answer; empty means nothing is.
    void portsAndDevices_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("opened");
        QTest::newRow("port 1 is ttyS0") << QByteArray() << 1 << -1 << QStringLiteral("/dev/ttyS0");
        QTest::newRow("port 4 is ttyS3") << QByteArray() << 4 << 0 << QStringLiteral("/dev/ttyS3");
        QTest::newRow("USB modem mapped to port 1")
            << QByteArray("port1=/dev/ttyACM0\n") << 1 << -1 << QStringLiteral("/dev/ttyACM0");
        QTest::newRow("mapping one port leaves the others")
            << QByteArray("port1=/dev/ttyACM0\n") << 2 << 0 << QStringLiteral("/dev/ttyS1");
        QTest::newRow("a link is opened by its device")
            << QByteArray("port3=/dev/modem\n") << 3 << -1 << QStringLiteral("/dev/ttyACM0");
        QTest::newRow("port 0") << QByteArray() << 0 << 0 << QString();
        QTest::newRow("negative port") << QByteArray() << -1 << 0 << QString();
        // The lowest 16-bit value: taking 1 from it in 16 bits would wrap round to 32767.
        QTest::newRow("most negative port") << QByteArray() << -32768 << 0 << QString();
        QTest::newRow("port with no device") << QByteArray() << 32767 << 0 << QString();
        // ttyS0 has carrier, so falling back to it when the mapped device is missing would answer
        // -1.
        QTest::newRow("mapped to a missing device") << QByteArray("port1=/dev/ttyUSB9\n") << 1 << 0 << QString();
    }
    void portsAndDevices()
    {
        QFETCH(QByteArray, ini);
        QFETCH(int, port);
        QFETCH(int, answer);
        QFETCH(QString, opened);
        FakeDevices fake;
        fake.devices["/dev/ttyS0"].bits = TIOCM_CAR;
        fake.devices["/dev/ttyS1"].bits = 0;
        // A bit other than carrier, so port 4 is opened and still answers 0.
        fake.devices["/dev/ttyS3"].bits = TIOCM_DSR;
        fake.devices["/dev/ttyACM0"].bits = TIOCM_CAR;
        fake.links["/dev/modem"] = "/dev/ttyACM0";
        CarrierProbe carrier(fake);
        const Settings settings = parseSettings(std::string_view(ini.constData(), ini.size()));
        // The namespace is needed, as the local int answer hides the function of that name.
        QCOMPARE(int(pellwick::answer(settings, "/nowhere", std::int16_t(port), carrier)), answer);
        QStringList held;
        for (const auto& [fd, path] : fake.descriptors)
            held << QString::fromStdString(path);
        QCOMPARE(held, opened.isEmpty() ? QStringList() : QStringList { opened });
        // Ports below 1 are turned away before any device name is looked up.
        if (port < 1)
            QCOMPARE(fake.resolves, 0);
        QCOMPARE(fake.faults, QStringList());
    }

    void simulatedLineTouchesNoDevice()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::string folder = dir.path().toStdString();
        // The first line applies to ports without a line of their own: port 1 is up, port 2 falls
        // back to down. An empty result means the write succeeded.
        QVERIFY(writeFileAtomically(joinPath(folder, kStateFile), "down\n1=up\n").empty());

        FakeDevices fake;
        fake.devices["/dev/ttyS0"].bits = TIOCM_CAR;
        CarrierProbe carrier(fake);
        // A serial answer comes first, so the probe already holds ttyS0 when the settings turn to
        // the simulated line.
        QCOMPARE(int(pellwick::answer(Settings {}, folder, 1, carrier)), -1);
        QCOMPARE(fake.opens, 1);

        const Settings simulated = parseSettings("line=simulated\n");
        QCOMPARE(int(pellwick::answer(simulated, folder, 1, carrier)), -1);
        QCOMPARE(int(pellwick::answer(simulated, folder, 2, carrier)), 0);
        // Still the one from the serial answer: the two simulated ones looked up no device.
        QCOMPARE(fake.resolves, 1);
        QCOMPARE(fake.opens, 1);
        // A device held from the serial line is still let go once its dialer has closed.
        fake.devices["/dev/ttyS0"].heldElsewhere = false;
        QCOMPARE(int(pellwick::answer(simulated, folder, 1, carrier)), -1);
        QVERIFY(fake.descriptors.empty());

        // The folder has no none.line, so port 1 answers 0 although the default state file says it
        // is up.
        QCOMPARE(int(pellwick::answer(parseSettings("line=simulated\nstatefile=none.line\n"), folder, 1, carrier)), 0);
        QCOMPARE(fake.faults, QStringList());
    }
};

// The class with Q_OBJECT is defined in a .cpp, so its generated .moc has to be included after it,
// or its meta-object code is missing at link time.
TALLICOR_TEST_MAIN_CORE(TestProbeCarrier)
#include "test_probe_carrier.moc"
