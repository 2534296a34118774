// Feeds arbitrary bytes to every decoder of received data. The first bytes
// choose the decoder and the request they are judged against, so the fuzzer
// can also reach the paths where a packet matches.

#include "engine/IcmpPacket.h"
#include "tests/engine/fuzz/FuzzInput.h"

#include <ctime> // before linux/errqueue.h, which needs timespec
#include <linux/errqueue.h>

using fuzz::CheckBounds;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::DecoderCase<uint32_t> input;
    if (!input.Read(data, size))
        return 0;
    std::span<const uint8_t> bytes(input.bytes);
    platform::icmp::EchoKey key{input.destination, input.identifier, input.sequence,
                                input.MatchIdentifier()};
    switch (input.selector % 3) {
    case 0:
        CheckBounds(platform::icmp::DecodeIpPacket(bytes, key), bytes.size());
        break;
    case 1:
        CheckBounds(platform::icmp::DecodeIcmpMessage(bytes, input.source, 64, 0, key),
                    bytes.size());
        break;
    default: {
        platform::icmp::QueuedError error{SO_EE_ORIGIN_ICMP, static_cast<uint8_t>(input.source),
                                          static_cast<uint8_t>(input.source >> 8), input.source,
                                          input.destination};
        CheckBounds(platform::icmp::DecodeQueuedError(error, bytes, key), bytes.size());
    }
    }
    return 0;
}
