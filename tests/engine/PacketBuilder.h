#pragma once

// Builds IPv4 and ICMP packets byte by byte, for feeding the decoder. The
// checksums are the lab's, not the engine's, so that a fault in the engine's
// checksum cannot hide behind the packets it is tested with.

#include "tests/lab/Packet.h"

#include <arpa/inet.h>
#include <cstdint>
#include <string>
#include <vector>

namespace packets {

using Bytes = std::vector<uint8_t>;

inline uint32_t Ip(const char* text) {
    return ::inet_addr(text);
}

inline Bytes Icmp(uint8_t type, uint8_t code, uint16_t id, uint16_t seq, const Bytes& data = {}) {
    Bytes message = {type,        code, 0, 0, uint8_t(id >> 8), uint8_t(id), uint8_t(seq >> 8),
                     uint8_t(seq)};
    message.insert(message.end(), data.begin(), data.end());
    lab::packet::SealIcmp(message);
    return message;
}

struct IpFields {
    uint32_t source = Ip("10.0.0.2");
    uint32_t destination = Ip("10.0.0.1");
    uint8_t ttl = 64;
    uint8_t tos = 0;
    uint8_t flags = 0; // DF 0x02, MF 0x01
    uint8_t protocol = 1;
};

inline Bytes IpPacket(const IpFields& fields, const Bytes& payload) {
    Bytes packet(20, 0);
    size_t total = packet.size() + payload.size();
    packet[0] = 0x45;
    packet[1] = fields.tos;
    packet[2] = uint8_t(total >> 8);
    packet[3] = uint8_t(total);
    packet[6] = uint8_t(fields.flags << 5);
    packet[8] = fields.ttl;
    packet[9] = fields.protocol;
    auto put = [&](size_t at, uint32_t address) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&address);
        for (int i = 0; i < 4; ++i)
            packet[at + i] = bytes[i];
    };
    put(12, fields.source);
    put(16, fields.destination);
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

inline Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

} // namespace packets
