#include "tests/lab/Capture.h"

#include "tests/lab/Namespace.h"
#include "tests/lab/Packet.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace lab {
namespace {

std::string Dotted(std::span<const uint8_t> bytes) {
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, bytes.data(), text, sizeof text);
    return text;
}

constexpr uint16_t kDontFragmentBit = 0x4000;
constexpr uint16_t kFragmentOffsetMask = 0x1FFF;

} // namespace

bool CapturedPacket::IsIcmp(uint8_t type) const {
    return Protocol == IPPROTO_ICMP && Transport.size() >= packet::kIcmpHeaderSize &&
           Transport[0] == type;
}

bool CapturedPacket::IsEchoRequest() const {
    return IsIcmp(packet::kEchoRequest);
}

bool CapturedPacket::IsEchoReply() const {
    return IsIcmp(packet::kEchoReply);
}

std::vector<uint8_t> CapturedPacket::EchoData() const {
    if (Transport.size() < packet::kIcmpHeaderSize)
        return {};
    return {Transport.begin() + packet::kIcmpHeaderSize, Transport.end()};
}

Capture::Capture(const std::string& host) {
    NamespaceEntry entry(host);
    // A packet socket for every protocol sees outgoing packets as well as
    // incoming ones; the cooked form starts at the IP header.
    socket_ = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (socket_ < 0)
        throw std::runtime_error("capture on " + host + ": " + std::strerror(errno));
}

Capture::~Capture() {
    ::close(socket_);
}

std::optional<CapturedPacket> Capture::ReadOne() {
    uint8_t bytes[65536];
    sockaddr_ll link{};
    socklen_t linkSize = sizeof link;
    ssize_t length = ::recvfrom(socket_, bytes, sizeof bytes, MSG_DONTWAIT,
                                reinterpret_cast<sockaddr*>(&link), &linkSize);
    if (length < 0 || link.sll_protocol != htons(ETH_P_IP))
        return std::nullopt;
    std::span<const uint8_t> ip(bytes, static_cast<size_t>(length));
    if (ip.size() < packet::kIpHeaderSize || ip[0] >> 4 != 4)
        return std::nullopt;
    size_t headerSize = packet::IpHeaderSize(ip);
    size_t totalSize = packet::Read16(ip, 2);
    uint16_t fragment = packet::Read16(ip, 6);
    if (headerSize < packet::kIpHeaderSize || totalSize < headerSize || totalSize > ip.size() ||
        (fragment & kFragmentOffsetMask) != 0)
        return std::nullopt;
    CapturedPacket captured;
    captured.Source = Dotted(ip.subspan(12, 4));
    captured.Destination = Dotted(ip.subspan(16, 4));
    captured.Protocol = ip[9];
    captured.Ttl = ip[8];
    captured.Tos = ip[1];
    captured.DontFragment = (fragment & kDontFragmentBit) != 0;
    captured.Transport.assign(ip.begin() + static_cast<ptrdiff_t>(headerSize),
                              ip.begin() + static_cast<ptrdiff_t>(totalSize));
    return captured;
}

std::optional<CapturedPacket>
Capture::Next(std::chrono::milliseconds wait,
              const std::function<bool(const CapturedPacket&)>& wanted) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        pollfd readable{socket_, POLLIN, 0};
        // What is queued, a bounded share at a time, so that the deadline
        // holds however fast packets keep coming.
        for (int read = 0;
             read < 1024 && ::poll(&readable, 1, 0) > 0 && (readable.revents & POLLIN); ++read) {
            if (auto captured = ReadOne(); captured && wanted(*captured))
                return captured;
        }
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (remaining.count() <= 0)
            return std::nullopt;
        ::poll(&readable, 1, static_cast<int>(remaining.count()));
    }
}

std::optional<CapturedPacket> Capture::NextEchoRequest(std::chrono::milliseconds wait) {
    return Next(wait, [](const CapturedPacket& captured) { return captured.IsEchoRequest(); });
}

} // namespace lab
