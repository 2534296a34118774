// The reply matcher on packets built byte by byte: what each kind of
// socket reads, matched to the request its sequence number names.

#include "probe/Matcher.h"
#include "tests/engine/PacketBuilder.h"
#include "tests/support/CaseNames.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/errqueue.h>

namespace {

using support::PrintTo;

using namespace probe::detail;
using packets::Bytes;
using packets::Ip;
using probe::Address;
using probe::Family;
using probe::OutcomeKind;

Address V4(const char* text) {
    in_addr address{Ip(text)};
    return Address::FromIPv4(address);
}

Address V6(const char* text) {
    in6_addr address;
    ::inet_pton(AF_INET6, text, &address);
    return Address::FromIPv6(address);
}

constexpr uint16_t kId = 0x1234;

// A table of 8 numbers with requests in flight at 3 (to 10.0.0.1 or
// 2001:db8::1) and 6.
SequenceTable Table(const Address& destination) {
    SequenceTable table(8);
    uint16_t sequence;
    for (int i = 0; i < 7; ++i)
        table.Allocate(sequence);
    for (uint16_t in : {3, 6}) {
        table[in].state = SequenceState::Sent;
        table[in].address = destination.bytes;
    }
    return table;
}

Bytes Ipv4(const char* from, const char* to, const Bytes& icmp, uint8_t ttl = 64) {
    packets::IpFields fields;
    fields.source = Ip(from);
    fields.destination = Ip(to);
    fields.ttl = ttl;
    return packets::IpPacket(fields, icmp);
}

// An ICMPv6 error's quote: our request's IPv6 header and echo header.
Bytes Quote6(const char* to, uint16_t id, uint16_t sequence) {
    Bytes quote(40, 0);
    quote[0] = 0x60;
    quote[5] = 8;
    quote[6] = 58;
    quote[7] = 64;
    in6_addr source = V6("2001:db8::2").bytes, destination = V6(to).bytes;
    std::copy_n(reinterpret_cast<uint8_t*>(&source), 16, quote.begin() + 8);
    std::copy_n(reinterpret_cast<uint8_t*>(&destination), 16, quote.begin() + 24);
    Bytes echo = packets::Icmp(128, 0, id, sequence);
    quote.insert(quote.end(), echo.begin(), echo.end());
    return quote;
}

struct Case {
    const char* name;
    SocketTraits socket;
    Bytes message;
    Address source; // as the socket reports it
    AnswerKind kind;
    uint32_t status;
    uint16_t bytes = 0;
};

class MatchMessageCase : public testing::TestWithParam<Case> {};

TEST_P(MatchMessageCase, Judges) {
    const Case& c = GetParam();
    bool v6 = c.socket.family == Family::IPv6;
    SequenceTable table = Table(v6 ? V6("2001:db8::1") : V4("10.0.0.1"));
    Answer answer = MatchMessage(table, c.socket, c.message, c.source, 57);
    EXPECT_EQ(answer.kind, c.kind);
    if (c.kind == AnswerKind::None)
        return;
    EXPECT_EQ(answer.sequence, 3);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.from, c.source);
    EXPECT_EQ(answer.bytes, c.bytes);
    EXPECT_EQ(answer.ttl, c.socket.raw && !v6 ? 64 : 57);
}

const SocketTraits kRaw4{Family::IPv4, true, kId};
const SocketTraits kDatagram4{Family::IPv4, false, 0};
const SocketTraits kRaw6{Family::IPv6, true, kId};
const SocketTraits kDatagram6{Family::IPv6, false, 0};

Bytes Unreachable4(const char* quotedTo, uint16_t id, uint16_t sequence) {
    return packets::Icmp(3, 1, 0, 0, Ipv4("10.0.0.2", quotedTo, packets::Icmp(8, 0, id, sequence)));
}

Bytes CutShort(Bytes packet, size_t by) {
    packet.resize(packet.size() - by);
    return packet;
}

Bytes Corrupt(Bytes packet) {
    packet.back() ^= 0xFF;
    return packet;
}

INSTANTIATE_TEST_SUITE_P(
    Packets, MatchMessageCase,
    testing::Values(
        Case{"RawReply", kRaw4,
             Ipv4("10.0.0.1", "10.0.0.2", packets::Icmp(0, 0, kId, 3, Bytes(56, 7))),
             V4("10.0.0.1"), AnswerKind::Reply, 0, 56},
        Case{"RawReplyFromAnotherHost", kRaw4,
             Ipv4("10.0.0.9", "10.0.0.2", packets::Icmp(0, 0, kId, 3)), V4("10.0.0.9"),
             AnswerKind::None, 0},
        Case{"RawReplyUnderAnotherIdentifier", kRaw4,
             Ipv4("10.0.0.1", "10.0.0.2", packets::Icmp(0, 0, kId + 1, 3)), V4("10.0.0.1"),
             AnswerKind::None, 0},
        Case{"RawReplyToAFreeNumber", kRaw4,
             Ipv4("10.0.0.1", "10.0.0.2", packets::Icmp(0, 0, kId, 7)), V4("10.0.0.1"),
             AnswerKind::None, 0},
        Case{"RawReplyBeyondTheTable", kRaw4,
             Ipv4("10.0.0.1", "10.0.0.2", packets::Icmp(0, 0, kId, 300)), V4("10.0.0.1"),
             AnswerKind::None, 0},
        Case{"RawReplyWithABadChecksum", kRaw4,
             Corrupt(Ipv4("10.0.0.1", "10.0.0.2", packets::Icmp(0, 0, kId, 3, Bytes(8, 1)))),
             V4("10.0.0.1"), AnswerKind::None, 0},
        Case{"RawUnreachable", kRaw4,
             Ipv4("10.0.0.254", "10.0.0.2", Unreachable4("10.0.0.1", kId, 3)), V4("10.0.0.254"),
             AnswerKind::Error, 11003},
        Case{"RawUnreachableForAnotherDestination", kRaw4,
             Ipv4("10.0.0.254", "10.0.0.2", Unreachable4("10.0.0.5", kId, 3)), V4("10.0.0.254"),
             AnswerKind::None, 0},
        Case{"RawUnreachableCutShort", kRaw4,
             CutShort(Ipv4("10.0.0.254", "10.0.0.2", Unreachable4("10.0.0.1", kId, 3)), 4),
             V4("10.0.0.254"), AnswerKind::None, 0},
        Case{"DatagramReplyUnderTheKernelsIdentifier", kDatagram4,
             packets::Icmp(0, 0, 0x7777, 3, Bytes(56, 7)), V4("10.0.0.1"), AnswerKind::Reply, 0,
             56},
        Case{"DatagramReplyFromAnotherHost", kDatagram4, packets::Icmp(0, 0, 0x7777, 3),
             V4("10.0.0.3"), AnswerKind::None, 0},
        Case{"Ipv6RawReply", kRaw6, packets::Icmp(129, 0, kId, 3, Bytes(56, 7)), V6("2001:db8::1"),
             AnswerKind::Reply, 0, 56},
        Case{"Ipv6RawReplyUnderAnotherIdentifier", kRaw6, packets::Icmp(129, 0, kId + 1, 3),
             V6("2001:db8::1"), AnswerKind::None, 0},
        Case{"Ipv6DatagramReply", kDatagram6, packets::Icmp(129, 0, 0x7777, 3), V6("2001:db8::1"),
             AnswerKind::Reply, 0, 0},
        Case{"Ipv6ReplyFromAnotherHost", kDatagram6, packets::Icmp(129, 0, 0x7777, 3),
             V6("2001:db8::9"), AnswerKind::None, 0},
        Case{"Ipv6RawTimeExceeded", kRaw6, packets::Icmp(3, 0, 0, 0, Quote6("2001:db8::1", kId, 3)),
             V6("2001:db8::fe"), AnswerKind::Error, 11013},
        Case{"Ipv6RawErrorForAnotherDestination", kRaw6,
             packets::Icmp(1, 4, 0, 0, Quote6("2001:db8::5", kId, 3)), V6("2001:db8::fe"),
             AnswerKind::None, 0},
        Case{"Ipv6EchoRequestIsNoAnswer", kRaw6, packets::Icmp(128, 0, kId, 3), V6("2001:db8::1"),
             AnswerKind::None, 0}),
    support::CaseName());

TEST(MatchQueuedError, TakesIcmpErrorsAboutOurRequestsOnly) {
    SequenceTable table = Table(V4("10.0.0.1"));
    Bytes original = packets::Icmp(8, 0, 0x7777, 3);
    QueuedErrorInfo error{SO_EE_ORIGIN_ICMP, 3, 3, V4("10.0.0.1"), V4("10.0.0.1")};
    Answer answer = MatchQueuedError(table, kDatagram4, error, original);
    EXPECT_EQ(answer.kind, AnswerKind::Error);
    EXPECT_EQ(answer.status, 11005u);
    EXPECT_EQ(answer.sequence, 3);

    QueuedErrorInfo local = error;
    local.origin = SO_EE_ORIGIN_LOCAL;
    EXPECT_EQ(MatchQueuedError(table, kDatagram4, local, original).kind, AnswerKind::None);
    QueuedErrorInfo elsewhere = error;
    elsewhere.originalDestination = V4("10.0.0.8");
    EXPECT_EQ(MatchQueuedError(table, kDatagram4, elsewhere, original).kind, AnswerKind::None);
    EXPECT_EQ(MatchQueuedError(table, kDatagram4, error, Bytes(4, 0)).kind, AnswerKind::None);

    SequenceTable table6 = Table(V6("2001:db8::1"));
    QueuedErrorInfo error6{SO_EE_ORIGIN_ICMP6, 2, 0, V6("2001:db8::fe"), V6("2001:db8::1")};
    Answer answer6 = MatchQueuedError(table6, kDatagram6, error6, packets::Icmp(128, 0, 0x7777, 3));
    EXPECT_EQ(answer6.kind, AnswerKind::Error);
    EXPECT_EQ(answer6.status, 11009u);
    EXPECT_EQ(answer6.from, V6("2001:db8::fe"));
}

TEST(SequenceTable, HandsOutTheLongestFreeNumberFirstAndRunsOut) {
    SequenceTable table(4);
    uint16_t sequence;
    for (uint16_t expected = 0; expected < 4; ++expected) {
        ASSERT_TRUE(table.Allocate(sequence));
        EXPECT_EQ(sequence, expected);
    }
    EXPECT_FALSE(table.Allocate(sequence));
    EXPECT_EQ(table.InFlight(), 4u);
    table[2].token = 42;
    table.Release(2);
    table.Release(0);
    uint32_t serial = table[2].serial;
    ASSERT_TRUE(table.Allocate(sequence));
    EXPECT_EQ(sequence, 2);
    EXPECT_EQ(table[2].token, 42u); // the record stays until it is filled anew
    EXPECT_NE(table[2].serial, serial);
    ASSERT_TRUE(table.Allocate(sequence));
    EXPECT_EQ(sequence, 0);
    EXPECT_FALSE(table.Allocate(sequence));
}

} // namespace
