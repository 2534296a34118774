// Feeds arbitrary bytes to the ICMPv6 decoders. The first bytes choose the
// decoder and the request they are judged against, so the fuzzer can also
// reach the paths where a message matches.

#include "engine/Icmp6Packet.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Header {
    uint8_t selector;
    uint16_t identifier;
    uint16_t sequence;
    in6_addr destination;
    in6_addr source;
};
constexpr size_t kHeaderBytes = 37;

Header ReadHeader(const uint8_t* data) {
    Header header;
    header.selector = data[0];
    std::memcpy(&header.identifier, data + 1, 2);
    std::memcpy(&header.sequence, data + 3, 2);
    std::memcpy(&header.destination, data + 5, 16);
    std::memcpy(&header.source, data + 21, 16);
    return header;
}

// A verdict that points outside the bytes it came from is the fault we hunt.
void CheckBounds(const platform::icmp::Decoded6& decoded, size_t size) {
    if (decoded.DataOffset > size || decoded.DataSize > size - decoded.DataOffset)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeaderBytes)
        return 0;
    Header header = ReadHeader(data);
    // An exact-size copy lets AddressSanitizer see any read past the message.
    std::vector<uint8_t> message(data + kHeaderBytes, data + size);
    platform::icmp::EchoKey6 key{header.destination, header.identifier, header.sequence,
                                 (header.selector & 4) == 0};
    if (header.selector % 2 == 0) {
        CheckBounds(platform::icmp::DecodeIcmp6Message(message, header.source, 64, key),
                    message.size());
        return 0;
    }
    platform::icmp::QueuedError6 error{3, header.source.s6_addr[0], header.source.s6_addr[1],
                                       header.source, header.destination};
    CheckBounds(platform::icmp::DecodeQueuedError6(error, message, key), message.size());
    return 0;
}
