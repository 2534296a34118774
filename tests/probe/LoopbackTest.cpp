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
#include <tuple>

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

// Runs the prober on a thread of its own until stopped or done.
class Running {
public:
    explicit Running(probe::Prober& prober)
        : prober_(prober)
        , thread_([&prober] { prober.Run(); }) {}
    ~Running() {
        prober_.Stop();
        thread_.join();
    }
    void Join() { thread_.join(); }

private:
    probe::Prober& prober_;
    std::thread thread_;
};

// Waits until pred holds for the drained outcomes (kept in all), or 5 s.
template <typename Pred>
bool DrainUntil(probe::Prober& prober, std::vector<probe::Outcome>& all, Pred pred) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!pred(all)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        pollfd ready{prober.NotifyFd(), POLLIN, 0};
        ::poll(&ready, 1, 50);
        prober.Drain(all);
    }
    return true;
}

class Names : public testing::Test {
protected:
    void SetUp() override {
        if (!probe_test::PrivateNetwork())
            GTEST_SKIP() << "needs root for a network namespace and hosts file of its own";
    }
    void TearDown() override {
        if (probe_test::PrivateNetwork())
            probe_test::WriteHosts("127.0.0.1 localhost\n");
    }
};

TEST_F(Names, ANameIsResolvedAgainEveryRound) {
    probe_test::WriteHosts("127.0.0.2 mover\n");
    probe::Options options;
    options.count = 6;
    options.interval = 60ms;
    probe::Prober prober(options);
    prober.SetTargets({"mover"});
    std::vector<probe::Outcome> all;
    {
        Running running(prober);
        ASSERT_TRUE(DrainUntil(prober, all, [](auto& got) { return got.size() >= 2; }));
        probe_test::WriteHosts("127.0.0.3 mover\n");
        ASSERT_TRUE(DrainUntil(prober, all, [](auto& got) { return got.size() >= 6; }));
    }
    for (const probe::Outcome& outcome : all)
        EXPECT_EQ(outcome.kind, OutcomeKind::Reply);
    EXPECT_EQ(all.front().address.ToString(), "127.0.0.2");
    EXPECT_EQ(all.back().address.ToString(), "127.0.0.3");
    EXPECT_EQ(all.back().from, all.back().address);
    EXPECT_EQ(prober.Snapshot()[0].address.ToString(), "127.0.0.3");
}

TEST_F(Names, AnUnknownNameIsAnOutcomeAndTheOthersGoOn) {
    probe_test::WriteHosts("127.0.0.4 known\n");
    probe::Options options;
    options.count = 2;
    options.interval = 20ms;
    probe::Prober prober(options);
    std::vector<probe::TargetId> ids = prober.SetTargets({"no-such-host", "known"});
    prober.Run();
    std::vector<probe::Outcome> outcomes = DrainAll(prober);
    std::map<probe::TargetId, std::vector<OutcomeKind>> kinds;
    for (const probe::Outcome& outcome : outcomes)
        kinds[outcome.target].push_back(outcome.kind);
    EXPECT_EQ(kinds[ids[0]], (std::vector{OutcomeKind::Unresolved, OutcomeKind::Unresolved}));
    EXPECT_EQ(kinds[ids[1]], (std::vector{OutcomeKind::Reply, OutcomeKind::Reply}));
    std::vector<probe::TargetSnapshot> snapshot = prober.Snapshot();
    EXPECT_FALSE(snapshot[0].resolvable);
    EXPECT_EQ(snapshot[0].stats.state, probe::State::Unresolvable);
    EXPECT_EQ(snapshot[0].stats.sent, 0u);
    EXPECT_TRUE(snapshot[1].resolvable);
}

TEST_F(Names, TheFamilyAskedForPicksTheAddress) {
    probe_test::WriteHosts("127.0.0.5 both\n::1 both\n127.0.0.6 onlyfour\n");
    for (auto [family, host, expected] :
         {std::tuple{Family::IPv6, "both", "::1"}, std::tuple{Family::IPv6, "127.0.0.1", ""},
          std::tuple{Family::IPv6, "onlyfour", ""}, std::tuple{Family::IPv4, "::1", ""},
          std::tuple{Family::Any, "onlyfour", "127.0.0.6"}}) {
        probe::Options options;
        options.family = family;
        probe::Prober prober(options);
        prober.SetTargets({host});
        prober.Run();
        std::vector<probe::Outcome> outcomes = DrainAll(prober);
        ASSERT_EQ(outcomes.size(), 1u) << host;
        EXPECT_EQ(outcomes[0].kind, *expected ? OutcomeKind::Reply : OutcomeKind::Unresolved)
            << host << " " << probe::FamilyName(family);
        EXPECT_EQ(outcomes[0].address.ToString(), expected) << host;
    }
}

TEST(Running, NewTargetListKeepsTheFiguresOfHostsThatStay) {
    if (!probe_test::PrivateNetwork())
        GTEST_SKIP() << "needs root for a network namespace of its own";
    probe::Options options;
    options.count = 0;
    options.interval = 10ms;
    probe::Prober prober(options);
    std::vector<probe::TargetId> before =
        prober.SetTargets({"127.0.0.1", "127.0.0.2", "127.0.0.1"});
    std::vector<probe::Outcome> all;
    Running running(prober);
    auto sentByAll = [&](uint64_t count) {
        return [&prober, count](auto&) {
            for (const probe::TargetSnapshot& target : prober.Snapshot())
                if (target.stats.received < count)
                    return false;
            return true;
        };
    };
    ASSERT_TRUE(DrainUntil(prober, all, sentByAll(3)));

    std::vector<probe::TargetId> after = prober.SetTargets({"127.0.0.1", "::1", "127.0.0.1"});
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[2], before[2]);
    EXPECT_GT(after[1], before[2]); // a new id, never one used before
    std::vector<probe::TargetSnapshot> snapshot = prober.Snapshot();
    ASSERT_EQ(snapshot.size(), 3u);
    EXPECT_GE(snapshot[0].stats.received, 3u);
    EXPECT_EQ(snapshot[1].host, "::1");
    EXPECT_LE(snapshot[1].stats.sent, 1u);
    ASSERT_TRUE(DrainUntil(prober, all, sentByAll(3)));
    all.clear();
    prober.Drain(all);
    ASSERT_TRUE(DrainUntil(prober, all, [](auto& got) { return got.size() >= 6; }));
    for (const probe::Outcome& outcome : all)
        EXPECT_NE(outcome.target, before[1]) << "a dropped target still probed";
}

TEST(Running, StopEndsALoopAndAStopBeforeRunEndsItAtOnce) {
    if (!probe_test::PrivateNetwork())
        GTEST_SKIP() << "needs root for a network namespace of its own";
    probe::Options options;
    options.count = 0;
    options.interval = 10ms;
    probe::Prober prober(options);
    prober.SetTargets({"127.0.0.1"});
    prober.Stop();
    prober.Run();
    EXPECT_EQ(prober.Snapshot()[0].stats.sent, 0u);
    std::thread stopper([&prober] {
        std::this_thread::sleep_for(100ms);
        prober.Stop();
    });
    prober.Run();
    stopper.join();
    EXPECT_GE(prober.Snapshot()[0].stats.sent, 5u);
}

TEST(Outcomes, QueueWakesItsFdAndKeepsNoMoreThanItsLimit) {
    if (!probe_test::PrivateNetwork())
        GTEST_SKIP() << "needs root for a network namespace of its own";
    probe::Options options;
    options.count = 5;
    options.interval = 5ms;
    options.maxQueuedOutcomes = 3;
    options.histogramBounds = {0, 1'000'000};
    probe::Prober prober(options);
    prober.SetTargets({"127.0.0.1"});
    pollfd ready{prober.NotifyFd(), POLLIN, 0};
    EXPECT_EQ(::poll(&ready, 1, 0), 0);
    prober.Run();
    EXPECT_EQ(::poll(&ready, 1, 0), 1);
    EXPECT_EQ(DrainAll(prober).size(), 3u);
    EXPECT_EQ(prober.DroppedOutcomes(), 2u);
    EXPECT_EQ(::poll(&ready, 1, 0), 0);
    probe::TargetSnapshot target = prober.Snapshot()[0];
    EXPECT_EQ(target.stats.received, 5u); // the figures miss nothing
    EXPECT_EQ(target.histogram, (std::vector<uint64_t>{0, 5, 0}));
    EXPECT_GT(target.rttSumMicros, 0);
}

// Sets a sysctl of the private network for the guard's life.
class Sysctl {
public:
    Sysctl(std::string name, const char* value)
        : name_(std::move(name)) {
        ok_ = probe_test::Run("sysctl -qw " + name_ + "=" + value);
    }
    ~Sysctl() { probe_test::Run("sysctl -qw " + name_ + "=0"); }
    bool ok() const { return ok_; }

private:
    std::string name_;
    bool ok_;
};

TEST_P(Loopback, UnansweredRequestsTimeOutAndTheTargetGoesDown) {
    Sysctl ignore(GetParam().family == Family::IPv6 ? "net.ipv6.icmp.echo_ignore_all"
                                                    : "net.ipv4.icmp_echo_ignore_all",
                  "1");
    ASSERT_TRUE(ignore.ok());
    probe::Options options;
    options.count = 4;
    options.interval = 10ms;
    options.timeout = 50ms;
    auto prober = MakeProber(GetParam(), options);
    prober->SetTargets({GetParam().loopback});
    prober->Run();
    std::vector<probe::Outcome> outcomes = DrainAll(*prober);
    ASSERT_EQ(outcomes.size(), 4u);
    for (const probe::Outcome& outcome : outcomes) {
        EXPECT_EQ(outcome.kind, OutcomeKind::Timeout);
        EXPECT_EQ(outcome.status, 11010u);
        EXPECT_EQ(outcome.rttMicros, -1);
    }
    probe::Statistics stats = prober->Snapshot()[0].stats;
    EXPECT_EQ(stats.lost, 4u);
    EXPECT_EQ(stats.consecutiveLosses, 4u);
    EXPECT_EQ(stats.state, probe::State::NotAnswering);
    EXPECT_DOUBLE_EQ(stats.LossPercent(), 100.0);
}

TEST_P(Loopback, AnIcmpErrorIsClassifiedAsTheEngineDoes) {
    bool v6 = GetParam().family == Family::IPv6;
    std::string rule =
        v6 ? "ip6 daddr ::1 icmpv6 type echo-request reject with icmpv6 type admin-prohibited"
           : "ip daddr 127.0.0.9 icmp type echo-request reject with icmp type host-unreachable";
    std::string family = v6 ? "ip6" : "ip";
    ASSERT_TRUE(probe_test::Run("nft add table " + family + " probetest"));
    ASSERT_TRUE(probe_test::Run("nft add chain " + family +
                                " probetest in '{ type filter hook input priority 0; }'"));
    ASSERT_TRUE(probe_test::Run("nft add rule " + family + " probetest in " + rule));
    probe::Options options;
    options.count = 2;
    options.interval = 10ms;
    auto prober = MakeProber(GetParam(), options);
    prober->SetTargets({v6 ? "::1" : "127.0.0.9"});
    prober->Run();
    probe_test::Run("nft delete table " + family + " probetest");
    std::vector<probe::Outcome> outcomes = DrainAll(*prober);
    ASSERT_EQ(outcomes.size(), 2u);
    for (const probe::Outcome& outcome : outcomes) {
        EXPECT_EQ(outcome.kind, OutcomeKind::Error);
        EXPECT_EQ(outcome.status, 11003u);                            // IP_DEST_HOST_UNREACHABLE
        EXPECT_EQ(outcome.from.ToString(), v6 ? "::1" : "127.0.0.9"); // the rejecting host
    }
    probe::Statistics stats = prober->Snapshot()[0].stats;
    EXPECT_EQ(stats.errors[probe::ErrorSlot(11003)], 2u);
    EXPECT_EQ(stats.lost, 0u);
    EXPECT_EQ(stats.received, 0u);
}

} // namespace
