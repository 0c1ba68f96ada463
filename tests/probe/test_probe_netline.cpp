// A network interface as a port's line, against real kernel interfaces in a private network
// namespace of the test's own: a tun device named like a modem's PPP link (a process of the
// test attached to it gives it carrier, its exit takes the link away), a veth pair for a link
// that reports its carrier, a link's byte counters against the traffic sent through it, the
// built library's Modem, tallicor-line and a call logged by the real program from a copy of the
// bundle. Making interfaces needs root; as another user every test skips.

#include "support/TestDatabase.h"
#include "support/TestMain.h"
#include "probe/NetLink.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <arpa/inet.h>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pellwick;

namespace {

constexpr const char* kLink = "ppp7";

// A process attached to a tun device of the given name, as pppd is to its ppp unit: the
// interface lives while the process does. persist leaves it behind without carrier instead.
class TunHolder
{
public:
    explicit TunHolder(const char* name, bool persist = false)
    {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(m_release) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(m_release[1]);
            const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
            ifreq request {};
            request.ifr_flags = IFF_TUN | IFF_NO_PI;
            std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
            char ok = fd >= 0 && ::ioctl(fd, TUNSETIFF, &request) == 0
                    && (!persist || ::ioctl(fd, TUNSETPERSIST, 1) == 0)
                ? 'y'
                : 'n';
            (void)!::write(ready[1], &ok, 1);
            if (persist)
                ::_exit(0);
            // Takes what is sent out of the link, as the far end of a PPP link does, until released.
            char packet[2048];
            for (;;) {
                pollfd wait[2] = { { m_release[0], POLLIN, 0 }, { fd, POLLIN, 0 } };
                if (::poll(wait, 2, -1) < 0)
                    continue;
                if (wait[0].revents)
                    break;
                if (wait[1].revents & POLLIN)
                    (void)!::read(fd, packet, sizeof packet);
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(m_release[0]);
        char ok = 'n';
        m_attached = m_pid > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 'y';
        ::close(ready[0]);
        if (persist)
            end();
    }
    ~TunHolder() { end(); }
    bool attached() const { return m_attached; }
    // The process exits, as pppd does when the call ends.
    void end()
    {
        if (m_pid <= 0)
            return;
        ::close(m_release[1]);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    int m_release[2] = { -1, -1 };
    pid_t m_pid = -1;
    bool m_attached = false;
};

bool setUp(const char* name, bool up)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request {};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    bool ok = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &request) == 0;
    if (ok) {
        request.ifr_flags = static_cast<short>(up ? (request.ifr_flags | IFF_UP) : (request.ifr_flags & ~IFF_UP));
        ok = ::ioctl(s, SIOCSIFFLAGS, &request) == 0;
    }
    if (s >= 0)
        ::close(s);
    return ok;
}

// The address IPCP gives a PPP link.
bool setAddress(const char* name, const char* address)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request {};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    auto* in = reinterpret_cast<sockaddr_in*>(&request.ifr_addr);
    in->sin_family = AF_INET;
    const bool ok
        = s >= 0 && ::inet_pton(AF_INET, address, &in->sin_addr) == 1 && ::ioctl(s, SIOCSIFADDR, &request) == 0;
    if (s >= 0)
        ::close(s);
    return ok;
}

bool ip(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("ip"), arguments);
    if (!process.waitForFinished(10000) || process.exitCode() != 0) {
        qWarning() << "ip" << arguments << process.readAllStandardError();
        return false;
    }
    return true;
}

QString stateOf(const char* name)
{
    return QString::fromLatin1(linkStateName(linkState(name)));
}

// An IPv4 UDP datagram as the far end of a PPP link would send it, from one address to a port
// at another: header checksum filled in, no UDP checksum (allowed over IPv4).
QByteArray udpPacket(const char* from, const char* to, quint16 port, int payload)
{
    QByteArray packet(20 + 8 + payload, 'x');
    auto* p = reinterpret_cast<unsigned char*>(packet.data());
    std::memset(p, 0, 28);
    p[0] = 0x45; // version 4, 5 words of header
    p[2] = quint8(packet.size() >> 8);
    p[3] = quint8(packet.size());
    p[8] = 64; // time to live
    p[9] = 17; // UDP
    ::inet_pton(AF_INET, from, p + 12);
    ::inet_pton(AF_INET, to, p + 16);
    quint32 sum = 0;
    for (int i = 0; i < 20; i += 2)
        sum += quint32(p[i] << 8 | p[i + 1]);
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    p[10] = quint8(~sum >> 8);
    p[11] = quint8(~sum);
    p[20] = 0x30; // source port 12345
    p[21] = 0x39;
    p[22] = quint8(port >> 8);
    p[23] = quint8(port);
    p[24] = quint8((8 + payload) >> 8);
    p[25] = quint8(8 + payload);
    return packet;
}

// Waits, at most timeoutMs, for the descriptor to have something to read.
bool readable(int fd, int timeoutMs)
{
    pollfd wait { fd, POLLIN, 0 };
    return ::poll(&wait, 1, timeoutMs) == 1;
}

bool writeAll(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

} // namespace

class TestProbeNetLine : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("needs root: the test makes network interfaces in a private network namespace (unshare -n)");
        // The whole test, and every process it starts, lives in a namespace of its own, so its
        // interfaces meet nobody else's.
        QVERIFY2(::unshare(CLONE_NEWNET) == 0, std::strerror(errno));
        QVERIFY(QFile::exists(QStringLiteral("/dev/net/tun")));
    }

    // A PPP-like link: no carrier of its own to report, so up means up, carried and addressed.
    void tunLinkFollowsItsHolder()
    {
        QCOMPARE(stateOf(kLink), QStringLiteral("missing"));
        TunHolder holder(kLink);
        QVERIFY(holder.attached());
        QCOMPARE(stateOf(kLink), QStringLiteral("down"));
        QVERIFY(setUp(kLink, true));
        QCOMPARE(stateOf(kLink), QStringLiteral("down")); // up, but no address yet: IPCP not done
        QVERIFY(setAddress(kLink, "10.64.64.7"));
        QCOMPARE(stateOf(kLink), QStringLiteral("up"));
        QVERIFY(setUp(kLink, false));
        QCOMPARE(stateOf(kLink), QStringLiteral("down"));
        QVERIFY(setUp(kLink, true));
        QVERIFY(setAddress(kLink, "10.64.64.7"));
        QCOMPARE(stateOf(kLink), QStringLiteral("up"));
        holder.end();
        QCOMPARE(stateOf(kLink), QStringLiteral("missing"));
    }

    // Another interface's address says nothing about this link: up without an address of its
    // own, it is still waiting for one.
    void anotherInterfacesAddressIsNotThisLinks()
    {
        TunHolder other("ppp9");
        QVERIFY(other.attached());
        QVERIFY(setUp("ppp9", true));
        QVERIFY(setAddress("ppp9", "10.64.66.9"));
        QCOMPARE(stateOf("ppp9"), QStringLiteral("up"));
        TunHolder holder(kLink);
        QVERIFY(holder.attached());
        QVERIFY(setUp(kLink, true));
        QCOMPARE(stateOf(kLink), QStringLiteral("down"));
        QVERIFY(setAddress(kLink, "10.64.64.7"));
        QCOMPARE(stateOf(kLink), QStringLiteral("up"));
    }

    // A tun device left behind with no process attached has no carrier: not a connection,
    // however it is set up.
    void tunWithoutHolderIsDown()
    {
        TunHolder left("ppp8", true);
        QVERIFY(left.attached());
        QVERIFY(setUp("ppp8", true));
        QVERIFY(setAddress("ppp8", "10.64.65.8"));
        QCOMPARE(stateOf("ppp8"), QStringLiteral("down"));
        QVERIFY(ip({ QStringLiteral("tuntap"), QStringLiteral("del"), QStringLiteral("ppp8"), QStringLiteral("mode"),
            QStringLiteral("tun") }));
        QCOMPARE(stateOf("ppp8"), QStringLiteral("missing"));
    }

    // A link that reports its carrier (a USB modem's wwan0 or usb0 is like a veth end): up
    // when its operational state is up, no address needed; its far end down takes it down.
    void carrierReportingLink()
    {
        QVERIFY(ip({ QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("wwan0"), QStringLiteral("type"),
            QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), QStringLiteral("wwan0-far") }));
        QCOMPARE(stateOf("wwan0"), QStringLiteral("down"));
        QVERIFY(setUp("wwan0", true));
        QCOMPARE(stateOf("wwan0"), QStringLiteral("down")); // no carrier: the far end is down
        QVERIFY(setUp("wwan0-far", true));
        QTRY_COMPARE_WITH_TIMEOUT(stateOf("wwan0"), QStringLiteral("up"), 5000);
        QVERIFY(setUp("wwan0-far", false));
        QTRY_COMPARE_WITH_TIMEOUT(stateOf("wwan0"), QStringLiteral("down"), 5000);
        QVERIFY(ip({ QStringLiteral("link"), QStringLiteral("del"), QStringLiteral("wwan0") }));
        QCOMPARE(stateOf("wwan0"), QStringLiteral("missing"));
    }

    // The byte counters of a PPP-like link move by exactly what went through it: datagrams the
    // test sends out of the link (read back at its far end, the tun descriptor the test holds)
    // and datagrams the far end sends in (received by a socket of the test's).
    void countersCountWhatTheLinkCarried()
    {
        QVERIFY(!linkCounters("ppp9").has_value());
        // Nothing but the test's own traffic: no IPv6 on new links, so no router solicitations.
        QFile ipv6(QStringLiteral("/proc/sys/net/ipv6/conf/default/disable_ipv6"));
        if (ipv6.exists())
            QVERIFY(ipv6.open(QIODevice::WriteOnly) && ipv6.write("1\n") == 2);
        ipv6.close();

        const int tun = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
        QVERIFY2(tun >= 0, std::strerror(errno));
        auto closeTun = qScopeGuard([tun] { ::close(tun); });
        ifreq request {};
        request.ifr_flags = IFF_TUN | IFF_NO_PI;
        std::strncpy(request.ifr_name, "ppp9", IFNAMSIZ - 1);
        QVERIFY2(::ioctl(tun, TUNSETIFF, &request) == 0, std::strerror(errno));
        // Addressed as IPCP leaves a PPP link: ours at this end, the peer's at the far end.
        QVERIFY(setUp("ppp9", true));
        QVERIFY(ip({ QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("10.64.66.1"), QStringLiteral("peer"),
            QStringLiteral("10.64.66.2"), QStringLiteral("dev"), QStringLiteral("ppp9") }));
        const std::optional<LinkCounters> before = linkCounters("ppp9");
        QVERIFY(before.has_value());

        // Out: five datagrams of 100 bytes to the far end, 128 bytes each as IP packets.
        const int out = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        QVERIFY(out >= 0);
        auto closeOut = qScopeGuard([out] { ::close(out); });
        sockaddr_in far {};
        far.sin_family = AF_INET;
        far.sin_port = htons(9);
        ::inet_pton(AF_INET, "10.64.66.2", &far.sin_addr);
        const QByteArray payload(100, 'p');
        std::uint64_t sent = 0;
        for (int i = 0; i < 5; ++i) {
            const ssize_t n = ::sendto(
                out, payload.constData(), std::size_t(payload.size()), 0, reinterpret_cast<sockaddr*>(&far), sizeof far);
            QVERIFY2(n == ssize_t(payload.size()), std::strerror(errno));
        }
        // The link counts a packet sent once its far end has taken it.
        char buffer[2048];
        for (int i = 0; i < 5; ++i) {
            QVERIFY2(readable(tun, 5000), "the datagram never reached the link's far end");
            const ssize_t n = ::read(tun, buffer, sizeof buffer);
            QCOMPARE(n, ssize_t(128));
            sent += std::uint64_t(n);
        }

        // In: three datagrams of 300 bytes from the far end to a port the test listens on.
        const int in = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        QVERIFY(in >= 0);
        auto closeIn = qScopeGuard([in] { ::close(in); });
        sockaddr_in here {};
        here.sin_family = AF_INET;
        ::inet_pton(AF_INET, "10.64.66.1", &here.sin_addr);
        QVERIFY(::bind(in, reinterpret_cast<sockaddr*>(&here), sizeof here) == 0);
        socklen_t length = sizeof here;
        QVERIFY(::getsockname(in, reinterpret_cast<sockaddr*>(&here), &length) == 0);
        const QByteArray packet = udpPacket("10.64.66.2", "10.64.66.1", ntohs(here.sin_port), 300);
        std::uint64_t received = 0;
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(::write(tun, packet.constData(), std::size_t(packet.size())), ssize_t(packet.size()));
            received += std::uint64_t(packet.size());
            QVERIFY2(readable(in, 5000), "the far end's datagram never arrived");
            QCOMPARE(::recv(in, buffer, sizeof buffer, 0), ssize_t(300));
        }

        const std::optional<LinkCounters> after = linkCounters("ppp9");
        QVERIFY(after.has_value());
        QCOMPARE(after->sent - before->sent, sent);
        QCOMPARE(after->received - before->received, received);
        QCOMPARE(sent, std::uint64_t(5 * 128));
        QCOMPARE(received, std::uint64_t(3 * 328));
        QVERIFY(!readable(tun, 0)); // nothing else went out of the link
    }

    // The built library and tallicor-line from a folder of their own, with port 1 on the link.
    void modemAndStatusAnswerFromTheLink()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString library = dir.filePath(QStringLiteral("libPellwickMon.so"));
        const QString tool = dir.filePath(QStringLiteral("tallicor-line"));
        QVERIFY(QFile::copy(QStringLiteral(PELLWICK_LIBRARY), library) && QFile::copy(QStringLiteral(LINE_TOOL), tool));
        QVERIFY(writeAll(dir.filePath(QStringLiteral("PellwickMon.ini")),
            "line=serial\nport1=net:ppp7\nport2=" + dir.filePath(QStringLiteral("none")).toUtf8() + "\n"));
        void* handle = ::dlopen(library.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
        QVERIFY2(handle, ::dlerror());
        auto closeLibrary = qScopeGuard([handle] { ::dlclose(handle); });
        const auto modem = reinterpret_cast<std::int16_t (*)(std::int16_t)>(::dlsym(handle, "Modem"));
        QVERIFY(modem);
        const auto status = [&tool] {
            QProcess process;
            process.start(tool, { QStringLiteral("status") });
            process.waitForFinished(10000);
            return QString::fromLocal8Bit(process.readAllStandardOutput());
        };

        QCOMPARE(int(modem(1)), 0);
        QVERIFY(status().contains(QLatin1String("\nport1=net:ppp7 (missing)\n")));
        TunHolder holder(kLink);
        QVERIFY(holder.attached());
        QVERIFY(setUp(kLink, true) && setAddress(kLink, "10.64.64.7"));
        QCOMPARE(int(modem(1)), -1);
        QCOMPARE(int(modem(2)), 0); // other ports keep their own lines
        QVERIFY(status().contains(QLatin1String("\nport1=net:ppp7 (up)\n")));
        QVERIFY(setUp(kLink, false));
        QCOMPARE(int(modem(1)), 0);
        QVERIFY(status().contains(QLatin1String("\nport1=net:ppp7 (down)\n")));
        QVERIFY(setUp(kLink, true) && setAddress(kLink, "10.64.64.7"));
        QCOMPARE(int(modem(1)), -1);
        holder.end();
        QCOMPARE(int(modem(1)), 0);
    }

    // The real program, from a copy of the bundle, logs a call made on the link: up for about
    // three seconds, ended by the holder's exit, with what was sent through the link in the
    // meantime stored beside it.
    void aCallOnTheLinkIsLogged()
    {
        const QString bundle = qEnvironmentVariable("TALLICOR_BUNDLE_DIR");
        QVERIFY2(!bundle.isEmpty(), "run through ctest, which names the bundle");
        TestDatabase db;
        QVERIFY(db.isValid());
        const auto file = [&db](const char* name) { return db.dir() + QLatin1Char('/') + QLatin1String(name); };
        for (const char* name : { "tallicor", "libPellwickMon.so" })
            QVERIFY2(QFile::copy(bundle + QLatin1Char('/') + QLatin1String(name), file(name)), name);
        QVERIFY(QFile::setPermissions(file("tallicor"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(writeAll(file("PellwickMon.ini"), "line=serial\nport3=net:ppp7\n"));
        QVERIFY(db.exec(QStringLiteral(
            "UPDATE System SET \"New Install\" = 0, \"Registered Name\" = 'Owner', PortNumber = 3")));
        QVERIFY(db.addContact(QStringLiteral("Ann"), QStringLiteral("2"), 0));

        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        QProcess program;
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(file("tallicor"), {});
        QVERIFY(program.waitForStarted());
        auto stop = qScopeGuard([&program] {
            if (program.state() != QProcess::NotRunning) {
                program.kill();
                program.waitForFinished(5000);
            }
        });
        QTRY_VERIFY_WITH_TIMEOUT(
            QFile::exists(runtime.filePath(QStringLiteral("tallicor-%1.lock").arg(::getuid()))), 10000);
        const auto rows = [&db] { return db.scalar(QStringLiteral("SELECT COUNT(*) FROM OutBoundData")).toInt(); };

        // Nothing but the test's own traffic on new links: no IPv6 router solicitations.
        QFile ipv6(QStringLiteral("/proc/sys/net/ipv6/conf/default/disable_ipv6"));
        if (ipv6.exists())
            QVERIFY(ipv6.open(QIODevice::WriteOnly) && ipv6.write("1\n") == 2);
        ipv6.close();
        TunHolder holder(kLink);
        QVERIFY(holder.attached());
        QThread::msleep(1500);
        QCOMPARE(rows(), 0); // there, but not up: no call
        QVERIFY(setUp(kLink, true) && setAddress(kLink, "10.64.64.7"));
        QVERIFY(ip({ QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("10.64.64.0/24"), QStringLiteral("dev"),
            QString::fromLatin1(kLink) }));
        // The call has started, its counters read, once its record is written.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(db.dir() + QStringLiteral("/Call in progress.txt")), 5000);
        const std::optional<LinkCounters> before = linkCounters(kLink);
        QVERIFY(before.has_value());
        // Five datagrams of 100 bytes out of the link: 128 bytes each as IP packets.
        const int out = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        QVERIFY(out >= 0);
        sockaddr_in far {};
        far.sin_family = AF_INET;
        far.sin_port = htons(9);
        ::inet_pton(AF_INET, "10.64.64.8", &far.sin_addr);
        const QByteArray payload(100, 'p');
        for (int i = 0; i < 5; ++i)
            QVERIFY(::sendto(out, payload.constData(), std::size_t(payload.size()), 0, reinterpret_cast<sockaddr*>(&far),
                        sizeof far)
                == ssize_t(payload.size()));
        ::close(out);
        // Taken by the far end, then seen by two more of the program's ticks; the call lasts about
        // three seconds.
        QTRY_COMPARE_WITH_TIMEOUT(linkCounters(kLink)->sent - before->sent, std::uint64_t(640), 5000);
        QThread::msleep(2500);
        holder.end();
        QTRY_COMPARE_WITH_TIMEOUT(rows(), 1, 5000);
        QThread::msleep(1500);
        QCOMPARE(rows(), 1);
        const QVariantMap row = db.rows(QStringLiteral("SELECT * FROM OutBoundData")).value(0);
        QCOMPARE(row.value(QStringLiteral("Name")).toString(), QStringLiteral("Ann"));
        const double seconds
            = (row.value(QStringLiteral("Finish")).toDouble() - row.value(QStringLiteral("Start")).toDouble()) * 86400;
        QVERIFY2(seconds >= 2 && seconds <= 5, qPrintable(QString::number(seconds)));
        QCOMPARE(row.value(QStringLiteral("Length")).toDouble(), 0.0);
        const QList<QVariantMap> traffic = db.rows(QStringLiteral("SELECT * FROM \"Call Traffic\""));
        QCOMPARE(traffic.size(), 1);
        QCOMPARE(traffic[0].value(QStringLiteral("Start")).toDouble(), row.value(QStringLiteral("Start")).toDouble());
        // From the call's first second to its last: the five packets and nothing else.
        QCOMPARE(traffic[0].value(QStringLiteral("Sent")).toLongLong(), 640);
        QCOMPARE(traffic[0].value(QStringLiteral("Received")).toLongLong(), 0);
    }
};

TALLICOR_TEST_MAIN_CORE(TestProbeNetLine)
#include "test_probe_netline.moc"
