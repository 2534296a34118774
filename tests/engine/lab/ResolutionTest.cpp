// Names resolved through the lab client's own hosts file: what is found, what
// is not, and when the file is read.

#include "tests/engine/lab/LabFixture.h"
#include "tests/lab/Capture.h"
#include "tests/lab/HostsFile.h"

#include <chrono>
#include <netinet/in.h>
#include <vector>

namespace enginelab {
namespace {

using namespace std::chrono_literals;

class Resolution : public LabTest<IcmpSocketKind> {
protected:
    void SetUp() override {
        LabTest::SetUp();
        if (IsSkipped())
            return;
        icmp->OnDisplay = [this](TICMP*, const std::string& text) { displays.push_back(text); };
        icmp->OnEchoRequest = [this](TICMP*) { ++echoEvents; };
        icmp->OnEchoReply = [this](TICMP*, int32_t) { ++echoEvents; };
    }

    std::vector<std::string> displays;
    int echoEvents = 0;
};

TEST_P(Resolution, LabNameResolvesAndIsAnswered) {
    ASSERT_EQ(Ping("server.lab"), 1) << icmp->StatusText();
    EXPECT_EQ(icmp->ResolvedName(), "server.lab");
    EXPECT_EQ(icmp->ResolvedIP(), address::kServer);
    EXPECT_EQ(icmp->LastReply().Address, Ip(address::kServer));
    EXPECT_TRUE(displays.empty());
}

TEST_P(Resolution, UnknownNameIsReportedAndNothingIsSent) {
    lab::Capture capture("client");
    EXPECT_EQ(Ping("nosuch.lab"), 0);
    EXPECT_EQ(displays,
              (std::vector<std::string>{"Unable to resolve nosuch.lab", "Invalid host address"}));
    EXPECT_EQ(icmp->LastStatus(), IP_BAD_DESTINATION);
    EXPECT_EQ(echoEvents, 0);
    EXPECT_FALSE(capture.Next(300ms, [](const lab::CapturedPacket& packet) {
        return packet.Protocol == IPPROTO_UDP || packet.IsEchoRequest();
    })) << "neither a DNS query nor a request left the client";
}

TEST_P(Resolution, BroadcastNameIsABadDestinationEveryTime) {
    icmp->SetAddress("broadcast.lab");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        displays.clear();
        EXPECT_EQ(icmp->SendEcho(), 0);
        EXPECT_EQ(icmp->LastStatus(), IP_BAD_DESTINATION);
        EXPECT_EQ(displays, std::vector<std::string>{"Invalid host address"});
        EXPECT_EQ(echoEvents, 0);
    }
    EXPECT_EQ(icmp->ResolvedIP(), "255.255.255.255");
}

TEST_P(Resolution, ResolvedNameIsNotLookedUpAgain) {
    ASSERT_EQ(Ping("server.lab"), 1) << icmp->StatusText();
    lab::HostsFile hosts;
    hosts.Prepend(std::string(address::kDropped) + " server.lab\n");
    EXPECT_EQ(Ping("server.lab"), 1) << icmp->StatusText();
    EXPECT_EQ(icmp->ResolvedIP(), address::kServer);

    // Another Address and back: now the changed file is read.
    icmp->SetAddress("near.lab");
    EXPECT_EQ(Ping("server.lab", 300), 0);
    EXPECT_EQ(icmp->ResolvedIP(), address::kDropped);
    EXPECT_EQ(icmp->LastStatus(), IP_REQ_TIMED_OUT);
}

TEST_P(Resolution, FailedLookupIsTriedAgain) {
    EXPECT_EQ(Ping("later.lab"), 0);
    EXPECT_EQ(icmp->LastStatus(), IP_BAD_DESTINATION);
    lab::HostsFile hosts;
    hosts.Prepend(std::string(address::kServer) + " later.lab\n");
    EXPECT_EQ(icmp->SendEcho(), 1) << icmp->StatusText();
    EXPECT_EQ(icmp->ResolvedName(), "later.lab");
    EXPECT_EQ(icmp->ResolvedIP(), address::kServer);
}

INSTANTIATE_TEST_SUITE_P(BothSockets, Resolution, kBothSocketKinds, KindOnlyName());

} // namespace
} // namespace enginelab
