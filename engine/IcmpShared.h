#pragma once

// What the IPv4 and ICMPv6 decoders share: both echo headers are laid out
// alike (type, code, checksum, identifier, sequence) and both decoders give
// the same verdicts. Templates, since the keys and results differ only in
// their address type.

#include "engine/IcmpPacket.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform::icmp::detail {

// A 16-bit field as it stands on the wire.
inline uint16_t Read16(std::span<const uint8_t> bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// An echo header of type with the checksum left 0.
inline void WriteEchoHeader(std::span<uint8_t, kHeaderSize> header, uint8_t type,
                            uint16_t identifier, uint16_t sequence) {
    header[0] = type;
    header[1] = 0;
    header[2] = header[3] = 0;
    header[4] = static_cast<uint8_t>(identifier >> 8);
    header[5] = static_cast<uint8_t>(identifier);
    header[6] = static_cast<uint8_t>(sequence >> 8);
    header[7] = static_cast<uint8_t>(sequence);
}

// Whether icmp starts with an echo header of type that carries the key's
// sequence and, where the key asks, its identifier.
template <typename Key>
bool IsOurEcho(std::span<const uint8_t> icmp, uint8_t type, const Key& key) {
    if (icmp.size() < kHeaderSize || icmp[0] != type || icmp[1] != 0)
        return false;
    if (key.MatchIdentifier && Read16(icmp, 4) != key.Identifier)
        return false;
    return Read16(icmp, 6) == key.Sequence;
}

// Our echo reply from source, whose data follows its header.
template <typename Decoded, typename Address>
Decoded ReplyVerdict(std::span<const uint8_t> icmp, const Address& source) {
    Decoded decoded;
    decoded.verdict = Verdict::Reply;
    decoded.Source = source;
    decoded.DataOffset = kHeaderSize;
    decoded.DataSize = icmp.size() - kHeaderSize;
    return decoded;
}

// An ICMP error about our request, of type and code, naming mtu (0: none);
// a status of 0 (a redirect) is none.
template <typename Decoded, typename Address>
Decoded ErrorVerdict(uint32_t status, uint8_t type, uint8_t code, uint32_t mtu,
                     const Address& sender) {
    Decoded decoded;
    decoded.Status = status;
    decoded.verdict = status == 0 ? Verdict::Ignored : Verdict::Error;
    decoded.Source = sender;
    decoded.IcmpType = type;
    decoded.IcmpCode = code;
    decoded.Mtu = mtu;
    return decoded;
}

} // namespace platform::icmp::detail
