#include "engine/IcmpPacket.h"

#include "engine/IcmpRecords.h"
#include "engine/IcmpShared.h"

#include <cerrno>
#include <cstring>
#include <ctime> // before linux/errqueue.h, which needs timespec
#include <endian.h>
#include <linux/errqueue.h>

namespace platform::icmp {
namespace {

constexpr size_t kMinIpHeader = 20;

// Addresses stay in network byte order: the bytes as they stand on the wire.
uint32_t ReadAddress(std::span<const uint8_t> bytes, size_t at) {
    uint32_t value = 0;
    auto* out = reinterpret_cast<uint8_t*>(&value);
    for (size_t i = 0; i < 4; ++i)
        out[i] = bytes[at + i];
    return value;
}

struct IpHeader {
    size_t HeaderSize = 0;
    size_t TotalSize = 0;
    uint8_t Tos = 0;
    uint8_t Ttl = 0;
    uint8_t Flags = 0;
    uint8_t Protocol = 0;
    uint32_t Source = 0;
    uint32_t Destination = 0;
};

// The header of an IPv4 packet, or false when the bytes are not one. A
// quoted header (inside an ICMP error) may come with its packet cut short.
bool ParseIpHeader(std::span<const uint8_t> bytes, IpHeader& header) {
    if (bytes.size() < kMinIpHeader || bytes[0] >> 4 != 4)
        return false;
    header.HeaderSize = static_cast<size_t>(bytes[0] & 0x0F) * 4;
    if (header.HeaderSize < kMinIpHeader || header.HeaderSize > bytes.size())
        return false;
    header.Tos = bytes[1];
    header.TotalSize = detail::Read16(bytes, 2);
    header.Flags = static_cast<uint8_t>(bytes[6] >> 5);
    header.Ttl = bytes[8];
    header.Protocol = bytes[9];
    header.Source = ReadAddress(bytes, 12);
    header.Destination = ReadAddress(bytes, 16);
    return true;
}

bool ChecksumValid(std::span<const uint8_t> message) {
    return ChecksumFold(ChecksumAdd(0, message)) == 0;
}

// Whether an ICMP header is the one of our request.
bool IsOurRequest(std::span<const uint8_t> icmp, const EchoKey& key) {
    return detail::IsOurEcho(icmp, kEchoRequest, key);
}

bool IsOurReply(std::span<const uint8_t> icmp, uint32_t source, const EchoKey& key) {
    return source == key.Destination && detail::IsOurEcho(icmp, kEchoReply, key);
}

bool IsErrorType(uint8_t type) {
    return type == kDestinationUnreachable || type == kSourceQuench || type == kRedirect ||
           type == kTimeExceeded || type == kParameterProblem;
}

Decoded ErrorVerdict(uint8_t type, uint8_t code, uint32_t mtu, uint32_t sender) {
    if (type != kDestinationUnreachable || code != 4)
        mtu = 0;
    return detail::ErrorVerdict<Decoded>(StatusForIcmpError(type, code), type, code, mtu, sender);
}

// An ICMP message whose checksum was verified; the quoted request of an error
// starts at its ninth byte with the request's IP header.
Decoded DecodeVerifiedIcmp(std::span<const uint8_t> icmp, uint32_t source, const EchoKey& key) {
    if (IsOurReply(icmp, source, key))
        return detail::ReplyVerdict<Decoded>(icmp, source);
    if (!IsErrorType(icmp[0]))
        return {};
    auto quoted = icmp.subspan(kHeaderSize);
    IpHeader inner;
    if (!ParseIpHeader(quoted, inner) || inner.Protocol != kProtocolIcmp ||
        inner.Destination != key.Destination)
        return {};
    if (!IsOurRequest(quoted.subspan(inner.HeaderSize), key))
        return {};
    // RFC 1191: the next-hop MTU in the low half of the unused word.
    return ErrorVerdict(icmp[0], icmp[1], detail::Read16(icmp, 6), source);
}

} // namespace

uint32_t ChecksumAdd(uint32_t sum, std::span<const uint8_t> bytes) {
    // Eight bytes at a time, every request and reply twice: a big-endian
    // 32-bit half counts as its two 16-bit words, 2^16 being 1 in ones'
    // complement arithmetic.
    uint64_t total = sum;
    size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes.data() + i, sizeof word);
        word = be64toh(word);
        total += (word >> 32) + (word & 0xFFFFFFFF);
    }
    for (; i + 1 < bytes.size(); i += 2)
        total += static_cast<uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    if (i < bytes.size())
        total += static_cast<uint32_t>(bytes[i] << 8);
    while (total >> 16)
        total = (total & 0xFFFF) + (total >> 16);
    return static_cast<uint32_t>(total);
}

uint16_t ChecksumFold(uint32_t sum) {
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

void BuildEchoRequestHeader(std::span<uint8_t, kHeaderSize> header, uint16_t identifier,
                            uint16_t sequence, std::span<const uint8_t> payload) {
    detail::WriteEchoHeader(header, kEchoRequest, identifier, sequence);
    uint16_t checksum = ChecksumFold(ChecksumAdd(ChecksumAdd(0, header), payload));
    header[2] = static_cast<uint8_t>(checksum >> 8);
    header[3] = static_cast<uint8_t>(checksum);
}

Decoded DecodeIpPacket(std::span<const uint8_t> packet, const EchoKey& key) {
    IpHeader outer;
    if (!ParseIpHeader(packet, outer) || outer.Protocol != kProtocolIcmp)
        return {};
    if (outer.TotalSize < outer.HeaderSize + kHeaderSize || outer.TotalSize > packet.size())
        return {};
    auto icmp = packet.subspan(outer.HeaderSize, outer.TotalSize - outer.HeaderSize);
    if (!ChecksumValid(icmp))
        return {};
    Decoded decoded = DecodeVerifiedIcmp(icmp, outer.Source, key);
    if (decoded.verdict == Verdict::Reply)
        decoded.DataOffset += outer.HeaderSize;
    decoded.Ttl = outer.Ttl;
    decoded.Tos = outer.Tos;
    decoded.Flags = outer.Flags;
    return decoded;
}

Decoded DecodeIcmpMessage(std::span<const uint8_t> message, uint32_t source, uint8_t ttl,
                          uint8_t tos, const EchoKey& key) {
    if (message.size() < kHeaderSize || !ChecksumValid(message))
        return {};
    Decoded decoded = DecodeVerifiedIcmp(message, source, key);
    decoded.Ttl = ttl;
    decoded.Tos = tos;
    return decoded;
}

Decoded DecodeQueuedError(const QueuedError& error, std::span<const uint8_t> original,
                          const EchoKey& key) {
    // Local errors were already returned by the send that caused them.
    if (error.Origin != SO_EE_ORIGIN_ICMP || error.OriginalDestination != key.Destination)
        return {};
    if (!IsOurRequest(original, key))
        return {};
    return ErrorVerdict(error.Type, error.Code, error.Info, error.Offender);
}

uint32_t StatusForIcmpError(uint8_t type, uint8_t code) {
    switch (type) {
    case kDestinationUnreachable:
        switch (code) {
        case 0:  // network unreachable
        case 6:  // network unknown
        case 11: // network unreachable for this TOS
            return IP_DEST_NET_UNREACHABLE;
        case 1:  // host unreachable
        case 7:  // host unknown
        case 12: // host unreachable for this TOS
            return IP_DEST_HOST_UNREACHABLE;
        case 9:  // network administratively prohibited
        case 10: // host administratively prohibited
        case 13: // communication administratively prohibited (a filter)
            return IP_DEST_ADMIN_PROHIBITED;
        case 2:
            return IP_DEST_PROT_UNREACHABLE;
        case 3:
            return IP_DEST_PORT_UNREACHABLE;
        case 4:
            return IP_PACKET_TOO_BIG;
        default:
            return IP_GENERAL_FAILURE;
        }
    case kTimeExceeded:
        return code == 1   ? IP_TTL_EXPIRED_REASSEM
               : code == 0 ? IP_TTL_EXPIRED_TRANSIT
                           : IP_GENERAL_FAILURE;
    case kParameterProblem:
        return IP_PARAM_PROBLEM;
    case kSourceQuench:
        return IP_SOURCE_QUENCH;
    default:
        return 0;
    }
}

uint32_t StatusForSendError(int error) {
    switch (error) {
    case ENETUNREACH:
        return IP_DEST_NET_UNREACHABLE;
    case EHOSTUNREACH:
        return IP_DEST_HOST_UNREACHABLE;
    case EMSGSIZE:
        return IP_PACKET_TOO_BIG;
    case ENOBUFS:
    case ENOMEM:
        return IP_NO_RESOURCES;
    case EACCES: // a "prohibit" route (the socket layer tells broadcasts apart)
        return IP_DEST_ADMIN_PROHIBITED;
    case EINVAL: // a "blackhole" route
        return IP_DEST_NET_UNREACHABLE;
    default:
        return IP_GENERAL_FAILURE;
    }
}

} // namespace platform::icmp
