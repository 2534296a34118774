// Feeds arbitrary bytes to every decoder of received data. The first bytes
// choose the decoder and the request they are judged against, so the fuzzer
// can also reach the paths where a packet matches.

#include "engine/IcmpPacket.h"

#include <cstdlib>
#include <cstring>
#include <ctime> // before linux/errqueue.h, which needs timespec
#include <linux/errqueue.h>
#include <vector>

namespace {

struct Header {
    uint8_t selector;
    uint16_t identifier;
    uint16_t sequence;
    uint32_t destination;
    uint32_t source;
};
constexpr size_t kHeaderBytes = 13;

Header ReadHeader(const uint8_t* data) {
    Header header;
    header.selector = data[0];
    std::memcpy(&header.identifier, data + 1, 2);
    std::memcpy(&header.sequence, data + 3, 2);
    std::memcpy(&header.destination, data + 5, 4);
    std::memcpy(&header.source, data + 9, 4);
    return header;
}

// A verdict that points outside the bytes it came from is the fault we hunt.
void CheckBounds(const platform::icmp::Decoded& decoded, size_t size) {
    if (decoded.DataOffset > size || decoded.DataSize > size - decoded.DataOffset)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeaderBytes)
        return 0;
    Header header = ReadHeader(data);
    // An exact-size copy lets AddressSanitizer see any read past the packet.
    std::vector<uint8_t> packet(data + kHeaderBytes, data + size);
    std::span<const uint8_t> bytes(packet);
    platform::icmp::EchoKey key{header.destination, header.identifier, header.sequence,
                                (header.selector & 4) == 0};
    switch (header.selector % 3) {
    case 0:
        CheckBounds(platform::icmp::DecodeIpPacket(bytes, key), packet.size());
        break;
    case 1:
        CheckBounds(platform::icmp::DecodeIcmpMessage(bytes, header.source, 64, 0, key),
                    packet.size());
        break;
    default: {
        platform::icmp::QueuedError error{SO_EE_ORIGIN_ICMP, static_cast<uint8_t>(header.source),
                                          static_cast<uint8_t>(header.source >> 8), header.source,
                                          header.destination};
        CheckBounds(platform::icmp::DecodeQueuedError(error, bytes, key), packet.size());
    }
    }
    return 0;
}
