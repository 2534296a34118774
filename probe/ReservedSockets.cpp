/*
 * Tries a datagram ICMP socket for IPv4 and then IPv6, and keeps a raw one only where the datagram
 * one fails with an error that the socket policy answers with raw. A family that fails at any step
 * is left out without an error, so the result may be empty.
 */
#include "probe/ReservedSockets.h"

#include "engine/IcmpSocketPolicy.h"

#include <cerrno>
#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace probe {

namespace {

// Blocks every ICMP type until a prober sets the filter it needs.
bool TakeNothing(int fd, int domain) {
    if (domain == AF_INET) {
        // A set bit blocks its type, so all ones lets none through.
        icmp_filter filter{~0u};
        return ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter) == 0;
    }
    icmp6_filter filter;
    ICMP6_FILTER_SETBLOCKALL(&filter);
    return ::setsockopt(fd, SOL_ICMPV6, ICMP6_FILTER, &filter, sizeof filter) == 0;
}

} // namespace

std::vector<int> OpenRawSocketsWhereNeeded() {
    std::vector<int> sockets;
    for (auto [domain, protocol] :
         {std::pair{AF_INET, int{IPPROTO_ICMP}}, std::pair{AF_INET6, int{IPPROTO_ICMPV6}}}) {
        int datagram = ::socket(domain, SOCK_DGRAM | SOCK_CLOEXEC, protocol);
        if (datagram >= 0) {
            ::close(datagram);
            continue;
        }
        // Reads the errno of the failed datagram socket, so no other call may come between.
        if (!platform::FallsBackToRaw(errno))
            continue;
        int raw = ::socket(domain, SOCK_RAW | SOCK_CLOEXEC, protocol);
        if (raw < 0)
            continue;
        if (!TakeNothing(raw, domain)) {
            ::close(raw);
            continue;
        }
        sockets.push_back(raw);
    }
    return sockets;
}

} // namespace probe
