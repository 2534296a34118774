#include "probe/Sockets.h"

#include "engine/EchoFilter.h"
#include "engine/IcmpPacket.h"
#include "engine/IcmpRecords.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

namespace probe::detail {
namespace {

// Room for the replies of a sweep that arrive while a batch is sent.
constexpr int kReceiveBuffer = 32 << 20;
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
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != sizeof value)
        value = static_cast<uint16_t>(::getpid() ^
                                      std::chrono::steady_clock::now().time_since_epoch().count());
    return value;
}

bool ConfigureIpv4(int fd, bool raw, const Options& options) {
    if (!Set(fd, SOL_IP, IP_TTL, options.ttl) ||
        !Set(fd, SOL_IP, IP_MTU_DISCOVER, options.dontFragment ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT))
        return false;
    if (!raw)
        // Errors about our requests come through the error queue; the TTL
        // comes with each reply.
        return Set(fd, SOL_IP, IP_RECVERR, 1) && Set(fd, SOL_IP, IP_RECVTTL, 1);
    icmp_filter filter{};
    filter.data = ~(1u << ICMP_ECHOREPLY | 1u << ICMP_DEST_UNREACH | 1u << ICMP_SOURCE_QUENCH |
                    1u << ICMP_TIME_EXCEEDED | 1u << ICMP_PARAMETERPROB);
    return ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter) == 0;
}

bool ConfigureIpv6(int fd, bool raw, const Options& options) {
    if (!Set(fd, SOL_IPV6, IPV6_UNICAST_HOPS, options.ttl) ||
        !Set(fd, SOL_IPV6, IPV6_MTU_DISCOVER,
             options.dontFragment ? IPV6_PMTUDISC_DO : IPV6_PMTUDISC_DONT) ||
        !Set(fd, SOL_IPV6, IPV6_RECVHOPLIMIT, 1))
        return false;
    if (!raw)
        return Set(fd, SOL_IPV6, IPV6_RECVERR, 1);
    icmp6_filter filter;
    ICMP6_FILTER_SETBLOCKALL(&filter);
    for (int type : {ICMP6_ECHO_REPLY, ICMP6_DST_UNREACH, ICMP6_PACKET_TOO_BIG, ICMP6_TIME_EXCEEDED,
                     ICMP6_PARAM_PROB})
        ICMP6_FILTER_SETPASS(type, &filter);
    return ::setsockopt(fd, SOL_ICMPV6, ICMP6_FILTER, &filter, sizeof filter) == 0;
}

OpenedSocket Configure(int fd, Family family, bool raw, const Options& options) {
    OpenedSocket opened{fd, raw, raw ? RandomIdentifier() : uint16_t{0}, 0};
    int domain = family == Family::IPv6 ? AF_INET6 : AF_INET;
    bool configured = Set(fd, SOL_SOCKET, SO_TIMESTAMPNS, 1) &&
                      (family == Family::IPv6 ? ConfigureIpv6(fd, raw, options)
                                              : ConfigureIpv4(fd, raw, options));
    if (configured && raw)
        configured = platform::icmp::AttachEchoFilter(fd, domain, opened.identifier) == 0;
    if (!configured) {
        opened.error = errno;
        ::close(fd);
        opened.fd = -1;
        return opened;
    }
    SetReceiveBuffer(fd);
    return opened;
}

bool IsBroadcast(const Address& destination) {
    if (destination.family != Family::IPv4)
        return false;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    std::memcpy(&address.sin_addr, &destination.bytes, sizeof address.sin_addr);
    bool broadcast =
        Set(fd, SOL_SOCKET, SO_BROADCAST, 1) &&
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return broadcast;
}

} // namespace

uint32_t StatusForSendFailure(int error, const Address& destination) {
    if (error == EACCES && IsBroadcast(destination))
        return IP_BAD_DESTINATION;
    return platform::icmp::StatusForSendError(error);
}

bool FallsBackToRaw(int error) {
    return error == EACCES || error == EPERM || error == EPROTONOSUPPORT ||
           error == ESOCKTNOSUPPORT || error == EAFNOSUPPORT;
}

OpenedSocket OpenIcmpSocket(Family family, const Options& options) {
    int domain = family == Family::IPv6 ? AF_INET6 : AF_INET;
    int protocol = family == Family::IPv6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP};
    int flags = SOCK_NONBLOCK | SOCK_CLOEXEC;
    if (options.sockets != SocketPolicy::RawOnly) {
        int fd = ::socket(domain, SOCK_DGRAM | flags, protocol);
        if (fd >= 0)
            return Configure(fd, family, false, options);
        if (options.sockets == SocketPolicy::DatagramOnly || !FallsBackToRaw(errno))
            return {-1, false, 0, errno};
    }
    int fd = ::socket(domain, SOCK_RAW | flags, protocol);
    if (fd < 0)
        return {-1, true, 0, errno};
    return Configure(fd, family, true, options);
}

} // namespace probe::detail
