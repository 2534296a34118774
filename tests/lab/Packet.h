#pragma once

// The few bytes of IPv4 and ICMP that the lab's tools and captures read and
// write, kept apart from the engine's own code so that the two check each
// other.

#include <cstddef>
#include <cstdint>
#include <span>

namespace lab::packet {

inline constexpr size_t kIpHeaderSize = 20; // without options
inline constexpr size_t kIcmpHeaderSize = 8;
inline constexpr uint8_t kEchoReply = 0;
inline constexpr uint8_t kDestinationUnreachable = 3;
inline constexpr uint8_t kHostUnreachableCode = 1;
inline constexpr uint8_t kEchoRequest = 8;

inline uint16_t Read16(std::span<const uint8_t> bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

inline void Write16(std::span<uint8_t> bytes, size_t at, uint16_t value) {
    bytes[at] = static_cast<uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<uint8_t>(value);
}

// RFC 1071, over the bytes as they stand.
inline uint16_t InternetChecksum(std::span<const uint8_t> bytes) {
    uint32_t sum = 0;
    for (size_t i = 0; i < bytes.size(); i += 2)
        sum += static_cast<uint32_t>(bytes[i] << 8 | (i + 1 < bytes.size() ? bytes[i + 1] : 0));
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// Sets the checksum of an ICMP message (its bytes 2 and 3).
inline void SealIcmp(std::span<uint8_t> icmp) {
    Write16(icmp, 2, 0);
    Write16(icmp, 2, InternetChecksum(icmp));
}

inline size_t IpHeaderSize(std::span<const uint8_t> ip) {
    return static_cast<size_t>(ip[0] & 0x0F) * 4;
}

} // namespace lab::packet
