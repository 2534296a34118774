#pragma once

// Judging ICMPv6 messages as pure functions of bytes, beside the IPv4
// decoders in IcmpPacket.h and with the same verdicts and statuses. Both
// kinds of ICMPv6 socket hand over the message without its IPv6 header
// (source and hop limit come from the socket), and the kernel has already
// verified the checksum, which covers a pseudo-header we do not see.

#include "engine/IcmpPacket.h"

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <span>

namespace platform::icmp {

inline constexpr uint8_t kIcmp6DestinationUnreachable = 1;
inline constexpr uint8_t kIcmp6PacketTooBig = 2;
inline constexpr uint8_t kIcmp6TimeExceeded = 3;
inline constexpr uint8_t kIcmp6ParameterProblem = 4;
inline constexpr uint8_t kIcmp6EchoRequest = 128;
inline constexpr uint8_t kIcmp6EchoReply = 129;
inline constexpr size_t kIpv6HeaderSize = 40;
inline constexpr uint8_t kNextHeaderIcmp6 = 58; // in the IPv6 header

struct EchoKey6 {
    in6_addr Destination{};
    uint16_t Identifier = 0; // host byte order
    uint16_t Sequence = 0;   // host byte order
    bool MatchIdentifier = true;
};

struct Decoded6 {
    Verdict verdict = Verdict::NotOurs;
    uint32_t Status = 0; // IP status code; 0 for a reply
    in6_addr Source{};   // who sent it
    uint8_t HopLimit = 0;
    size_t DataOffset = 0; // echoed data, relative to the decoded span
    size_t DataSize = 0;
    // The ICMPv6 message of an error, and the MTU that a "packet too big"
    // names (0 for none).
    uint8_t IcmpType = 0;
    uint8_t IcmpCode = 0;
    uint32_t Mtu = 0;
};

// Fills the 8-byte header of an echo request; the checksum stays 0, since
// the kernel computes it for ICMPv6 sockets.
void BuildEcho6RequestHeader(std::span<uint8_t, kHeaderSize> header, uint16_t identifier,
                             uint16_t sequence);

// A message read from an ICMPv6 socket, raw or datagram.
Decoded6 DecodeIcmp6Message(std::span<const uint8_t> message, const in6_addr& source,
                            uint8_t hopLimit, const EchoKey6& key);

// An entry of a datagram socket's error queue (IPV6_RECVERR).
struct QueuedError6 {
    uint8_t Origin = 0; // SO_EE_ORIGIN_*
    uint8_t Type = 0;
    uint8_t Code = 0;
    in6_addr Offender{};            // sender of the ICMPv6 error
    in6_addr OriginalDestination{}; // where the offending request went
    uint32_t Info = 0;              // ee_info: the MTU of "packet too big"
};
// original: the start of the offending request as the queue returns it.
Decoded6 DecodeQueuedError6(const QueuedError6& error, std::span<const uint8_t> original,
                            const EchoKey6& key);

// IP status of an ICMPv6 error message; 0 for a type that is no error.
uint32_t StatusForIcmp6Error(uint8_t type, uint8_t code);

} // namespace platform::icmp
