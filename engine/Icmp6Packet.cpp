#include "engine/Icmp6Packet.h"

#include "engine/IcmpRecords.h"
#include "engine/IcmpShared.h"

#include <cstring>
#include <ctime> // before linux/errqueue.h, which needs timespec
#include <linux/errqueue.h>

namespace platform::icmp {
namespace {

bool SameAddress(const in6_addr& a, const in6_addr& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

in6_addr ReadAddress(std::span<const uint8_t> bytes, size_t at) {
    in6_addr address;
    std::memcpy(&address, bytes.data() + at, sizeof address);
    return address;
}

bool IsOurRequest(std::span<const uint8_t> icmp, const EchoKey6& key) {
    return detail::IsOurEcho(icmp, kIcmp6EchoRequest, key);
}

bool IsOurReply(std::span<const uint8_t> icmp, const in6_addr& source, const EchoKey6& key) {
    return SameAddress(source, key.Destination) && detail::IsOurEcho(icmp, kIcmp6EchoReply, key);
}

bool IsErrorType(uint8_t type) {
    return type >= kIcmp6DestinationUnreachable && type <= kIcmp6ParameterProblem;
}

Decoded6 ErrorVerdict(uint8_t type, uint8_t code, uint32_t mtu, const in6_addr& sender) {
    if (type != kIcmp6PacketTooBig)
        mtu = 0;
    return detail::ErrorVerdict<Decoded6>(StatusForIcmp6Error(type, code), type, code, mtu, sender);
}

// The MTU field of a "packet too big" (RFC 4443), the whole second word.
uint32_t Read32(std::span<const uint8_t> bytes, size_t at) {
    return uint32_t{detail::Read16(bytes, at)} << 16 | detail::Read16(bytes, at + 2);
}

// The quote of an error: the request's IPv6 header, then (our requests
// carry no extension headers) its ICMPv6 header.
bool QuotesOurRequest(std::span<const uint8_t> quoted, const EchoKey6& key) {
    if (quoted.size() < kIpv6HeaderSize || quoted[0] >> 4 != 6 || quoted[6] != kNextHeaderIcmp6)
        return false;
    if (!SameAddress(ReadAddress(quoted, 24), key.Destination))
        return false;
    return IsOurRequest(quoted.subspan(kIpv6HeaderSize), key);
}

} // namespace

void BuildEcho6RequestHeader(std::span<uint8_t, kHeaderSize> header, uint16_t identifier,
                             uint16_t sequence) {
    detail::WriteEchoHeader(header, kIcmp6EchoRequest, identifier, sequence);
}

Decoded6 DecodeIcmp6Message(std::span<const uint8_t> message, const in6_addr& source,
                            uint8_t hopLimit, const EchoKey6& key) {
    if (message.size() < kHeaderSize)
        return {};
    Decoded6 decoded;
    if (IsOurReply(message, source, key)) {
        decoded = detail::ReplyVerdict<Decoded6>(message, source);
    } else if (IsErrorType(message[0]) && QuotesOurRequest(message.subspan(kHeaderSize), key)) {
        decoded = ErrorVerdict(message[0], message[1], Read32(message, 4), source);
    } else {
        return {};
    }
    decoded.HopLimit = hopLimit;
    return decoded;
}

Decoded6 DecodeQueuedError6(const QueuedError6& error, std::span<const uint8_t> original,
                            const EchoKey6& key) {
    // Local errors were already returned by the send that caused them.
    if (error.Origin != SO_EE_ORIGIN_ICMP6 ||
        !SameAddress(error.OriginalDestination, key.Destination))
        return {};
    if (!IsOurRequest(original, key))
        return {};
    return ErrorVerdict(error.Type, error.Code, error.Info, error.Offender);
}

uint32_t StatusForIcmp6Error(uint8_t type, uint8_t code) {
    switch (type) {
    case kIcmp6DestinationUnreachable:
        switch (code) {
        case 0: // no route to destination
            return IP_DEST_NET_UNREACHABLE;
        case 2: // beyond the scope of the source address
        case 3: // address unreachable
            return IP_DEST_HOST_UNREACHABLE;
        case 1: // administratively prohibited
        case 5: // source address failed ingress/egress policy
        case 6: // reject route to destination
            return IP_DEST_ADMIN_PROHIBITED;
        case 4:
            return IP_DEST_PORT_UNREACHABLE;
        default:
            return IP_GENERAL_FAILURE;
        }
    case kIcmp6PacketTooBig:
        return IP_PACKET_TOO_BIG;
    case kIcmp6TimeExceeded:
        return code == 1   ? IP_TTL_EXPIRED_REASSEM
               : code == 0 ? IP_TTL_EXPIRED_TRANSIT
                           : IP_GENERAL_FAILURE;
    case kIcmp6ParameterProblem:
        return IP_PARAM_PROBLEM;
    default:
        return 0;
    }
}

} // namespace platform::icmp
