/*
 * Picks one address from a list by testing each for a route and ranking those that tie by a fixed
 * precedence. The route test opens and closes a socket per address, so a list of one or none is
 * answered without it. The result is a copy and does not depend on the list afterwards.
 */
#include "probe/AddressOrder.h"

#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace probe::detail {
namespace {

// Whether the kernel has a route to the address: a UDP connect sends nothing.
bool Reachable(const Address& address) {
    // The IPv6 form is the larger of the two, so its storage also serves for an IPv4 address.
    sockaddr_in6 to{};
    socklen_t length;
    int domain;
    if (address.family == Family::IPv4) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(to);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(9);
        std::memcpy(&v4.sin_addr, &address.bytes, sizeof v4.sin_addr);
        length = sizeof(sockaddr_in);
        domain = AF_INET;
    } else {
        to.sin6_family = AF_INET6;
        to.sin6_port = htons(9);
        to.sin6_addr = address.bytes;
        length = sizeof to;
        domain = AF_INET6;
    }
    int fd = ::socket(domain, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), length) == 0;
    ::close(fd);
    return connected;
}

bool StartsWith(const in6_addr& address, const uint8_t* prefix, size_t bytes) {
    return std::memcmp(address.s6_addr, prefix, bytes) == 0;
}

} // namespace

int Precedence(const Address& address) {
    if (address.family == Family::IPv4)
        return 10; // ::ffff:0:0/96
    static const uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const uint8_t k6to4[2] = {0x20, 0x02};
    static const uint8_t kCompatible[12] = {};
    // Loopback must be tested before the compatible prefix: ::1 also starts with twelve zero bytes
    // and would get 20 instead of 50.
    if (StartsWith(address.bytes, kLoopback, 16))
        return 50;
    if (StartsWith(address.bytes, k6to4, 2))
        return 30;
    if (StartsWith(address.bytes, kCompatible, 12))
        return 20;
    return 40;
}

Address PreferredAddress(const std::vector<Address>& addresses) {
    if (addresses.size() < 2)
        return addresses.empty() ? Address{} : addresses.front();
    const Address* best = nullptr;
    bool bestReachable = false;
    for (const Address& address : addresses) {
        bool reachable = Reachable(address);
        // A route outweighs precedence: a reachable IPv4 address (10) beats an unreachable IPv6
        // one (40). The strict comparison leaves the earlier address in place on a tie.
        if (best == nullptr || (reachable && !bestReachable) ||
            (reachable == bestReachable && Precedence(address) > Precedence(*best))) {
            best = &address;
            bestReachable = reachable;
        }
    }
    return *best;
}

} // namespace probe::detail
