// The core against real ICMP on loopback, with each kind of socket and
// both families, inside the test's own network namespace.

#include "probe/Prober.h"
#include "tests/probe/PrivateNetwork.h"

#include <arpa/inet.h>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using probe::Family;
using probe::OutcomeKind;
using probe::SocketPolicy;

struct Kind {
    SocketPolicy policy;
    Family family;
    const char* loopback;
    const char* name;
};

std::unique_ptr<probe::Prober> MakeProber(const Kind& kind, probe::Options options) {
    options.sockets = kind.policy;
    options.family = kind.family;
    return std::make_unique<probe::Prober>(options);
}

std::vector<probe::Outcome> DrainAll(probe::Prober& prober) {
    std::vector<probe::Outcome> outcomes;
    prober.Drain(outcomes);
    return outcomes;
}

class Loopback : public testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        if (!probe_test::PrivateNetwork())
            GTEST_SKIP() << "needs root for a network namespace of its own";
    }
};

TEST_P(Loopback, EveryRequestIsAnsweredWithKernelTimedRtts) {
    probe::Options options;
    options.count = 3;
    options.interval = 20ms;
    auto prober = MakeProber(GetParam(), options);
    EXPECT_EQ(prober->SocketKind(GetParam().family),
              GetParam().policy == SocketPolicy::RawOnly ? "raw" : "datagram");
    std::vector<probe::TargetId> ids = prober->SetTargets({GetParam().loopback});
    prober->Run();

    std::vector<probe::Outcome> outcomes = DrainAll(*prober);
    ASSERT_EQ(outcomes.size(), 3u);
    for (uint32_t i = 0; i < outcomes.size(); ++i) {
        const probe::Outcome& outcome = outcomes[i];
        EXPECT_EQ(outcome.kind, OutcomeKind::Reply);
        EXPECT_EQ(outcome.target, ids[0]);
        EXPECT_EQ(outcome.sequence, i);
        EXPECT_EQ(outcome.address.ToString(), GetParam().loopback);
        EXPECT_EQ(outcome.from, outcome.address);
        EXPECT_EQ(outcome.bytes, 56);
        EXPECT_EQ(outcome.ttl, 64);
        EXPECT_GE(outcome.rttMicros, 0);
        EXPECT_LT(outcome.rttMicros, 20'000);
    }
    std::vector<probe::TargetSnapshot> snapshot = prober->Snapshot();
    ASSERT_EQ(snapshot.size(), 1u);
    const probe::Statistics& stats = snapshot[0].stats;
    EXPECT_EQ(stats.sent, 3u);
    EXPECT_EQ(stats.received, 3u);
    EXPECT_EQ(stats.lost, 0u);
    EXPECT_EQ(stats.state, probe::State::Answering);
    EXPECT_LE(stats.rttMinMicros, stats.rttMaxMicros);
    EXPECT_EQ(stats.rttLastMicros, outcomes.back().rttMicros);
}

INSTANTIATE_TEST_SUITE_P(
    Sockets, Loopback,
    testing::Values(Kind{SocketPolicy::DatagramOnly, Family::IPv4, "127.0.0.1", "DatagramIPv4"},
                    Kind{SocketPolicy::RawOnly, Family::IPv4, "127.0.0.1", "RawIPv4"},
                    Kind{SocketPolicy::DatagramOnly, Family::IPv6, "::1", "DatagramIPv6"},
                    Kind{SocketPolicy::RawOnly, Family::IPv6, "::1", "RawIPv6"}),
    [](const auto& info) { return std::string(info.param.name); });

std::vector<std::string> LoopbackAddresses(size_t count) {
    std::vector<std::string> hosts;
    for (size_t i = 0; i < count; ++i)
        hosts.push_back("127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250));
    return hosts;
}

TEST(LoopbackSweep, AThousandTargetsAllAnswerWithNothingLost) {
    if (!probe_test::PrivateNetwork())
        GTEST_SKIP() << "needs root for a network namespace of its own";
    for (SocketPolicy policy : {SocketPolicy::DatagramOnly, SocketPolicy::RawOnly}) {
        probe::Options options;
        options.rate = 0;
        options.sockets = policy;
        probe::Prober prober(options);
        std::vector<std::string> hosts = LoopbackAddresses(1000);
        prober.SetTargets(hosts);
        prober.Run();
        std::vector<probe::Outcome> outcomes = DrainAll(prober);
        std::map<probe::TargetId, int> replies;
        for (const probe::Outcome& outcome : outcomes)
            if (outcome.kind == OutcomeKind::Reply)
                ++replies[outcome.target];
        EXPECT_EQ(outcomes.size(), 1000u) << prober.SocketKind(Family::IPv4);
        EXPECT_EQ(replies.size(), 1000u) << prober.SocketKind(Family::IPv4);
        for (const probe::TargetSnapshot& target : prober.Snapshot())
            EXPECT_EQ(target.stats.received, 1u) << target.host;
    }
}
} // namespace
