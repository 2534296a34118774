// tarnwick_lab_responder
//
// Runs in the echo host's namespace, whose kernel ignores echo requests, and
// answers the requests for the misbehaving addresses of Topology.h: late,
// twice, with a wrong checksum, from the wrong source, under another
// identifier, or late with "host unreachable". Requests for any other address go unanswered. Prints
// "ready" once it listens, then runs until it is killed.

#include "tests/lab/Packet.h"
#include "tests/lab/Topology.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <linux/icmp.h>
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

struct Outgoing {
    Clock::time_point due;
    Bytes packet;
    uint32_t destination;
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
    Responder(int listener, int sender)
        : listener_(listener)
        , sender_(sender) {}

    void Run() {
        for (;;) {
            pollfd readable{listener_, POLLIN, 0};
            if (::poll(&readable, 1, MillisecondsToNextDue()) > 0)
                Receive();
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

    void Queue(Clock::time_point due, Bytes ip, uint32_t destination) {
        queue_.push_back({due, std::move(ip), destination});
    }

    void SendDue() {
        auto now = Clock::now();
        // In the order queued, so that a duplicate follows its original.
        for (auto it = queue_.begin(); it != queue_.end();) {
            if (it->due > now) {
                ++it;
                continue;
            }
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = it->destination;
            if (::sendto(sender_, it->packet.data(), it->packet.size(), 0,
                         reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
                std::perror("responder: send");
            it = queue_.erase(it);
        }
    }

    int listener_;
    int sender_;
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
    std::puts("ready");
    std::fflush(stdout);
    Responder(listener, sender).Run();
}
