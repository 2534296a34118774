// Feeds arbitrary bytes to the ICMPv6 decoders. The first bytes choose the
// decoder and the request they are judged against, so the fuzzer can also
// reach the paths where a message matches.

#include "engine/Icmp6Packet.h"
#include "tests/engine/fuzz/FuzzInput.h"

#include <ctime> // before linux/errqueue.h, which needs timespec
#include <linux/errqueue.h>

using fuzz::CheckBounds;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::DecoderCase<in6_addr> input;
    if (!input.Read(data, size))
        return 0;
    std::span<const uint8_t> bytes(input.bytes);
    platform::icmp::EchoKey6 key{input.destination, input.identifier, input.sequence,
                                 input.MatchIdentifier()};
    if (input.selector % 2 == 0) {
        CheckBounds(platform::icmp::DecodeIcmp6Message(bytes, input.source, 64, key), bytes.size());
        return 0;
    }
    const in6_addr& source = input.source;
    platform::icmp::QueuedError6 error{SO_EE_ORIGIN_ICMP6, source.s6_addr[0], source.s6_addr[1],
                                       source, input.destination};
    CheckBounds(platform::icmp::DecodeQueuedError6(error, bytes, key), bytes.size());
    return 0;
}
