#include "probe/NetLink.h"

#include <cerrno>
#include <cstring>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Netlink rather than /sys/class/net: sysfs shows the interfaces of the network namespace it
// was mounted in, which need not be ours (a program started in a container or after
// "unshare -n" sees someone else's ppp0 there, or none), while a netlink socket always answers
// for the namespace of the process that opens it. It needs no root, and the kernel answers a
// request from within the send, so a short poll is only a guard.

namespace pellwick {

namespace {

    constexpr int kReplyWaitMs = 100;

    class RouteSocket
    {
    public:
        RouteSocket()
            : m_fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE))
        {
        }
        ~RouteSocket()
        {
            if (m_fd >= 0)
                ::close(m_fd);
        }
        RouteSocket(const RouteSocket&) = delete;
        RouteSocket& operator=(const RouteSocket&) = delete;

        bool isValid() const { return m_fd >= 0; }

        bool send(nlmsghdr* request)
        {
            request->nlmsg_seq = ++m_sequence;
            sockaddr_nl kernel {};
            kernel.nl_family = AF_NETLINK;
            return ::sendto(m_fd, request, request->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel)
                == static_cast<ssize_t>(request->nlmsg_len);
        }

        // The next datagram of the reply to the last request; 0 or less when none came in time.
        ssize_t receive(char* buffer, std::size_t size)
        {
            for (;;) {
                pollfd wait { m_fd, POLLIN, 0 };
                const int ready = ::poll(&wait, 1, kReplyWaitMs);
                if (ready < 0 && errno == EINTR)
                    continue;
                if (ready <= 0)
                    return -1;
                const ssize_t n = ::recv(m_fd, buffer, size, MSG_DONTWAIT);
                if (n < 0 && errno == EINTR)
                    continue;
                return n;
            }
        }

        unsigned sequence() const { return m_sequence; }

    private:
        int m_fd;
        unsigned m_sequence = 0;
    };

    struct Link
    {
        bool found = false;
        int index = 0;
        unsigned flags = 0;
        unsigned char operState = IF_OPER_UNKNOWN;
        bool counted = false;
        LinkCounters counters;
    };

    // The reply buffer: aligned for netlink headers, large enough for a link with its statistics.
    struct alignas(nlmsghdr) Buffer
    {
        char bytes[32 * 1024];
    };

    // withStatistics asks for the byte counters too, which the link's state does without.
    Link askLink(RouteSocket& socket, const std::string& name, bool withStatistics = false)
    {
        struct
        {
            nlmsghdr header;
            ifinfomsg info;
            char attributes[RTA_SPACE(IFNAMSIZ) + RTA_SPACE(sizeof(std::uint32_t))];
        } request {};
        request.header.nlmsg_type = RTM_GETLINK;
        request.header.nlmsg_flags = NLM_F_REQUEST;
        request.header.nlmsg_len = NLMSG_LENGTH(sizeof request.info);
        request.info.ifi_family = AF_UNSPEC;
        const auto addAttribute = [&request](unsigned short type, const void* data, std::size_t size) {
            auto* attribute
                = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) + NLMSG_ALIGN(request.header.nlmsg_len));
            attribute->rta_type = type;
            attribute->rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
            std::memcpy(RTA_DATA(attribute), data, size);
            request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(attribute->rta_len);
        };
        addAttribute(IFLA_IFNAME, name.c_str(), name.size() + 1);
        const std::uint32_t mask = withStatistics ? 0 : RTEXT_FILTER_SKIP_STATS;
        addAttribute(IFLA_EXT_MASK, &mask, sizeof mask);

        Link link;
        if (!socket.send(&request.header))
            return link;
        Buffer buffer;
        const ssize_t n = socket.receive(buffer.bytes, sizeof buffer.bytes);
        if (n <= 0)
            return link;
        int left = static_cast<int>(n);
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer.bytes); NLMSG_OK(message, left);
             message = NLMSG_NEXT(message, left)) {
            if (message->nlmsg_seq != socket.sequence() || message->nlmsg_type != RTM_NEWLINK)
                continue; // an error (ENODEV: no such interface) or a stray message
            const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(message));
            link.found = true;
            link.index = info->ifi_index;
            link.flags = info->ifi_flags;
            int attributesLeft = static_cast<int>(IFLA_PAYLOAD(message));
            for (auto* attribute = IFLA_RTA(info); RTA_OK(attribute, attributesLeft);
                 attribute = RTA_NEXT(attribute, attributesLeft)) {
                if (attribute->rta_type == IFLA_OPERSTATE && RTA_PAYLOAD(attribute) >= 1)
                    link.operState = *static_cast<const unsigned char*>(RTA_DATA(attribute));
                // The 64-bit counters where the kernel gives them (they do not wrap at 4 GiB);
                // the attribute is only 4-byte aligned, so it is copied out.
                if (attribute->rta_type == IFLA_STATS64 && RTA_PAYLOAD(attribute) >= sizeof(rtnl_link_stats64)) {
                    rtnl_link_stats64 stats;
                    std::memcpy(&stats, RTA_DATA(attribute), sizeof stats);
                    link.counters = LinkCounters { stats.tx_bytes, stats.rx_bytes };
                    link.counted = true;
                } else if (attribute->rta_type == IFLA_STATS && !link.counted
                           && RTA_PAYLOAD(attribute) >= sizeof(rtnl_link_stats)) {
                    rtnl_link_stats stats;
                    std::memcpy(&stats, RTA_DATA(attribute), sizeof stats);
                    link.counters = LinkCounters { stats.tx_bytes, stats.rx_bytes };
                    link.counted = true;
                }
            }
            break;
        }
        return link;
    }

    // Whether the interface has an address of a wider scope than the link itself (the automatic
    // IPv6 link-local address of a tun device says nothing about a connection).
    bool hasRoutableAddress(RouteSocket& socket, int index)
    {
        struct
        {
            nlmsghdr header;
            ifaddrmsg address;
        } request {};
        request.header.nlmsg_type = RTM_GETADDR;
        request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        request.header.nlmsg_len = NLMSG_LENGTH(sizeof request.address);
        request.address.ifa_family = AF_UNSPEC;
        if (!socket.send(&request.header))
            return false;
        Buffer buffer;
        bool found = false;
        for (;;) {
            const ssize_t n = socket.receive(buffer.bytes, sizeof buffer.bytes);
            if (n <= 0)
                return found;
            int left = static_cast<int>(n);
            for (auto* message = reinterpret_cast<nlmsghdr*>(buffer.bytes); NLMSG_OK(message, left);
                 message = NLMSG_NEXT(message, left)) {
                if (message->nlmsg_seq != socket.sequence())
                    continue;
                if (message->nlmsg_type == NLMSG_DONE || message->nlmsg_type == NLMSG_ERROR)
                    return found;
                if (message->nlmsg_type != RTM_NEWADDR)
                    continue;
                const auto* address = static_cast<const ifaddrmsg*>(NLMSG_DATA(message));
                if (static_cast<int>(address->ifa_index) == index && address->ifa_scope < RT_SCOPE_LINK)
                    found = true; // the rest of the dump is still read, so that it ends cleanly
            }
        }
    }

} // namespace

LinkState linkState(const std::string& interfaceName)
{
    if (interfaceName.empty() || interfaceName.size() >= IFNAMSIZ)
        return LinkState::Missing;
    RouteSocket socket;
    if (!socket.isValid())
        return LinkState::Down;
    const Link link = askLink(socket, interfaceName);
    if (!link.found)
        return LinkState::Missing;
    if (!(link.flags & IFF_UP))
        return LinkState::Down;
    if (link.operState == IF_OPER_UP)
        return LinkState::Up;
    if (link.operState == IF_OPER_UNKNOWN && (link.flags & IFF_LOWER_UP) && hasRoutableAddress(socket, link.index))
        return LinkState::Up;
    return LinkState::Down;
}

std::optional<LinkCounters> linkCounters(const std::string& interfaceName)
{
    if (interfaceName.empty() || interfaceName.size() >= IFNAMSIZ)
        return std::nullopt;
    RouteSocket socket;
    if (!socket.isValid())
        return std::nullopt;
    const Link link = askLink(socket, interfaceName, true);
    if (!link.found || !link.counted)
        return std::nullopt;
    return link.counters;
}

const char* linkStateName(LinkState state)
{
    switch (state) {
    case LinkState::Missing:
        return "missing";
    case LinkState::Down:
        return "down";
    case LinkState::Up:
        return "up";
    }
    return "down";
}

} // namespace pellwick
