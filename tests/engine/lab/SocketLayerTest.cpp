// What the socket layer makes of other traffic and of local routes.

#include "tests/engine/lab/LabFixture.h"
#include "tests/lab/Flood.h"

#include <chrono>
#include <thread>

namespace enginelab {
namespace {

using support::PrintTo;

using namespace std::chrono_literals;

// How often the exchanges come while another process floods a third host.
struct Pace {
    const char* name;
    std::chrono::milliseconds interval;
    int rounds;
};

const Pace kPaces[] = {{"SecondApart", 1s, 5}, {"TwentyMillisecondsApart", 20ms, 50}};

class Neighbours : public LabTest<std::tuple<IcmpSocketKind, Pace>> {};

// Another process pinging a third host as fast as it answers fills a raw
// socket's queue with replies that are not ours, unless the kernel filters
// them out: every exchange must still see its own reply.
TEST_P(Neighbours, AnotherProcessFloodingElsewhereCostsNoReply) {
    const Pace& pace = std::get<1>(GetParam());
    lab::Flood flood(address::kNear);
    int answered = 0;
    for (int round = 0; round < pace.rounds; ++round) {
        std::this_thread::sleep_for(pace.interval);
        for (const char* target : {"127.0.0.1", address::kServer})
            answered += Ping(target) == 1;
    }
    lab::Flood::Counts counts = flood.Stop();
    EXPECT_EQ(answered, 2 * pace.rounds);
    // A few hundred a second at the least, or the flood proved nothing.
    const auto lasted = pace.interval * pace.rounds;
    EXPECT_GT(counts.Received, 300 * lasted / 1s) << counts.Sent << " sent";
}

INSTANTIATE_TEST_SUITE_P(Sockets, Neighbours,
                         testing::Combine(kBothSocketKinds, testing::ValuesIn(kPaces)), CaseName{});

// Routes of the client's own table that refuse a send locally.
struct LocalRoute {
    const char* name;
    const char* route;  // as `ip route add` takes it
    const char* target; // inside it
    uint32_t status;
};

const LocalRoute kLocalRoutes[] = {
    {"Prohibit", "prohibit 10.77.9.0/24", "10.77.9.1", IP_DEST_ADMIN_PROHIBITED},
    {"Blackhole", "blackhole 10.77.8.0/24", "10.77.8.1", IP_DEST_NET_UNREACHABLE},
    {"Unreachable", "unreachable 10.77.7.0/24", "10.77.7.1", IP_DEST_HOST_UNREACHABLE},
};

class LocalRoutes : public LabTest<std::tuple<IcmpSocketKind, LocalRoute>> {
protected:
    void SetUp() override {
        LabTest::SetUp();
        if (IsSkipped())
            return;
        route = std::get<1>(GetParam()).route;
        ASSERT_EQ(lab::Run("client", "ip route add " + route), 0);
    }
    void TearDown() override {
        if (!route.empty())
            lab::Run("client", "ip route del " + route);
    }
    std::string route;
};

TEST_P(LocalRoutes, RefusedSendReportsWhatTheRouteIs) {
    const LocalRoute& local = std::get<1>(GetParam());
    EXPECT_EQ(Ping(local.target), 0);
    EXPECT_EQ(icmp->LastStatus(), local.status) << icmp->StatusText();
    // A broadcast still fails as one.
    EXPECT_EQ(Ping(address::kNearLinkBroadcast), 0);
    EXPECT_EQ(icmp->LastStatus(), IP_BAD_DESTINATION);
}

INSTANTIATE_TEST_SUITE_P(Sockets, LocalRoutes,
                         testing::Combine(kBothSocketKinds, testing::ValuesIn(kLocalRoutes)),
                         CaseName{});

} // namespace
} // namespace enginelab
