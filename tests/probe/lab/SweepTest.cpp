// Sweeps: more requests in flight at once than one socket has sequence
// numbers, where requests to a dropped address wait out their time-out
// while the answered ones, to addresses of the server's /16, come back,
// each to its own target; and replies that come after a large send.

#include "tests/probe/lab/ProbeLab.h"

#include <arpa/inet.h>

namespace probelab {
namespace {

using namespace std::chrono_literals;

constexpr size_t kUnanswered = 66'000; // more than a socket's 65,536
constexpr size_t kAnswered = 1'000;
constexpr size_t kEvery = (kUnanswered + kAnswered) / kAnswered;

std::string SweepAddress(size_t index) {
    in_addr first{};
    ::inet_pton(AF_INET, address::kSweepFirst, &first);
    in_addr address{htonl(ntohl(first.s_addr) + static_cast<uint32_t>(index))};
    return ::inet_ntoa(address);
}

using Sweep = testing::TestWithParam<SocketPolicy>;

TEST_P(Sweep, MoreInFlightThanOneSocketHasSequenceNumbers) {
    TARNWICK_REQUIRE_LAB();
    std::vector<std::string> hosts;
    std::vector<bool> answered;
    size_t spread = 0;
    for (size_t i = 0; hosts.size() < kUnanswered + kAnswered; ++i) {
        bool answers = i % kEvery == 0;
        // Distinct addresses, spread over the /16.
        hosts.push_back(answers ? SweepAddress(spread++ * 65) : address::kDropped);
        answered.push_back(answers);
    }
    probe::Options options = LabOptions(GetParam());
    // Long enough for every request to be sent while the first still wait.
    options.timeout = 4s;
    ProbeRun run = ProbeUntilDone(options, hosts);
    ASSERT_EQ(run.targets.size(), hosts.size());
    size_t replies = 0, timeouts = 0, others = 0, misplaced = 0;
    for (const probe::Outcome& outcome : run.outcomes) {
        size_t host = static_cast<size_t>(outcome.target - run.ids.front());
        if (outcome.kind == OutcomeKind::Reply) {
            ++replies;
            misplaced += !answered.at(host) || outcome.from.ToString() != hosts[host];
        } else if (outcome.kind == OutcomeKind::Timeout) {
            ++timeouts;
            misplaced += answered.at(host);
        } else {
            ++others;
        }
    }
    EXPECT_EQ(replies, static_cast<size_t>(std::count(answered.begin(), answered.end(), true)));
    EXPECT_EQ(timeouts, static_cast<size_t>(std::count(answered.begin(), answered.end(), false)));
    EXPECT_EQ(others, 0u) << "no error, duplicate or late reply";
    EXPECT_EQ(misplaced, 0u) << "every outcome is its own target's";
    for (const probe::TargetSnapshot& target : run.targets)
        ASSERT_EQ(target.stats.sent, 1u) << target.host;
}

// More requests at once than a batch, whose replies all come after the last
// has left: each is seen as it comes, none waits for its time-out.
TEST_P(Sweep, RepliesAfterALargeSendAreTakenAsTheyCome) {
    TARNWICK_REQUIRE_LAB();
    const std::vector<std::string> hosts(300, address::kDelayed); // 20 ms away
    probe::Options options = LabOptions(GetParam());
    options.timeout = 2s;
    ProbeRun run = ProbeUntilDone(options, hosts);
    ASSERT_EQ(run.targets.size(), hosts.size());
    for (size_t host = 0; host < hosts.size(); ++host) {
        ASSERT_EQ(run.Count(host, OutcomeKind::Reply), 1u) << host;
        const probe::Outcome* verdict = run.Verdict(host, 0);
        ASSERT_NE(verdict, nullptr);
        EXPECT_LT(verdict->rttMicros, 1'000'000) << host;
    }
}

INSTANTIATE_TEST_SUITE_P(BothSockets, Sweep, kBothSocketKinds, KindOnlyName());

} // namespace
} // namespace probelab
