// Loss and round-trip statistics against what the lab imposes: the router
// drops one request in ten to the lossy addresses at random, and the wire
// delays the slow host's links by a fixed or a spread delay.

#include "tests/probe/lab/ProbeLab.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace probelab {
namespace {

using namespace std::chrono_literals;
namespace v6 = address::v6;

constexpr int kLossyTargets = 8;
constexpr uint32_t kRequests = 250;
// 2,000 requests per family, of which 10 % are expected lost; the standard
// deviation of the count is 13.4 (1.5 points). 3 points either side is 4.5
// standard deviations: a false alarm in some 150,000 runs.
constexpr double kLossPercent = 100.0 / lab::kLossOneIn;
constexpr double kLossTolerance = 3.0;

// Round trips in milliseconds. The wirefilter holds a frame back for its
// delay, give or take under a millisecond on a quiet machine; on a busy one
// it held many frames a few milliseconds longer and some by tens before it
// ran at a real-time priority (seen: the steady link's upper quartile 3 ms
// above the delay, its maximum 45 ms), and still may. So
// beside the minimum, which only a fault lowers, the test reads the median
// and the quartiles, which such frames move little, and gives the mean room
// above. A wrong clock, unit or sum still lands far outside.
constexpr double kRoundTrip = 2.0 * lab::kDelay.count();
constexpr double kBelow = 1.0;
constexpr double kMedianAbove = 2.5;
constexpr double kMeanAbove = 3.5;
constexpr double kSteadyQuartilesAtMost = 3.5;
// Each way evenly spread over kDelay ± kJitter: the round trip spreads as a
// triangle over 2 kDelay ± 2 kJitter, whose quartiles lie 2 kJitter
// (1 - 1/sqrt(2)) either side of the middle (5.9 ms apart) and whose
// standard deviation is 2 kJitter / sqrt(6) (4.1 ms). Over 250 samples the
// median's own spread is 0.3 ms and the quartiles' distance's under a
// tenth; late frames raise the standard deviation, so it has room above.
// The wirefilter draws its delays in whole milliseconds, which puts the
// middle some 0.5 ms low (medians seen from 18.8 to 20.2 ms, once 17.9 with
// another lab running beside): 3 ms below passes.
const double kJitteredQuartiles = 4.0 * lab::kJitter.count() * (1.0 - 1.0 / std::sqrt(2.0));
constexpr double kJitteredQuartilesTolerance = 0.4; // of kJitteredQuartiles
const double kJitteredStddev = 2.0 * lab::kJitter.count() / std::sqrt(6.0);
constexpr double kJitteredMedianBelow = 3.0;

double Ms(double micros) {
    return micros / 1000.0;
}

struct Quartiles {
    double lower, median, upper; // ms
};

std::string Figures(const probe::Statistics& stats, const Quartiles& rtt) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "ms: min %.3f, quartiles %.3f %.3f %.3f, mean %.3f, stddev %.3f, max %.3f",
                  Ms(static_cast<double>(stats.rttMinMicros)), rtt.lower, rtt.median, rtt.upper,
                  Ms(stats.rttMeanMicros), Ms(stats.RttStddevMicros()),
                  Ms(static_cast<double>(stats.rttMaxMicros)));
    return text;
}

struct Sums {
    uint64_t sent = 0;
    uint64_t received = 0;
    uint64_t lost = 0;
};

class Statistics : public testing::TestWithParam<SocketPolicy> {
protected:
    void SetUp() override {
        TARNWICK_REQUIRE_LAB();
        static std::map<SocketPolicy, ProbeRun> runs;
        auto [found, fresh] = runs.try_emplace(GetParam());
        if (fresh) {
            probe::Options options = LabOptions(GetParam());
            options.count = kRequests;
            options.interval = 20ms;
            options.timeout = 500ms;
            found->second = ProbeUntilDone(options, Hosts());
        }
        run_ = &found->second;
    }

    static std::vector<std::string> Hosts() {
        std::vector<std::string> hosts;
        for (const char* lossy : {address::kLossy, v6::kLossy})
            hosts.insert(hosts.end(), kLossyTargets, lossy);
        for (const char* slow :
             {address::kDelayed, v6::kDelayed, address::kJittered, v6::kJittered})
            hosts.push_back(slow);
        return hosts;
    }

    size_t Place(const char* slow) const {
        auto hosts = Hosts();
        return static_cast<size_t>(std::find(hosts.begin(), hosts.end(), slow) - hosts.begin());
    }

    std::vector<double> RttsOf(size_t host) const {
        std::vector<double> rtts;
        for (const probe::Outcome& outcome : run_->Of(host))
            if (outcome.kind == OutcomeKind::Reply)
                rtts.push_back(static_cast<double>(outcome.rttMicros));
        return rtts;
    }

    Quartiles QuartilesOf(size_t host) const {
        std::vector<double> rtts = RttsOf(host);
        std::sort(rtts.begin(), rtts.end());
        if (rtts.empty())
            return {};
        auto at = [&](double share) {
            return Ms(rtts[static_cast<size_t>(share * static_cast<double>(rtts.size() - 1))]);
        };
        return {at(0.25), at(0.5), at(0.75)};
    }

    // The RTT figures as the outcomes give them, to hold the statistics to.
    void ExpectStatisticsOfTheOutcomes(size_t host) const {
        std::vector<double> rtts = RttsOf(host);
        const probe::Statistics& stats = run_->targets[host].stats;
        ASSERT_EQ(rtts.size(), stats.received);
        ASSERT_FALSE(rtts.empty());
        double mean = 0, squares = 0;
        for (double rtt : rtts)
            mean += rtt / static_cast<double>(rtts.size());
        for (double rtt : rtts)
            squares += (rtt - mean) * (rtt - mean);
        EXPECT_NEAR(stats.rttMeanMicros, mean, 1.0);
        EXPECT_NEAR(stats.RttStddevMicros(), std::sqrt(squares / static_cast<double>(rtts.size())),
                    1.0);
        EXPECT_EQ(stats.rttMinMicros, *std::min_element(rtts.begin(), rtts.end()));
        EXPECT_EQ(stats.rttMaxMicros, *std::max_element(rtts.begin(), rtts.end()));
    }

    const ProbeRun* run_ = nullptr;
};

TEST_P(Statistics, LossOnTheLossyLinkIsTenPercent) {
    for (size_t family = 0; family < 2; ++family) {
        SCOPED_TRACE(family == 0 ? "IPv4" : "IPv6");
        Sums sums;
        for (size_t host = family * kLossyTargets; host < (family + 1) * kLossyTargets; ++host) {
            const probe::Statistics& stats = run_->targets[host].stats;
            EXPECT_EQ(stats.sent, kRequests);
            EXPECT_EQ(stats.received + stats.lost, stats.sent);
            EXPECT_EQ(stats.lost, run_->Count(host, OutcomeKind::Timeout));
            EXPECT_NEAR(stats.LossPercent(),
                        100.0 * static_cast<double>(stats.lost) / static_cast<double>(stats.sent),
                        1e-9);
            sums.sent += stats.sent;
            sums.received += stats.received;
            sums.lost += stats.lost;
        }
        double percent = 100.0 * static_cast<double>(sums.lost) / static_cast<double>(sums.sent);
        EXPECT_NEAR(percent, kLossPercent, kLossTolerance)
            << sums.lost << " of " << sums.sent << " lost";
    }
}

TEST_P(Statistics, RoundTripOnTheDelayedLinkIsTheWiresDelay) {
    for (const char* slow : {address::kDelayed, v6::kDelayed}) {
        SCOPED_TRACE(slow);
        size_t host = Place(slow);
        const probe::Statistics& stats = run_->targets[host].stats;
        EXPECT_EQ(stats.received, kRequests);
        Quartiles rtt = QuartilesOf(host);
        SCOPED_TRACE(Figures(stats, rtt));
        EXPECT_GE(Ms(static_cast<double>(stats.rttMinMicros)), kRoundTrip - kBelow);
        EXPECT_GE(rtt.median, kRoundTrip - kBelow);
        EXPECT_LE(rtt.median, kRoundTrip + kMedianAbove);
        EXPECT_LE(rtt.upper - rtt.lower, kSteadyQuartilesAtMost);
        EXPECT_GE(Ms(stats.rttMeanMicros), kRoundTrip - kBelow);
        EXPECT_LE(Ms(stats.rttMeanMicros), kRoundTrip + kMeanAbove);
        ExpectStatisticsOfTheOutcomes(host);
    }
}

TEST_P(Statistics, RoundTripOnTheJitteredLinkSpreadsAsTheWireDoes) {
    const double spread = 2.0 * lab::kJitter.count();
    for (const char* slow : {address::kJittered, v6::kJittered}) {
        SCOPED_TRACE(slow);
        size_t host = Place(slow);
        const probe::Statistics& stats = run_->targets[host].stats;
        EXPECT_EQ(stats.received, kRequests);
        Quartiles rtt = QuartilesOf(host);
        SCOPED_TRACE(Figures(stats, rtt));
        EXPECT_GE(Ms(static_cast<double>(stats.rttMinMicros)), kRoundTrip - spread - kBelow);
        EXPECT_GE(rtt.median, kRoundTrip - kJitteredMedianBelow);
        EXPECT_LE(rtt.median, kRoundTrip + kMedianAbove);
        EXPECT_NEAR(rtt.upper - rtt.lower, kJitteredQuartiles,
                    kJitteredQuartilesTolerance * kJitteredQuartiles);
        EXPECT_GE(Ms(stats.rttMeanMicros), kRoundTrip - kJitteredMedianBelow);
        EXPECT_LE(Ms(stats.rttMeanMicros), kRoundTrip + kMeanAbove);
        EXPECT_GE(Ms(stats.RttStddevMicros()), 0.7 * kJitteredStddev);
        EXPECT_LE(Ms(stats.RttStddevMicros()), 2.0 * kJitteredStddev);
        ExpectStatisticsOfTheOutcomes(host);
    }
}

INSTANTIATE_TEST_SUITE_P(BothSockets, Statistics, kBothSocketKinds, KindOnlyName());

} // namespace
} // namespace probelab
