#pragma once

// Building echo requests and judging what comes back, as pure functions of
// bytes: no sockets, no clock. Everything that reads received data lives
// here so that it can be fuzzed on its own.

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform::icmp {

inline constexpr size_t kHeaderSize = 8;
inline constexpr uint8_t kProtocolIcmp = 1; // in the IPv4 header
inline constexpr uint8_t kEchoReply = 0;
inline constexpr uint8_t kDestinationUnreachable = 3;
inline constexpr uint8_t kSourceQuench = 4;
inline constexpr uint8_t kRedirect = 5;
inline constexpr uint8_t kEchoRequest = 8;
inline constexpr uint8_t kTimeExceeded = 11;
inline constexpr uint8_t kParameterProblem = 12;

// What identifies the one request of an exchange. A datagram socket's
// identifier is chosen by the kernel, which also filters on it.
struct EchoKey {
    uint32_t Destination = 0; // network byte order
    uint16_t Identifier = 0;  // host byte order
    uint16_t Sequence = 0;    // host byte order
    bool MatchIdentifier = true;
};

enum class Verdict {
    NotOurs, // someone else's, stale, malformed or corrupt: keep waiting
    Ignored, // about our request but not an answer (a redirect): keep waiting
    Reply,   // the echo reply to our request
    Error,   // an ICMP error about our request
};

struct Decoded {
    Verdict verdict = Verdict::NotOurs;
    uint32_t Status = 0; // IP status code; 0 for a reply
    uint32_t Source = 0; // who sent it, network byte order
    uint8_t Ttl = 0;
    uint8_t Tos = 0;
    uint8_t Flags = 0;     // IP flags of the reply: DF 0x02, MF 0x01
    size_t DataOffset = 0; // echoed data, relative to the decoded span
    size_t DataSize = 0;
    // The ICMP message of an error, and the next-hop MTU that a
    // "fragmentation needed" names (0 for none).
    uint8_t IcmpType = 0;
    uint8_t IcmpCode = 0;
    uint32_t Mtu = 0;
};

// The Internet checksum (RFC 1071), continuing from a partial sum.
uint32_t ChecksumAdd(uint32_t sum, std::span<const uint8_t> bytes);
uint16_t ChecksumFold(uint32_t sum);

// Fills the 8-byte header of an echo request whose checksum covers payload.
void BuildEchoRequestHeader(std::span<uint8_t, kHeaderSize> header, uint16_t identifier,
                            uint16_t sequence, std::span<const uint8_t> payload);

// A packet read from a raw ICMP socket: the IPv4 header comes first.
Decoded DecodeIpPacket(std::span<const uint8_t> packet, const EchoKey& key);

// A message read from an ICMP datagram socket: the ICMP header comes first;
// the IP header's source, TTL and TOS come from the socket's ancillary data.
Decoded DecodeIcmpMessage(std::span<const uint8_t> message, uint32_t source, uint8_t ttl,
                          uint8_t tos, const EchoKey& key);

// An entry of a datagram socket's error queue (IP_RECVERR).
struct QueuedError {
    uint8_t Origin = 0; // SO_EE_ORIGIN_*
    uint8_t Type = 0;
    uint8_t Code = 0;
    uint32_t Offender = 0;            // sender of the ICMP error, network order
    uint32_t OriginalDestination = 0; // where the offending request went
    uint32_t Info = 0;                // ee_info: the MTU of "fragmentation needed"
};
// original: the start of the offending request as the queue returns it.
Decoded DecodeQueuedError(const QueuedError& error, std::span<const uint8_t> original,
                          const EchoKey& key);

// IP status of an ICMP error message; 0 for a type that is no error (redirect).
uint32_t StatusForIcmpError(uint8_t type, uint8_t code);

// IP status of a failed send, from its errno.
uint32_t StatusForSendError(int error);

} // namespace platform::icmp
