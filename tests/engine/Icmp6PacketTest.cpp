// The ICMPv6 decoders on a table of messages. The messages carry checksums
// computed over the IPv6 pseudo-header with the lab's checksum, not the engine's.

#include "engine/Icmp6Packet.h"
#include "tests/lab/Packet.h"
#include "tests/support/CaseNames.h"

#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <linux/errqueue.h>
#include <vector>

namespace {

using support::PrintTo;

namespace icmp = platform::icmp;
using Bytes = std::vector<uint8_t>;

in6_addr A(const char* text) {
    in6_addr address;
    ::inet_pton(AF_INET6, text, &address);
    return address;
}

const in6_addr kUs = A("2001:db8::2");
const in6_addr kTarget = A("2001:db8::1");
const in6_addr kRouter = A("2001:db8::fe");

// RFC 4443: the sum covers source, destination, length and next header.
uint16_t Checksum6(const in6_addr& source, const in6_addr& destination, const Bytes& message) {
    Bytes all(reinterpret_cast<const uint8_t*>(&source),
              reinterpret_cast<const uint8_t*>(&source) + 16);
    all.insert(all.end(), reinterpret_cast<const uint8_t*>(&destination),
               reinterpret_cast<const uint8_t*>(&destination) + 16);
    uint32_t length = static_cast<uint32_t>(message.size());
    all.insert(all.end(), {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8),
                           uint8_t(length), 0, 0, 0, 58});
    all.insert(all.end(), message.begin(), message.end());
    return lab::packet::InternetChecksum(all);
}

Bytes Message(const in6_addr& from, const in6_addr& to, uint8_t type, uint8_t code, uint16_t id,
              uint16_t seq, const Bytes& data = {}) {
    Bytes message = {type,        code, 0, 0, uint8_t(id >> 8), uint8_t(id), uint8_t(seq >> 8),
                     uint8_t(seq)};
    message.insert(message.end(), data.begin(), data.end());
    uint16_t sum = Checksum6(from, to, message);
    message[2] = uint8_t(sum >> 8);
    message[3] = uint8_t(sum);
    return message;
}

// What an error quotes: our request's IPv6 header and its echo request.
Bytes Quote(const in6_addr& to, uint16_t id, uint16_t seq, uint8_t nextHeader = 58) {
    Bytes request = Message(kUs, to, 128, 0, id, seq, Bytes(56, 0xAB));
    Bytes quote = {0x60, 0, 0, 0, 0, uint8_t(request.size()), nextHeader, 64};
    quote.insert(quote.end(), reinterpret_cast<const uint8_t*>(&kUs),
                 reinterpret_cast<const uint8_t*>(&kUs) + 16);
    quote.insert(quote.end(), reinterpret_cast<const uint8_t*>(&to),
                 reinterpret_cast<const uint8_t*>(&to) + 16);
    quote.insert(quote.end(), request.begin(), request.end());
    return quote;
}

Bytes Prefix(Bytes bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

Bytes Error(uint8_t type, uint8_t code, const Bytes& quote) {
    return Message(kRouter, kUs, type, code, 0, 0, quote);
}

struct Case {
    const char* name;
    Bytes message;
    in6_addr source;
    icmp::Verdict verdict;
    uint32_t status;
};

// An error from the router about the request that the decoder waits for.
Case ErrorAboutOurs(const char* name, uint8_t type, uint8_t code, uint32_t status) {
    return {name, Error(type, code, Quote(kTarget, 0x4242, 7)), kRouter, icmp::Verdict::Error,
            status};
}

class Decode6 : public testing::TestWithParam<Case> {};

TEST_P(Decode6, Judges) {
    const Case& c = GetParam();
    icmp::EchoKey6 key{kTarget, 0x4242, 7, true};
    icmp::Decoded6 decoded = icmp::DecodeIcmp6Message(c.message, c.source, 55, key);
    EXPECT_EQ(decoded.verdict, c.verdict);
    EXPECT_EQ(decoded.Status, c.status);
    if (c.verdict == icmp::Verdict::NotOurs)
        return;
    EXPECT_EQ(std::memcmp(&decoded.Source, &c.source, 16), 0);
    EXPECT_EQ(decoded.HopLimit, 55);
    if (c.verdict == icmp::Verdict::Reply) {
        EXPECT_EQ(decoded.DataOffset, 8u);
        EXPECT_EQ(decoded.DataSize, 56u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Messages, Decode6,
    testing::Values(Case{"Reply", Message(kTarget, kUs, 129, 0, 0x4242, 7, Bytes(56, 1)), kTarget,
                         icmp::Verdict::Reply, 0},
                    Case{"ReplyFromElsewhere",
                         Message(kRouter, kUs, 129, 0, 0x4242, 7, Bytes(56, 1)), kRouter,
                         icmp::Verdict::NotOurs, 0},
                    Case{"ReplyToAnotherIdentifier", Message(kTarget, kUs, 129, 0, 0x4243, 7),
                         kTarget, icmp::Verdict::NotOurs, 0},
                    Case{"ReplyToAnotherSequence", Message(kTarget, kUs, 129, 0, 0x4242, 8),
                         kTarget, icmp::Verdict::NotOurs, 0},
                    Case{"ReplyWithACode", Message(kTarget, kUs, 129, 1, 0x4242, 7), kTarget,
                         icmp::Verdict::NotOurs, 0},
                    Case{"ShortMessage", Bytes{129, 0, 0, 0}, kTarget, icmp::Verdict::NotOurs, 0},
                    Case{"EchoRequest", Message(kTarget, kUs, 128, 0, 0x4242, 7), kTarget,
                         icmp::Verdict::NotOurs, 0},
                    ErrorAboutOurs("NoRoute", 1, 0, 11002),
                    ErrorAboutOurs("AdministrativelyProhibited", 1, 1, 11046),
                    ErrorAboutOurs("BeyondScope", 1, 2, 11003),
                    ErrorAboutOurs("AddressUnreachable", 1, 3, 11003),
                    ErrorAboutOurs("PortUnreachable", 1, 4, 11005),
                    ErrorAboutOurs("SourcePolicy", 1, 5, 11046),
                    ErrorAboutOurs("RejectRoute", 1, 6, 11046),
                    ErrorAboutOurs("UnknownUnreachableCode", 1, 9, 11050),
                    ErrorAboutOurs("PacketTooBig", 2, 0, 11009),
                    ErrorAboutOurs("HopLimitExceeded", 3, 0, 11013),
                    ErrorAboutOurs("ReassemblyTimeExceeded", 3, 1, 11014),
                    ErrorAboutOurs("ParameterProblem", 4, 0, 11015),
                    Case{"ErrorAboutAnotherDestination", Error(1, 3, Quote(kRouter, 0x4242, 7)),
                         kRouter, icmp::Verdict::NotOurs, 0},
                    Case{"ErrorAboutAnotherIdentifier", Error(1, 3, Quote(kTarget, 0x4243, 7)),
                         kRouter, icmp::Verdict::NotOurs, 0},
                    Case{"ErrorAboutAnotherSequence", Error(1, 3, Quote(kTarget, 0x4242, 6)),
                         kRouter, icmp::Verdict::NotOurs, 0},
                    Case{"ErrorQuotingAnExtensionHeader", Error(1, 3, Quote(kTarget, 0x4242, 7, 0)),
                         kRouter, icmp::Verdict::NotOurs, 0},
                    Case{"ErrorCutShort", Error(1, 3, Prefix(Quote(kTarget, 0x4242, 7), 44)),
                         kRouter, icmp::Verdict::NotOurs, 0},
                    Case{"Redirect", Error(137, 0, Quote(kTarget, 0x4242, 7)), kRouter,
                         icmp::Verdict::NotOurs, 0}),
    support::CaseName());

// The MTU field is the whole second word of a "packet too big"; other
// errors name none.
TEST(Decode6Error, KeepsItsTypeCodeAndTheMtuItNames) {
    icmp::EchoKey6 key{kTarget, 0x4242, 7, true};
    Bytes quote = Quote(kTarget, 0x4242, 7);
    icmp::Decoded6 tooBig =
        icmp::DecodeIcmp6Message(Message(kRouter, kUs, 2, 0, 0, 1280, quote), kRouter, 55, key);
    EXPECT_EQ(tooBig.Status, 11009u);
    EXPECT_EQ(tooBig.IcmpType, 2);
    EXPECT_EQ(tooBig.IcmpCode, 0);
    EXPECT_EQ(tooBig.Mtu, 1280u);
    icmp::Decoded6 jumbo =
        icmp::DecodeIcmp6Message(Message(kRouter, kUs, 2, 0, 1, 0x1170, quote), kRouter, 55, key);
    EXPECT_EQ(jumbo.Mtu, 0x11170u);
    icmp::Decoded6 prohibited =
        icmp::DecodeIcmp6Message(Message(kRouter, kUs, 1, 1, 0, 1280, quote), kRouter, 55, key);
    EXPECT_EQ(prohibited.IcmpType, 1);
    EXPECT_EQ(prohibited.IcmpCode, 1);
    EXPECT_EQ(prohibited.Mtu, 0u);

    icmp::QueuedError6 queued{SO_EE_ORIGIN_ICMP6, 2, 0, kRouter, kTarget, 1280};
    icmp::EchoKey6 datagram{kTarget, 0, 7, false};
    icmp::Decoded6 fromQueue =
        icmp::DecodeQueuedError6(queued, Message(kUs, kTarget, 128, 0, 0x9999, 7), datagram);
    EXPECT_EQ(fromQueue.Status, 11009u);
    EXPECT_EQ(fromQueue.Mtu, 1280u);
}

TEST(DecodeQueuedError6, TakesIcmp6ErrorsAboutOurRequest) {
    icmp::EchoKey6 key{kTarget, 0, 7, false};
    Bytes original = Message(kUs, kTarget, 128, 0, 0x9999, 7);
    icmp::QueuedError6 error{SO_EE_ORIGIN_ICMP6, 1, 4, kRouter, kTarget};
    icmp::Decoded6 decoded = icmp::DecodeQueuedError6(error, original, key);
    EXPECT_EQ(decoded.verdict, icmp::Verdict::Error);
    EXPECT_EQ(decoded.Status, 11005u);
    EXPECT_EQ(std::memcmp(&decoded.Source, &kRouter, 16), 0);

    icmp::QueuedError6 local = error;
    local.Origin = SO_EE_ORIGIN_LOCAL;
    EXPECT_EQ(icmp::DecodeQueuedError6(local, original, key).verdict, icmp::Verdict::NotOurs);
    icmp::QueuedError6 elsewhere = error;
    elsewhere.OriginalDestination = kRouter;
    EXPECT_EQ(icmp::DecodeQueuedError6(elsewhere, original, key).verdict, icmp::Verdict::NotOurs);
    icmp::EchoKey6 other = key;
    other.Sequence = 8;
    EXPECT_EQ(icmp::DecodeQueuedError6(error, original, other).verdict, icmp::Verdict::NotOurs);
}

} // namespace
