#include "engine/IcmpPacket.h"
#include "engine/IcmpRecords.h"
#include "tests/engine/PacketBuilder.h"
#include "tests/support/CaseNames.h"

#include <cerrno>
#include <ctime>
#include <gtest/gtest.h>
#include <linux/errqueue.h>

namespace {

using support::PrintTo;

using namespace packets;
using platform::icmp::Decoded;
using platform::icmp::EchoKey;
using platform::icmp::Verdict;

constexpr uint16_t kId = 0x1234;
constexpr uint16_t kSeq = 7;
const uint32_t kTarget = Ip("10.0.0.1");
const uint32_t kRouter = Ip("10.0.9.1");
const uint32_t kMe = Ip("10.0.0.2");

EchoKey Key() {
    return {kTarget, kId, kSeq, true};
}

// Our request as it left: what an ICMP error quotes.
Bytes OurRequest(uint16_t seq = kSeq, uint32_t destination = kTarget) {
    return IpPacket({kMe, destination}, Icmp(8, 0, kId, seq, Text("Pinging")));
}

Bytes FromTarget(const Bytes& icmp, uint8_t ttl = 63, uint8_t flags = 0) {
    return IpPacket({kTarget, kMe, ttl, 0, flags}, icmp);
}

Bytes ErrorFrom(uint32_t sender, uint8_t type, uint8_t code, const Bytes& quoted) {
    Bytes body(quoted.begin(), quoted.begin() + std::min<size_t>(quoted.size(), 28));
    return IpPacket({sender, kMe}, Icmp(type, code, 0, 0, body));
}

struct RawCase {
    const char* name;
    Bytes packet;
    Verdict verdict;
    uint32_t status = 0;
    uint32_t source = 0;
};

class RawPacket : public testing::TestWithParam<RawCase> {};

TEST_P(RawPacket, IsJudgedByWhatItAnswers) {
    const RawCase& param = GetParam();
    Decoded decoded = platform::icmp::DecodeIpPacket(param.packet, Key());
    EXPECT_EQ(decoded.verdict, param.verdict);
    if (param.verdict == Verdict::Reply || param.verdict == Verdict::Error) {
        EXPECT_EQ(decoded.Status, param.status);
        EXPECT_EQ(decoded.Source, param.source);
    }
}

Bytes CorruptedReply() {
    Bytes packet = FromTarget(Icmp(0, 0, kId, kSeq, Text("data")));
    packet.back() ^= 0x01;
    return packet;
}

Bytes ShortenedReply() {
    Bytes packet = FromTarget(Icmp(0, 0, kId, kSeq, Text("data")));
    packet.pop_back(); // the IP header claims a byte more than arrived
    return packet;
}

Bytes WithHeaderLength(Bytes packet, uint8_t firstByte) {
    packet[0] = firstByte;
    return packet;
}

Bytes QuotedHeaderCut() {
    Bytes quoted = OurRequest();
    quoted.resize(24); // the quoted ICMP header is incomplete
    return ErrorFrom(kRouter, 3, 1, quoted);
}

const RawCase kRawCases[] = {
    {"OurReply", FromTarget(Icmp(0, 0, kId, kSeq, Text("data"))), Verdict::Reply, 0, kTarget},
    {"OurReplyOfOddSize", FromTarget(Icmp(0, 0, kId, kSeq, Text("odd"))), Verdict::Reply, 0,
     kTarget},
    {"OtherIdentifier", FromTarget(Icmp(0, 0, kId + 1, kSeq)), Verdict::NotOurs},
    {"EarlierSequence", FromTarget(Icmp(0, 0, kId, kSeq - 1)), Verdict::NotOurs},
    {"OtherSource", IpPacket({kRouter, kMe}, Icmp(0, 0, kId, kSeq)), Verdict::NotOurs},
    {"WrongChecksum", CorruptedReply(), Verdict::NotOurs},
    {"ShorterThanItsHeaderSays", ShortenedReply(), Verdict::NotOurs},
    {"HeaderLengthBelowMinimum", WithHeaderLength(FromTarget(Icmp(0, 0, kId, kSeq)), 0x44),
     Verdict::NotOurs},
    {"NotIPv4", WithHeaderLength(FromTarget(Icmp(0, 0, kId, kSeq)), 0x65), Verdict::NotOurs},
    {"EchoRequestToUs", FromTarget(Icmp(8, 0, kId, kSeq)), Verdict::NotOurs},
    {"NotIcmp", IpPacket({kTarget, kMe, 64, 0, 0, 17}, Icmp(0, 0, kId, kSeq)), Verdict::NotOurs},
    {"NetUnreachable", ErrorFrom(kRouter, 3, 0, OurRequest()), Verdict::Error, 11002, kRouter},
    {"HostUnreachable", ErrorFrom(kRouter, 3, 1, OurRequest()), Verdict::Error, 11003, kRouter},
    {"ProtocolUnreachable", ErrorFrom(kRouter, 3, 2, OurRequest()), Verdict::Error, 11004, kRouter},
    {"PortUnreachable", ErrorFrom(kTarget, 3, 3, OurRequest()), Verdict::Error, 11005, kTarget},
    {"FragmentationNeeded", ErrorFrom(kRouter, 3, 4, OurRequest()), Verdict::Error, 11009, kRouter},
    {"NetProhibited", ErrorFrom(kRouter, 3, 9, OurRequest()), Verdict::Error, 11046, kRouter},
    {"HostProhibited", ErrorFrom(kRouter, 3, 10, OurRequest()), Verdict::Error, 11046, kRouter},
    {"AdministrativelyFiltered", ErrorFrom(kRouter, 3, 13, OurRequest()), Verdict::Error, 11046,
     kRouter},
    {"UnknownUnreachableCode", ErrorFrom(kRouter, 3, 15, OurRequest()), Verdict::Error, 11050,
     kRouter},
    {"TtlExpiredInTransit", ErrorFrom(kRouter, 11, 0, OurRequest()), Verdict::Error, 11013,
     kRouter},
    {"TtlExpiredInReassembly", ErrorFrom(kTarget, 11, 1, OurRequest()), Verdict::Error, 11014,
     kTarget},
    {"ParameterProblem", ErrorFrom(kRouter, 12, 0, OurRequest()), Verdict::Error, 11015, kRouter},
    {"SourceQuench", ErrorFrom(kRouter, 4, 0, OurRequest()), Verdict::Error, 11016, kRouter},
    {"Redirect", ErrorFrom(kRouter, 5, 1, OurRequest()), Verdict::Ignored},
    {"ErrorAboutAnEarlierRequest", ErrorFrom(kRouter, 3, 1, OurRequest(kSeq - 1)),
     Verdict::NotOurs},
    {"ErrorAboutAnotherDestination", ErrorFrom(kRouter, 3, 1, OurRequest(kSeq, kRouter)),
     Verdict::NotOurs},
    {"ErrorQuotingTooLittle", QuotedHeaderCut(), Verdict::NotOurs},
    {"Empty", {}, Verdict::NotOurs},
};

INSTANTIATE_TEST_SUITE_P(Cases, RawPacket, testing::ValuesIn(kRawCases), support::CaseName());

TEST(RawPacketReply, GivesItsDataTtlTosAndFlags) {
    Bytes packet =
        IpPacket({kTarget, kMe, 61, 0x10, IP_FLAG_DF}, Icmp(0, 0, kId, kSeq, Text("abc")));
    Decoded decoded = platform::icmp::DecodeIpPacket(packet, Key());
    ASSERT_EQ(decoded.verdict, Verdict::Reply);
    EXPECT_EQ(decoded.Ttl, 61);
    EXPECT_EQ(decoded.Tos, 0x10);
    EXPECT_EQ(decoded.Flags, IP_FLAG_DF);
    ASSERT_EQ(decoded.DataSize, 3u);
    EXPECT_EQ(std::string(packet.begin() + decoded.DataOffset, packet.end()), "abc");
}

TEST(DatagramMessage, TrustsTheKernelWithTheIdentifier) {
    EchoKey key = Key();
    key.MatchIdentifier = false;
    Bytes reply = Icmp(0, 0, 0x9999, kSeq, Text("abc"));
    Decoded decoded = platform::icmp::DecodeIcmpMessage(reply, kTarget, 60, 0, key);
    ASSERT_EQ(decoded.verdict, Verdict::Reply);
    EXPECT_EQ(decoded.Ttl, 60);
    EXPECT_EQ(decoded.DataOffset, 8u);
    EXPECT_EQ(decoded.DataSize, 3u);
    EXPECT_EQ(
        platform::icmp::DecodeIcmpMessage(Icmp(0, 0, 1, kSeq + 1), kTarget, 60, 0, key).verdict,
        Verdict::NotOurs);
    reply[8] ^= 1;
    EXPECT_EQ(platform::icmp::DecodeIcmpMessage(reply, kTarget, 60, 0, key).verdict,
              Verdict::NotOurs);
}

TEST(QueuedError, IsOursOnlyWhenItQuotesOurRequest) {
    EchoKey key = Key();
    key.MatchIdentifier = false;
    Bytes quoted = Icmp(8, 0, 0x4321, kSeq);
    platform::icmp::QueuedError error{SO_EE_ORIGIN_ICMP, 11, 0, kRouter, kTarget};
    Decoded decoded = platform::icmp::DecodeQueuedError(error, quoted, key);
    EXPECT_EQ(decoded.verdict, Verdict::Error);
    EXPECT_EQ(decoded.Status, IP_TTL_EXPIRED_TRANSIT);
    EXPECT_EQ(decoded.Source, kRouter);

    auto judge = [&](platform::icmp::QueuedError changed, const Bytes& bytes) {
        return platform::icmp::DecodeQueuedError(changed, bytes, key).verdict;
    };
    EXPECT_EQ(judge({SO_EE_ORIGIN_LOCAL, 0, 0, 0, kTarget}, quoted), Verdict::NotOurs);
    EXPECT_EQ(judge({SO_EE_ORIGIN_ICMP, 3, 1, kRouter, kRouter}, quoted), Verdict::NotOurs);
    EXPECT_EQ(judge(error, Icmp(8, 0, 0x4321, kSeq + 1)), Verdict::NotOurs);
    EXPECT_EQ(judge(error, Bytes(quoted.begin(), quoted.begin() + 4)), Verdict::NotOurs);
    EXPECT_EQ(judge({SO_EE_ORIGIN_ICMP, 5, 0, kRouter, kTarget}, quoted), Verdict::Ignored);
}

// An error keeps the ICMP message it came from, and a "fragmentation
// needed" the next-hop MTU in its second word (RFC 1191); no other type
// names one, whatever that word holds.
TEST(RawPacketError, KeepsItsTypeCodeAndTheMtuItNames) {
    Bytes quoted = OurRequest();
    quoted.resize(28);
    struct Case {
        uint8_t type, code;
        uint16_t secondWordLow;
        uint32_t mtu;
    } cases[] = {{3, 4, 600, 600}, {3, 4, 0, 0}, {3, 13, 600, 0}, {11, 0, 1500, 0}};
    for (const Case& c : cases) {
        Bytes packet = IpPacket({kRouter, kMe}, Icmp(c.type, c.code, 0, c.secondWordLow, quoted));
        Decoded decoded = platform::icmp::DecodeIpPacket(packet, Key());
        ASSERT_EQ(decoded.verdict, Verdict::Error) << int(c.type) << "/" << int(c.code);
        EXPECT_EQ(decoded.IcmpType, c.type);
        EXPECT_EQ(decoded.IcmpCode, c.code);
        EXPECT_EQ(decoded.Mtu, c.mtu) << int(c.type) << "/" << int(c.code);
    }
    EchoKey datagram = Key();
    datagram.MatchIdentifier = false;
    platform::icmp::QueuedError queued{SO_EE_ORIGIN_ICMP, 3, 4, kRouter, kTarget, 1400};
    Decoded fromQueue =
        platform::icmp::DecodeQueuedError(queued, Icmp(8, 0, 0x4321, kSeq), datagram);
    EXPECT_EQ(fromQueue.Status, IP_PACKET_TOO_BIG);
    EXPECT_EQ(fromQueue.Mtu, 1400u);
}

TEST(SendError, MapsToTheIpStatus) {
    const std::pair<int, uint32_t> cases[] = {
        {ENETUNREACH, IP_DEST_NET_UNREACHABLE},
        {EHOSTUNREACH, IP_DEST_HOST_UNREACHABLE},
        {EMSGSIZE, IP_PACKET_TOO_BIG},
        {ENOBUFS, IP_NO_RESOURCES},
        // A "prohibit" and a "blackhole" route; broadcasts are told apart
        // by the socket layer.
        {EACCES, IP_DEST_ADMIN_PROHIBITED},
        {EINVAL, IP_DEST_NET_UNREACHABLE},
        {EPERM, IP_GENERAL_FAILURE},
    };
    for (auto [error, status] : cases)
        EXPECT_EQ(platform::icmp::StatusForSendError(error), status) << "errno " << error;
}

TEST(EchoRequest, ChecksumCoversHeaderAndPayload) {
    Bytes payload = Text("odd-sized payload");
    std::array<uint8_t, 8> header;
    platform::icmp::BuildEchoRequestHeader(header, kId, kSeq, payload);
    Bytes whole(header.begin(), header.end());
    whole.insert(whole.end(), payload.begin(), payload.end());
    EXPECT_EQ(whole, Icmp(8, 0, kId, kSeq, payload));
    EXPECT_EQ(lab::packet::InternetChecksum(whole), 0);
}

// RFC 1071's worked example (section 3), whole and without its last byte,
// which then counts as the high byte of a last word.
TEST(Checksum, GivesTheKnownAnswers) {
    const Bytes example = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    const Bytes odd(example.begin(), example.end() - 1);
    EXPECT_EQ(platform::icmp::ChecksumFold(platform::icmp::ChecksumAdd(0, example)), 0x220d);
    EXPECT_EQ(platform::icmp::ChecksumFold(platform::icmp::ChecksumAdd(0, odd)), 0x2304);
}

// Every length up to a few words past the eight-byte steps, of bytes that
// carry often, whole and as an even head continued by its tail.
TEST(Checksum, AgreesWithTheLabsAtEveryLength) {
    for (size_t size = 0; size <= 40; ++size) {
        Bytes bytes(size);
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<uint8_t>(0xff - i * 7);
        uint16_t expected = lab::packet::InternetChecksum(bytes);
        EXPECT_EQ(platform::icmp::ChecksumFold(platform::icmp::ChecksumAdd(0, bytes)), expected)
            << size;
        size_t head = size / 4 * 2;
        uint32_t partial = platform::icmp::ChecksumAdd(0, std::span(bytes).first(head));
        EXPECT_EQ(platform::icmp::ChecksumFold(
                      platform::icmp::ChecksumAdd(partial, std::span(bytes).subspan(head))),
                  expected)
            << size;
    }
}

} // namespace
