/*
 * Opens or adopts ICMP sockets and answers two questions about a destination through short-lived
 * UDP sockets. OpenIcmpSocket and AdoptIcmpSocket differ in where the descriptor comes from, but
 * both end in Configure, which applies the options, binds, filters a raw socket and enlarges the
 * buffers. From there on Configure owns the descriptor: it returns it ready for use, or closes it
 * and returns the errno. StatusForSendFailure and PathMtu leave the ICMP sockets alone.
 */
#include "probe/Sockets.h"

// Before any linux/ header: linux/if.h yields to it, not the other way round.
#include <net/if.h>

#include "engine/EchoFilter.h"
#include "engine/IcmpPacket.h"
#include "engine/IcmpRecords.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

namespace probe::detail {
namespace {

// Room for the replies of a sweep that arrive while a batch is sent.
constexpr int kReceiveBuffer = 32 << 20;
// The results of the buffer calls are ignored: a smaller buffer is no reason to refuse the socket.
constexpr int kSendBuffer = 4 << 20;

bool Set(int fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

void SetReceiveBuffer(int fd) {
    // Beyond net.core.rmem_max only with CAP_NET_ADMIN; the plain option
    // then takes what the limit allows.
    if (!Set(fd, SOL_SOCKET, SO_RCVBUFFORCE, kReceiveBuffer))
        Set(fd, SOL_SOCKET, SO_RCVBUF, kReceiveBuffer);
    Set(fd, SOL_SOCKET, SO_SNDBUF, kSendBuffer);
}

uint16_t RandomIdentifier() {
    uint16_t value = 0;
    // GRND_NONBLOCK makes the call fail rather than wait while the kernel's random pool is not
    // ready early in boot; process id and clock then have to do.
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != sizeof value)
        value = static_cast<uint16_t>(::getpid() ^
                                      std::chrono::steady_clock::now().time_since_epoch().count());
    return value;
}

bool ConfigureIpv4(int fd, bool raw, const Options& options) {
    // IP_PMTUDISC_DO sets the don't-fragment bit and refuses packets larger than the path MTU;
    // IP_PMTUDISC_DONT lets them be fragmented.
    if (!Set(fd, SOL_IP, IP_TTL, options.ttl) || !Set(fd, SOL_IP, IP_TOS, options.tos) ||
        !Set(fd, SOL_IP, IP_MTU_DISCOVER, options.dontFragment ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT))
        return false;
    if (!raw)
        // Errors about our requests come through the error queue; the TTL
        // comes with each reply.
        return Set(fd, SOL_IP, IP_RECVERR, 1) && Set(fd, SOL_IP, IP_RECVTTL, 1);
    // A raw IPv4 socket needs neither option: it receives the ICMP errors as packets, and each
    // packet starts with its IP header, which holds the TTL.
    icmp_filter filter{};
    // A set bit drops that ICMP type, hence the complement: types 0, 3, 4, 11 and 12 pass and the
    // other types below 32 are dropped, among them the echo requests others send us.
    filter.data = ~(1u << ICMP_ECHOREPLY | 1u << ICMP_DEST_UNREACH | 1u << ICMP_SOURCE_QUENCH |
                    1u << ICMP_TIME_EXCEEDED | 1u << ICMP_PARAMETERPROB);
    return ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter) == 0;
}

bool ConfigureIpv6(int fd, bool raw, const Options& options) {
    // The hop limit is asked for on both kinds of socket, because even a raw IPv6 socket delivers
    // no IPv6 header to read it from.
    if (!Set(fd, SOL_IPV6, IPV6_UNICAST_HOPS, options.ttl) ||
        !Set(fd, SOL_IPV6, IPV6_TCLASS, options.tos) ||
        !Set(fd, SOL_IPV6, IPV6_MTU_DISCOVER,
             options.dontFragment ? IPV6_PMTUDISC_DO : IPV6_PMTUDISC_DONT) ||
        !Set(fd, SOL_IPV6, IPV6_RECVHOPLIMIT, 1))
        return false;
    if (!raw)
        return Set(fd, SOL_IPV6, IPV6_RECVERR, 1);
    // Block everything first, then open the few types that can answer a request; SETBLOCKALL also
    // initialises the structure.
    icmp6_filter filter;
    ICMP6_FILTER_SETBLOCKALL(&filter);
    for (int type : {ICMP6_ECHO_REPLY, ICMP6_DST_UNREACH, ICMP6_PACKET_TOO_BIG, ICMP6_TIME_EXCEEDED,
                     ICMP6_PARAM_PROB})
        ICMP6_FILTER_SETPASS(type, &filter);
    return ::setsockopt(fd, SOL_ICMPV6, ICMP6_FILTER, &filter, sizeof filter) == 0;
}

// Where requests leave: an interface and a source address of the socket's
// family, where the options name them.
bool Bind(int fd, Family family, const Options& options) {
    const std::string& name = options.interfaceName;
    if (!name.empty() &&
        ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name.c_str(), socklen_t(name.size())) != 0)
        return false;
    // A source of the other family, or none, is no error: the kernel then picks the source address
    // by route.
    if (options.sourceAddress.family != family)
        return true;
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (family == Family::IPv6) {
        auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
        address->sin6_family = AF_INET6;
        address->sin6_addr = options.sourceAddress.bytes;
        // A link-local source is only meaningful together with its interface, so the bind needs
        // the index.
        if (!name.empty())
            address->sin6_scope_id = ::if_nametoindex(name.c_str());
        length = sizeof *address;
    } else {
        auto* address = reinterpret_cast<sockaddr_in*>(&storage);
        address->sin_family = AF_INET;
        // An IPv4 address takes the first four bytes of the field. The port stays 0, which on a
        // datagram ICMP socket lets the kernel choose the echo identifier.
        std::memcpy(&address->sin_addr, &options.sourceAddress.bytes, sizeof address->sin_addr);
        length = sizeof *address;
    }
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&storage), length) == 0;
}

OpenedSocket Configure(int fd, Family family, bool raw, const Options& options) {
    OpenedSocket opened{fd, raw, raw ? RandomIdentifier() : uint16_t{0}, 0, family};
    int domain = family == Family::IPv6 ? AF_INET6 : AF_INET;
    // The chain stops at the first option that fails, so errno still belongs to that one below.
    bool configured = Set(fd, SOL_SOCKET, SO_TIMESTAMPNS, 1) &&
                      (family == Family::IPv6 ? ConfigureIpv6(fd, raw, options)
                                              : ConfigureIpv4(fd, raw, options)) &&
                      Bind(fd, family, options);
    // A raw socket sees the echo replies of every process on the host; the filter narrows them to
    // our identifier. A datagram socket is matched to its identifier by the kernel.
    if (configured && raw)
        configured = platform::icmp::AttachEchoFilter(fd, domain, opened.identifier) == 0;
    if (!configured) {
        // Saved before close, which may change errno.
        opened.error = errno;
        ::close(fd);
        opened.fd = -1;
        return opened;
    }
    SetReceiveBuffer(fd);
    return opened;
}

// A UDP socket connected to destination (nothing is sent), or -1.
int ConnectedUdp(const Address& destination, bool broadcast) {
    bool ipv6 = destination.family == Family::IPv6;
    // Connecting a UDP socket only makes the kernel look up the route and fix the peer, which is
    // enough for both callers.
    int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (ipv6) {
        auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
        address->sin6_family = AF_INET6;
        address->sin6_port = htons(9); // discard; connect needs a port for IPv6
        address->sin6_addr = destination.bytes;
        length = sizeof *address;
    } else {
        auto* address = reinterpret_cast<sockaddr_in*>(&storage);
        address->sin_family = AF_INET;
        address->sin_port = htons(9);
        std::memcpy(&address->sin_addr, &destination.bytes, sizeof address->sin_addr);
        length = sizeof *address;
    }
    // Without SO_BROADCAST, connecting to a broadcast address fails with EACCES. PathMtu leaves it
    // off and so reports 0 for such an address.
    if ((broadcast && !Set(fd, SOL_SOCKET, SO_BROADCAST, 1)) ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Tells only whether the connect succeeds once broadcasting is allowed, which an ordinary
// reachable address passes too. The answer means broadcast only after a send has failed with
// EACCES, as its caller checks first.
bool IsBroadcast(const Address& destination) {
    if (destination.family != Family::IPv4)
        return false;
    int fd = ConnectedUdp(destination, true);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace

// The error comes in as a value because the test socket may change errno.
uint32_t StatusForSendFailure(int error, const Address& destination) {
    if (error == EACCES && IsBroadcast(destination))
        return IP_BAD_DESTINATION;
    return platform::icmp::StatusForSendError(error);
}

uint32_t PathMtu(const Address& destination) {
    if (destination.family == Family::Any)
        return 0;
    int fd = ConnectedUdp(destination, false);
    if (fd < 0)
        return 0;
    int mtu = 0;
    socklen_t length = sizeof mtu;
    bool ipv6 = destination.family == Family::IPv6;
    // The kernel answers IP_MTU and IPV6_MTU from the cached route of a connected socket, so the
    // connect has to come first.
    bool read =
        ::getsockopt(fd, ipv6 ? SOL_IPV6 : SOL_IP, ipv6 ? IPV6_MTU : IP_MTU, &mtu, &length) == 0;
    ::close(fd);
    return read && mtu > 0 ? static_cast<uint32_t>(mtu) : 0;
}

OpenedSocket OpenIcmpSocket(Family family, const Options& options) {
    int domain = family == Family::IPv6 ? AF_INET6 : AF_INET;
    int protocol = family == Family::IPv6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP};
    int flags = SOCK_NONBLOCK | SOCK_CLOEXEC;
    // A datagram socket is tried first unless the policy is RawOnly. Raw follows only when
    // creating the datagram socket failed with an error that FallsBackToRaw accepts; a failure
    // later, in Configure, is returned as it is.
    if (options.sockets != SocketPolicy::RawOnly) {
        int fd = ::socket(domain, SOCK_DGRAM | flags, protocol);
        if (fd >= 0)
            return Configure(fd, family, false, options);
        if (options.sockets == SocketPolicy::DatagramOnly || !platform::FallsBackToRaw(errno))
            return {-1, false, 0, errno, family};
    }
    int fd = ::socket(domain, SOCK_RAW | flags, protocol);
    if (fd < 0)
        return {-1, true, 0, errno, family};
    return Configure(fd, family, true, options);
}

// Owns fd from the first line: each failure closes it, so the caller must not use or close it
// afterwards.
OpenedSocket AdoptIcmpSocket(int fd, const Options& options) {
    int domain = 0;
    int type = 0;
    socklen_t length = sizeof domain;
    bool known = ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0;
    // Set again because getsockopt writes the length it returned into it.
    length = sizeof type;
    known = known && ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0;
    if (!known || (domain != AF_INET && domain != AF_INET6) ||
        (type != SOCK_RAW && type != SOCK_DGRAM)) {
        // Built before close so that errno is still the one from getsockopt. A socket that
        // answered but has the wrong domain or type gets ENOTSOCK.
        OpenedSocket refused{-1, false, 0, known ? ENOTSOCK : errno, Family::Any};
        ::close(fd);
        return refused;
    }
    Family family = domain == AF_INET6 ? Family::IPv6 : Family::IPv4;
    // The present flags are read and kept; F_SETFL with O_NONBLOCK alone would clear the others.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 ||
        ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
        OpenedSocket refused{-1, type == SOCK_RAW, 0, errno, family};
        ::close(fd);
        return refused;
    }
    return Configure(fd, family, type == SOCK_RAW, options);
}

} // namespace probe::detail
