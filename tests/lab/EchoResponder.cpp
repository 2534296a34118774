// tarnwick_lab_responder
//
// Runs in the echo host's namespace, whose kernel ignores echo requests, and
// answers the requests for the misbehaving addresses of Topology.h: late,
// twice, with a wrong checksum, from the wrong source, under another
// identifier, or late with "host unreachable"; for IPv6 late, twice, from
// the wrong source or under another identifier. Requests for any other
// address go unanswered. Prints "ready" once it listens, then runs until it
// is killed.

#include "engine/SocketMessage.h"
#include "tests/lab/Packet.h"
#include "tests/lab/Topology.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;
namespace packet = lab::packet;

// Quoted from the offending request by an ICMP error: its IP header and
// this much of what follows.
constexpr size_t kQuotedDataSize = 8;

uint32_t Address(const char* dotted) {
    in_addr address{};
    ::inet_pton(AF_INET, dotted, &address);
    return address.s_addr;
}

in6_addr Address6(const char* text) {
    in6_addr address{};
    ::inet_pton(AF_INET6, text, &address);
    return address;
}

// An IPv4 packet with its header, or an ICMPv6 message sent from source.
struct Outgoing {
    Clock::time_point due;
    Bytes packet;
    int family;
    uint32_t destination;
    in6_addr destination6;
    in6_addr source6;
};

Bytes IpPacket(uint32_t source, uint32_t destination, const Bytes& icmp) {
    Bytes ip(packet::kIpHeaderSize + icmp.size());
    ip[0] = 0x45;
    packet::Write16(ip, 2, static_cast<uint16_t>(ip.size()));
    ip[8] = 64; // TTL
    ip[9] = IPPROTO_ICMP;
    // Identification and header checksum are the kernel's to fill in.
    std::memcpy(&ip[12], &source, 4);
    std::memcpy(&ip[16], &destination, 4);
    std::copy(icmp.begin(), icmp.end(), ip.begin() + packet::kIpHeaderSize);
    return ip;
}

Bytes EchoReplyTo(std::span<const uint8_t> request) {
    Bytes icmp(request.begin(), request.end());
    icmp[0] = packet::kEchoReply;
    packet::SealIcmp(icmp);
    return icmp;
}

Bytes HostUnreachableFor(std::span<const uint8_t> requestPacket) {
    size_t quoted =
        std::min(requestPacket.size(), packet::IpHeaderSize(requestPacket) + kQuotedDataSize);
    Bytes icmp(packet::kIcmpHeaderSize + quoted);
    icmp[0] = packet::kDestinationUnreachable;
    icmp[1] = packet::kHostUnreachableCode;
    std::copy_n(requestPacket.begin(), quoted, icmp.begin() + packet::kIcmpHeaderSize);
    packet::SealIcmp(icmp);
    return icmp;
}

class Responder {
public:
    Responder(int listener, int sender, int socket6)
        : listener_(listener)
        , sender_(sender)
        , socket6_(socket6) {}

    void Run() {
        for (;;) {
            pollfd readable[] = {{listener_, POLLIN, 0}, {socket6_, POLLIN, 0}};
            if (::poll(readable, 2, MillisecondsToNextDue()) > 0) {
                if (readable[0].revents & POLLIN)
                    Receive();
                if (readable[1].revents & POLLIN)
                    Receive6();
            }
            SendDue();
        }
    }

private:
    int MillisecondsToNextDue() const {
        if (queue_.empty())
            return -1;
        auto next = std::min_element(queue_.begin(), queue_.end(), [](auto& a, auto& b) {
                        return a.due < b.due;
                    })->due;
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
        return static_cast<int>(std::max<long>(0, wait.count()));
    }

    void Receive() {
        uint8_t bytes[65536];
        ssize_t length = ::recv(listener_, bytes, sizeof bytes, MSG_DONTWAIT);
        if (length < static_cast<ssize_t>(packet::kIpHeaderSize))
            return;
        std::span<const uint8_t> ip(bytes, static_cast<size_t>(length));
        size_t headerSize = packet::IpHeaderSize(ip);
        size_t totalSize = std::min<size_t>(packet::Read16(ip, 2), ip.size());
        if (headerSize < packet::kIpHeaderSize || totalSize < headerSize + packet::kIcmpHeaderSize)
            return;
        uint32_t source, destination;
        std::memcpy(&source, &ip[12], 4);
        std::memcpy(&destination, &ip[16], 4);
        Answer(ip.first(totalSize), ip.subspan(headerSize, totalSize - headerSize), source,
               destination);
    }

    void Answer(std::span<const uint8_t> requestPacket, std::span<const uint8_t> request,
                uint32_t client, uint32_t to) {
        namespace address = lab::address;
        auto now = Clock::now();
        if (to == Address(address::kLateReply)) {
            Queue(now + lab::kLateDelay, IpPacket(to, client, EchoReplyTo(request)), client);
        } else if (to == Address(address::kDuplicateReply)) {
            Bytes reply = IpPacket(to, client, EchoReplyTo(request));
            Queue(now, reply, client);
            Queue(now, reply, client);
        } else if (to == Address(address::kBadChecksumReply)) {
            Bytes icmp = EchoReplyTo(request);
            icmp[2] ^= 0x55; // any change but all ones keeps it wrong
            Queue(now, IpPacket(to, client, icmp), client);
        } else if (to == Address(address::kWrongSourceReply)) {
            Queue(now, IpPacket(Address(address::kEcho), client, EchoReplyTo(request)), client);
        } else if (to == Address(address::kOtherIdentifierReply)) {
            Bytes icmp = EchoReplyTo(request);
            packet::Write16(icmp, 4, static_cast<uint16_t>(packet::Read16(icmp, 4) + 1));
            packet::SealIcmp(icmp);
            Queue(now, IpPacket(to, client, icmp), client);
        } else if (to == Address(address::kLateUnreachable)) {
            Queue(now + lab::kLateDelay, IpPacket(to, client, HostUnreachableFor(requestPacket)),
                  client);
        }
    }

    // An ICMPv6 request as the raw socket gives it: the message alone, its
    // addresses from the socket.
    void Receive6() {
        uint8_t bytes[65536];
        sockaddr_in6 from{};
        alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(in6_pktinfo))];
        iovec data{bytes, sizeof bytes};
        msghdr message = platform::MessageHeader(from, data, control);
        ssize_t length = ::recvmsg(socket6_, &message, MSG_DONTWAIT);
        if (length < static_cast<ssize_t>(packet::kIcmpHeaderSize))
            return;
        in6_pktinfo info;
        if (platform::ReadControl(platform::FindControl(message, IPPROTO_IPV6, IPV6_PKTINFO), info))
            Answer6(std::span<const uint8_t>(bytes, static_cast<size_t>(length)), from.sin6_addr,
                    info.ipi6_addr);
    }

    // The kernel fills in an ICMPv6 socket's checksums.
    static Bytes EchoReply6To(std::span<const uint8_t> request) {
        Bytes icmp(request.begin(), request.end());
        icmp[0] = ICMP6_ECHO_REPLY;
        return icmp;
    }

    void Answer6(std::span<const uint8_t> request, const in6_addr& client, const in6_addr& to) {
        namespace v6 = lab::address::v6;
        auto now = Clock::now();
        auto is = [&](const char* address) {
            in6_addr wanted = Address6(address);
            return std::memcmp(&wanted, &to, sizeof to) == 0;
        };
        if (is(v6::kLateReply)) {
            Queue6(now + lab::kLateDelay, EchoReply6To(request), client, to);
        } else if (is(v6::kDuplicateReply)) {
            Queue6(now, EchoReply6To(request), client, to);
            Queue6(now, EchoReply6To(request), client, to);
        } else if (is(v6::kWrongSourceReply)) {
            Queue6(now, EchoReply6To(request), client, Address6(v6::kEcho));
        } else if (is(v6::kOtherIdentifierReply)) {
            Bytes icmp = EchoReply6To(request);
            packet::Write16(icmp, 4, static_cast<uint16_t>(packet::Read16(icmp, 4) + 1));
            Queue6(now, icmp, client, to);
        }
    }

    void Queue(Clock::time_point due, Bytes ip, uint32_t destination) {
        queue_.push_back({due, std::move(ip), AF_INET, destination, {}, {}});
    }

    void Queue6(Clock::time_point due, Bytes icmp, const in6_addr& destination,
                const in6_addr& source) {
        queue_.push_back({due, std::move(icmp), AF_INET6, 0, destination, source});
    }

    void Send(const Outgoing& outgoing) {
        if (outgoing.family == AF_INET) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = outgoing.destination;
            if (::sendto(sender_, outgoing.packet.data(), outgoing.packet.size(), 0,
                         reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
                std::perror("responder: send");
            return;
        }
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        to.sin6_addr = outgoing.destination6;
        in6_pktinfo source{};
        source.ipi6_addr = outgoing.source6;
        alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof source)] = {};
        iovec data{const_cast<uint8_t*>(outgoing.packet.data()), outgoing.packet.size()};
        msghdr message = platform::MessageHeader(to, data, control);
        platform::WriteControl(message, IPPROTO_IPV6, IPV6_PKTINFO, source);
        if (::sendmsg(socket6_, &message, 0) < 0)
            std::perror("responder: send6");
    }

    void SendDue() {
        auto now = Clock::now();
        // In the order queued, so that a duplicate follows its original.
        for (auto it = queue_.begin(); it != queue_.end();) {
            if (it->due > now) {
                ++it;
                continue;
            }
            Send(*it);
            it = queue_.erase(it);
        }
    }

    int listener_;
    int sender_;
    int socket6_;
    std::vector<Outgoing> queue_;
};

} // namespace

int main() {
    int listener = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    icmp_filter onlyRequests{~(1u << ICMP_ECHO)};
    if (listener < 0 ||
        ::setsockopt(listener, SOL_RAW, ICMP_FILTER, &onlyRequests, sizeof onlyRequests) != 0) {
        std::perror("responder: listening socket");
        return 1;
    }
    // IPPROTO_RAW: we write the IP header, and so its source address.
    int sender = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    if (sender < 0) {
        std::perror("responder: sending socket");
        return 1;
    }
    int socket6 = ::socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
    icmp6_filter onlyRequests6;
    ICMP6_FILTER_SETBLOCKALL(&onlyRequests6);
    ICMP6_FILTER_SETPASS(ICMP6_ECHO_REQUEST, &onlyRequests6);
    int on = 1;
    if (socket6 < 0 ||
        ::setsockopt(socket6, IPPROTO_ICMPV6, ICMP6_FILTER, &onlyRequests6, sizeof onlyRequests6) !=
            0 ||
        ::setsockopt(socket6, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on) != 0) {
        std::perror("responder: IPv6 socket");
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    Responder(listener, sender, socket6).Run();
}
