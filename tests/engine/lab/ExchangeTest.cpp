// Exchanges through the lab's router, which forwards, drops and rejects.

#include "tests/engine/lab/LabFixture.h"
#include "tests/lab/Capture.h"

#include <chrono>

namespace enginelab {
namespace {

using support::PrintTo;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using Exchange = LabTest<IcmpSocketKind>;

TEST_P(Exchange, AnsweredThroughTheRouter) {
    ASSERT_EQ(Ping(address::kServer), 1) << icmp->StatusText();
    const ICMP_ECHO_REPLY& reply = icmp->LastReply();
    EXPECT_EQ(icmp->LastStatus(), IP_SUCCESS);
    EXPECT_EQ(reply.Status, IP_SUCCESS);
    EXPECT_EQ(reply.Address, Ip(address::kServer));
    // The test sets no size, so this is the payload a request carries by default.
    EXPECT_EQ(reply.DataSize, 56);
    EXPECT_EQ(reply.Options.Ttl, 63) << "the server's 64, less the router's hop";
    EXPECT_LT(reply.RoundTripTime, 1000u);
}

TEST_P(Exchange, DroppedRequestTimesOutAfterTheTimeout) {
    auto start = Clock::now();
    EXPECT_EQ(Ping(address::kDropped, 300), 0);
    auto elapsed = Clock::now() - start;
    EXPECT_EQ(icmp->LastStatus(), IP_REQ_TIMED_OUT);
    EXPECT_EQ(icmp->LastReply().Address, 0u);
    // The lower bound catches giving up early; the 3 s of slack above it allow for a slow machine.
    EXPECT_GE(elapsed, 300ms);
    EXPECT_LT(elapsed, 300ms + 3s);
}

// The same 1000 bytes are refused as too big in the error cases below, where the don't-fragment
// flag is set. Without the flag they get through and come back whole.
TEST_P(Exchange, LargeRequestWithoutDontFragmentIsAnswered) {
    icmp->Size = 1000;
    ASSERT_EQ(Ping(address::kServer), 1) << icmp->StatusText();
    EXPECT_EQ(icmp->LastReply().DataSize, 1000);
}

TEST_P(Exchange, BroadcastAddressOfALinkIsABadDestination) {
    EXPECT_EQ(Ping(address::kNearLinkBroadcast), 0);
    EXPECT_EQ(icmp->LastStatus(), IP_BAD_DESTINATION);
}

TEST_P(Exchange, AddressesNobodyCanAnswerSendNothing) {
    // Opened before the first attempt, so that a request sent by any of them would be seen.
    lab::Capture capture("client");
    for (const char* target : {"0.0.0.0", "255.255.255.255"}) {
        EXPECT_EQ(Ping(target), 0) << target;
        EXPECT_EQ(icmp->LastStatus(), IP_BAD_DESTINATION) << target;
    }
    // As text the limited broadcast fails to parse; the module refuses the
    // address itself too.
    platform::HANDLE handle = [&] {
        // The choice lasts only as long as the lambda, which is all the new handle needs.
        SocketKindChoice choice(Kind());
        return platform::IcmpCreateFile();
    }();
    ASSERT_NE(handle, platform::INVALID_HANDLE_VALUE);
    IP_OPTION_INFORMATION options{64, 0, 0, 0, 0};
    uint8_t reply[sizeof(ICMP_ECHO_REPLY) + 8];
    EXPECT_EQ(platform::IcmpSendEcho(handle, INADDR_BROADCAST, "data", 4, &options, reply,
                                     sizeof reply, 1000),
              0u);
    EXPECT_EQ(platform::GetLastError(), IP_BAD_DESTINATION);
    platform::IcmpCloseHandle(handle);

    // Silence alone could also mean a capture that sees nothing, so a request that does go out
    // follows, and must be seen.
    EXPECT_FALSE(capture.NextEchoRequest(300ms));
    ASSERT_EQ(Ping(address::kNear), 1) << icmp->StatusText();
    EXPECT_TRUE(capture.NextEchoRequest(1s)) << "the capture sees a request that is sent";
}

INSTANTIATE_TEST_SUITE_P(BothSockets, Exchange, kBothSocketKinds, KindOnlyName());

// One request and the status it must end in; the name becomes part of the test's name.
struct IcmpErrorCase {
    const char* name;
    const char* target;
    int32_t ttl;
    int32_t flags;
    int32_t size;
    uint32_t status;
};

// Two rows aim at the server, which answers in other tests, and fail through the request itself: a
// TTL of 1 runs out at the router's hop, and 1000 bytes may not be split for the far link.
const IcmpErrorCase kIcmpErrorCases[] = {
    {"NetUnreachable", address::kNetUnreachable, 64, 0, 56, IP_DEST_NET_UNREACHABLE},
    {"HostUnreachable", address::kHostUnreachable, 64, 0, 56, IP_DEST_HOST_UNREACHABLE},
    {"ProtocolUnreachable", address::kProtocolUnreachable, 64, 0, 56, IP_DEST_PROT_UNREACHABLE},
    {"PortUnreachable", address::kPortUnreachable, 64, 0, 56, IP_DEST_PORT_UNREACHABLE},
    {"TtlExpiresAtTheRouter", address::kServer, 1, 0, 56, IP_TTL_EXPIRED_TRANSIT},
    {"TooBigForTheFarLink", address::kServer, 64, IP_FLAG_DF, 1000, IP_PACKET_TOO_BIG},
};

using IcmpErrorFromTheRouter = LabTest<std::tuple<IcmpSocketKind, IcmpErrorCase>>;

TEST_P(IcmpErrorFromTheRouter, IsNoReplyAndCarriesItsCode) {
    const IcmpErrorCase& error = std::get<1>(GetParam());
    icmp->TTL = error.ttl;
    icmp->Flags = error.flags;
    icmp->Size = error.size;
    // Starts at -1 so that a callback that never ran differs from one that reported 0 replies.
    int32_t reported = -1;
    icmp->OnEchoReply = [&](TICMP*, int32_t replies) { reported = replies; };

    EXPECT_EQ(Ping(error.target), 0);
    EXPECT_EQ(reported, 0);
    EXPECT_EQ(icmp->LastStatus(), error.status) << icmp->StatusText();
    // No reply is counted, yet the last reply is still filled in: its status is the error, and its
    // address is the router that sent it, not the target.
    EXPECT_EQ(icmp->LastReply().Status, error.status);
    EXPECT_EQ(icmp->LastReply().Address, Ip(address::kRouter));
}

// Every case runs on both kinds of socket: 2 kinds times 6 cases make 12 tests.
INSTANTIATE_TEST_SUITE_P(BothSockets, IcmpErrorFromTheRouter,
                         testing::Combine(kBothSocketKinds, testing::ValuesIn(kIcmpErrorCases)),
                         CaseName());

} // namespace
} // namespace enginelab
