// Loss and round-trip statistics against what the lab imposes: the router
// drops one request in ten to the lossy addresses at random, and the wire
// delays the slow host's links by a fixed or a spread delay.

#include "tests/lab/Ping.h"
#include "tests/probe/lab/ProbeLab.h"

#include <algorithm>
#include <cmath>
#include <future>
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

// Round trips in milliseconds. The wire can only hold frames back, so the
// least, the middle and the mean round trip are held to what it imposes
// from below.
// Above that, a busy machine's wire holds frames back by more than any fixed
// bound allows (seen with the test alone: medians to 24 ms, quartiles 7 ms
// apart on the steady link), so there the prober is held to iputils ping,
// run at the same time to the same hosts: both see the same wire.
constexpr double kRoundTrip = 2.0 * lab::kDelay.count();
constexpr double kBelow = 1.0;
// Each way evenly spread over kDelay ± kJitter: the round trip spreads as a
// triangle over 2 kDelay ± 2 kJitter, whose quartiles lie 2 kJitter
// (1 - 1/sqrt(2)) either side of the middle (5.9 ms apart) and whose
// standard deviation is 2 kJitter / sqrt(6) (4.1 ms). A busy wire only
// widens them, so they are bounds from below.
// The wirefilter draws its delays in whole milliseconds, which puts the
// middle some 0.5 ms low (medians seen from 18.8 to 20.2 ms, once 17.9 with
// another lab running beside): 3 ms below passes.
const double kJitteredQuartiles = 4.0 * lab::kJitter.count() * (1.0 - 1.0 / std::sqrt(2.0));
constexpr double kJitteredQuartilesBelow = 0.4; // of kJitteredQuartiles
const double kJitteredStddev = 2.0 * lab::kJitter.count() / std::sqrt(6.0);
constexpr double kJitteredMedianBelow = 3.0;
// How far the prober's figures may lie from ping's. Both take 250 samples
// of a wire that a busy machine stalls in bursts, which two request streams
// meet unequally: were the samples independent, the difference of the
// medians would spread by some 0.08 of the quartiles' distance and that of
// the means by some 0.09 standard deviations; a stall holds back several
// requests in a row, which leaves fewer independent samples, so half of
// each is allowed. The lower quartile, which stalls reach least, is held
// closer, to catch a prober that measures long by a millisecond or two.
// Beyond that, ping prints 0.1 ms steps here and the two streams meet the
// wirefilter's millisecond timer at different phases (medians seen 0.7 ms
// apart on a quiet machine): kApart. Over 32 runs of both socket kinds, on
// the shared machine alone, with twelve busy loops beside (load 26 on 15
// cores), and on two cores with busy and waking loops (the wire's processes
// at a real-time priority or not), medians lay up to 3.1 ms apart, means
// 2.7 and lower quartiles 2.3 (at most 0.77, 0.40 and 0.51 of what is
// allowed), and the quartiles' distance of ours was 0.2 to 1.7 times ping's
// (at most 0.78 of the band).
constexpr double kApart = 1.0;
// The middle and the mean of a stream that meets both timers (one each way)
// late lie up to 2 ms above those of one that meets them early (seen: 1.3 ms
// at the median with ping's quartiles 0.1 ms apart); the lower quartile,
// held to kApart, still catches a prober that measures long.
constexpr double kPhasesApart = 2.0;
constexpr double kMedianApartBySpread = 0.5;
constexpr double kMeanApartByStddev = 0.5;
constexpr double kLowerApartBySpread = 0.3;
constexpr double kSpreadFactor = 2.0;

double Ms(double micros) {
    return micros / 1000.0;
}

// Figures of a run of round trips, in ms; quartiles by nearest rank.
struct Summary {
    double min = 0, lower = 0, median = 0, upper = 0, mean = 0, stddev = 0;
    size_t count = 0;

    double Spread() const { return upper - lower; }
};

Summary SummaryOf(std::vector<double> micros) {
    Summary summary;
    summary.count = micros.size();
    if (micros.empty())
        return summary;
    std::sort(micros.begin(), micros.end());
    auto at = [&](double share) {
        return Ms(micros[static_cast<size_t>(share * static_cast<double>(micros.size() - 1))]);
    };
    double count = static_cast<double>(micros.size()), sum = 0, squares = 0;
    for (double rtt : micros)
        sum += rtt;
    for (double rtt : micros)
        squares += (rtt - sum / count) * (rtt - sum / count);
    summary.min = Ms(micros.front());
    summary.lower = at(0.25);
    summary.median = at(0.5);
    summary.upper = at(0.75);
    summary.mean = Ms(sum / count);
    summary.stddev = Ms(std::sqrt(squares / count));
    return summary;
}

std::string Figures(const char* who, const Summary& rtt) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "%s, %zu replies, ms: min %.3f, quartiles %.3f %.3f %.3f, mean %.3f, "
                  "stddev %.3f",
                  who, rtt.count, rtt.min, rtt.lower, rtt.median, rtt.upper, rtt.mean, rtt.stddev);
    return text;
}

double MedianTolerance(const Summary& ping) {
    return kPhasesApart + kMedianApartBySpread * ping.Spread();
}

double LowerQuartileTolerance(const Summary& ping) {
    return kApart + kLowerApartBySpread * ping.Spread();
}

double MeanTolerance(const Summary& ping) {
    return kPhasesApart + kMeanApartByStddev * ping.stddev;
}

struct Sums {
    uint64_t sent = 0;
    uint64_t received = 0;
    uint64_t lost = 0;
};

constexpr const char* kSlow[] = {address::kDelayed, v6::kDelayed, address::kJittered,
                                 v6::kJittered};

// The prober's run and, beside it, ping's round trips (us) to each slow host.
struct Measured {
    ProbeRun probes;
    std::map<std::string, std::vector<double>> ping;
};

class Statistics : public testing::TestWithParam<SocketPolicy> {
protected:
    void SetUp() override {
        TARNWICK_REQUIRE_LAB();
        static std::map<SocketPolicy, Measured> runs;
        auto [found, fresh] = runs.try_emplace(GetParam());
        Measured& measured = found->second;
        measured_ = &measured;
        run_ = &measured.probes;
        if (!fresh)
            return;
        probe::Options options = LabOptions(GetParam());
        options.count = kRequests;
        options.interval = 20ms;
        options.timeout = 500ms;
        std::vector<std::future<std::vector<double>>> pings;
        for (const char* slow : kSlow)
            pings.push_back(std::async(std::launch::async, lab::PingRtts, std::string(slow),
                                       static_cast<int>(kRequests), options.interval));
        measured.probes = ProbeUntilDone(options, Hosts());
        for (size_t i = 0; i < pings.size(); ++i)
            measured.ping[kSlow[i]] = pings[i].get();
    }

    static std::vector<std::string> Hosts() {
        std::vector<std::string> hosts;
        for (const char* lossy : {address::kLossy, v6::kLossy})
            hosts.insert(hosts.end(), kLossyTargets, lossy);
        hosts.insert(hosts.end(), std::begin(kSlow), std::end(kSlow));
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

    // Ours against ping's on the same link in the same seconds.
    static void ExpectLikePing(const Summary& ours, const Summary& ping) {
        EXPECT_EQ(ping.count, kRequests);
        EXPECT_NEAR(ours.lower, ping.lower, LowerQuartileTolerance(ping));
        EXPECT_NEAR(ours.median, ping.median, MedianTolerance(ping));
        EXPECT_NEAR(ours.mean, ping.mean, MeanTolerance(ping));
        EXPECT_LE(ours.Spread(), kSpreadFactor * ping.Spread() + kApart);
        EXPECT_GE(ours.Spread(), ping.Spread() / kSpreadFactor - kApart);
    }

    // Holds a slow link's figures to ping's and to its outcomes, and hands
    // them to expect for the link's own checks; all traced with both.
    template <typename Expect> void ExpectSlowLink(const char* slow, Expect expect) const {
        SCOPED_TRACE(slow);
        size_t host = Place(slow);
        const probe::Statistics& stats = run_->targets[host].stats;
        EXPECT_EQ(stats.received, kRequests);
        Summary ours = SummaryOf(RttsOf(host));
        Summary ping = SummaryOf(measured_->ping.at(slow));
        SCOPED_TRACE(Figures("ping", ping));
        SCOPED_TRACE(Figures("tarnwick", ours));
        expect(stats, ours);
        ExpectLikePing(ours, ping);
        ExpectStatisticsOfTheOutcomes(host);
    }

    const Measured* measured_ = nullptr;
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
    for (const char* slow : {address::kDelayed, v6::kDelayed})
        ExpectSlowLink(slow, [](const probe::Statistics& stats, const Summary& ours) {
            EXPECT_GE(Ms(static_cast<double>(stats.rttMinMicros)), kRoundTrip - kBelow);
            EXPECT_GE(ours.median, kRoundTrip - kBelow);
            EXPECT_GE(ours.mean, kRoundTrip - kBelow);
        });
}

TEST_P(Statistics, RoundTripOnTheJitteredLinkSpreadsAsTheWireDoes) {
    const double spread = 2.0 * lab::kJitter.count();
    for (const char* slow : {address::kJittered, v6::kJittered})
        ExpectSlowLink(slow, [spread](const probe::Statistics& stats, const Summary& ours) {
            EXPECT_GE(Ms(static_cast<double>(stats.rttMinMicros)), kRoundTrip - spread - kBelow);
            EXPECT_GE(ours.median, kRoundTrip - kJitteredMedianBelow);
            EXPECT_GE(ours.mean, kRoundTrip - kJitteredMedianBelow);
            EXPECT_GE(ours.Spread(), (1.0 - kJitteredQuartilesBelow) * kJitteredQuartiles);
            EXPECT_GE(Ms(stats.RttStddevMicros()), 0.7 * kJitteredStddev);
        });
}

INSTANTIATE_TEST_SUITE_P(BothSockets, Statistics, kBothSocketKinds, KindOnlyName());

} // namespace
} // namespace probelab
