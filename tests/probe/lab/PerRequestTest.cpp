// Requests of different TTLs through one prober, and so one socket of each
// family: the TTL rides in each message, so the short one expires at the
// router while the other reaches the server.

#include "engine/IcmpRecords.h"
#include "tests/probe/lab/ProbeLab.h"

namespace probelab {
namespace {

using PerRequest = testing::TestWithParam<SocketPolicy>;

TEST_P(PerRequest, EachRequestLeavesWithItsOwnTtl) {
    TARNWICK_REQUIRE_LAB();
    std::vector<probe::TargetSpec> targets;
    for (const char* server : {address::kServer, address::v6::kServer})
        for (uint8_t ttl : {1, 64, 1}) {
            probe::TargetSpec target;
            target.host = server;
            target.ttl = ttl;
            target.count = 2;
            targets.push_back(target);
        }
    ProbeRun run = ProbeUntilDone(LabOptions(GetParam()), targets);
    EXPECT_EQ(run.ipv4Sockets, SocketKindText(GetParam()));
    EXPECT_EQ(run.ipv6Sockets, SocketKindText(GetParam()));
    ASSERT_EQ(run.targets.size(), targets.size());
    for (size_t host = 0; host < targets.size(); ++host) {
        SCOPED_TRACE(targets[host].host + " ttl " + std::to_string(*targets[host].ttl));
        bool ipv6 = host >= 3;
        const probe::Statistics& stats = run.targets[host].stats;
        EXPECT_EQ(stats.sent, 2u);
        if (*targets[host].ttl == 64) {
            EXPECT_EQ(stats.received, 2u);
            continue;
        }
        EXPECT_EQ(stats.received, 0u);
        EXPECT_EQ(stats.errors[probe::ErrorSlot(IP_TTL_EXPIRED_TRANSIT)], 2u);
        for (const probe::Outcome& outcome : run.Of(host)) {
            EXPECT_EQ(outcome.kind, OutcomeKind::Error);
            EXPECT_EQ(outcome.from.ToString(), ipv6 ? address::v6::kRouter : address::kRouter);
            EXPECT_EQ(outcome.icmpType, ipv6 ? 3 : 11); // time exceeded
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothSockets, PerRequest, kBothSocketKinds, KindOnlyName());

} // namespace
} // namespace probelab
