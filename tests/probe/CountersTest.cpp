// A target's figures as replies, losses and failed lookups come in.

#include "probe/Counters.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numeric>
#include <set>
#include <vector>

namespace {

using namespace probe::detail;
using probe::State;

TEST(Counters, RttFiguresMatchAPlainComputation) {
    const std::vector<int64_t> rtts = {420, 380, 1000, 95, 95, 30'000, 512};
    Counters counters;
    for (int64_t rtt : rtts)
        RecordReply(counters, rtt, 1, 64);
    probe::Statistics stats = Expand(counters);
    double jitter = 0;
    for (size_t i = 1; i < rtts.size(); ++i)
        jitter += std::abs(rtts[i] - rtts[i - 1]);
    double mean = std::accumulate(rtts.begin(), rtts.end(), 0.0) / rtts.size();
    double squares = 0;
    for (int64_t rtt : rtts)
        squares += (rtt - mean) * (rtt - mean);
    EXPECT_EQ(stats.received, rtts.size());
    EXPECT_EQ(stats.rttMinMicros, 95);
    EXPECT_EQ(stats.rttMaxMicros, 30'000);
    EXPECT_EQ(stats.rttLastMicros, 512);
    EXPECT_NEAR(stats.rttMeanMicros, mean, 1e-9);
    EXPECT_NEAR(stats.RttStddevMicros(), std::sqrt(squares / rtts.size()), 1e-6);
    EXPECT_NEAR(stats.JitterMicros(), jitter / (rtts.size() - 1), 1e-9);
    EXPECT_EQ(stats.replyTtl, 64);
}

TEST(Counters, JitterNeedsTwoRepliesAndTtlWaitsForOne) {
    Counters counters;
    EXPECT_EQ(Expand(counters).replyTtl, -1);
    RecordReply(counters, 5000, 1, 57);
    EXPECT_EQ(Expand(counters).JitterMicros(), 0.0);
    EXPECT_EQ(Expand(counters).replyTtl, 57);
}

TEST(Counters, StateFollowsRepliesLossesAndLookups) {
    Counters counters;
    EXPECT_EQ(Expand(counters).state, State::Unknown);
    RecordReply(counters, 100, 10);
    EXPECT_EQ(counters.state, State::Answering);
    EXPECT_EQ(counters.stateSinceNanos, 10);
    RecordReply(counters, 100, 20); // no change: the time stays
    EXPECT_EQ(counters.stateSinceNanos, 10);

    RecordLoss(counters, 0, 3, 30);
    RecordLoss(counters, 11003, 3, 40); // an error is a loss too
    EXPECT_EQ(counters.state, State::Answering);
    RecordLoss(counters, 0, 3, 50);
    EXPECT_EQ(counters.state, State::NotAnswering);
    EXPECT_EQ(counters.stateSinceNanos, 50);
    EXPECT_EQ(counters.consecutiveLosses, 3u);

    probe::Statistics stats = Expand(counters);
    EXPECT_EQ(stats.lost, 2u);
    EXPECT_EQ(stats.errors[probe::ErrorSlot(11003)], 1u);
    // A snapshot's copy of the error counts is its own.
    Counters copy = counters;
    RecordLoss(copy, 11003, 3, 45);
    EXPECT_EQ(Expand(counters).errors[probe::ErrorSlot(11003)], 1u);
    EXPECT_EQ(Expand(copy).errors[probe::ErrorSlot(11003)], 2u);
    stats.sent = 5;
    EXPECT_DOUBLE_EQ(stats.LossPercent(), 60.0);
    stats.sent = 6; // one still waits for its reply: not lost yet
    EXPECT_DOUBLE_EQ(stats.LossPercent(), 60.0);

    RecordReply(counters, 100, 60);
    EXPECT_EQ(counters.consecutiveLosses, 0u);
    EXPECT_EQ(counters.state, State::Answering);
    RecordUnresolved(counters, 70);
    EXPECT_EQ(counters.state, State::Unresolvable);
    EXPECT_EQ(Expand(counters).stateSince.time_since_epoch(), std::chrono::nanoseconds(70));
}

TEST(Counters, ErrorSlotsCoverTheEngineStatusesAndOneForTheRest) {
    std::set<size_t> slots;
    for (const IcmpStatus& entry : kIcmpStatuses) {
        if (entry.code < probe::kFirstErrorStatus || entry.code > probe::kLastErrorStatus)
            continue;
        size_t slot = probe::ErrorSlot(entry.code);
        EXPECT_LT(slot, probe::kErrorSlots - 1) << entry.code;
        EXPECT_TRUE(slots.insert(slot).second) << entry.code << " shares a slot";
        EXPECT_EQ(probe::ErrorSlotStatus(slot), entry.code);
    }
    for (uint32_t other : {0u, 11000u, 11030u, 11051u, 11255u})
        EXPECT_EQ(probe::ErrorSlot(other), probe::kErrorSlots - 1) << other;
    EXPECT_EQ(probe::ErrorSlotStatus(probe::kErrorSlots - 1), 0u);
}

// Each class a host meets keeps its own count, in whatever order they
// come; only classes beyond the pairs kept in place fall to "other".
TEST(Counters, ErrorClassesKeepTheirCounts) {
    Counters counters;
    const uint32_t met[] = {11003, 11046, 11003, 11009, 11046, 11003};
    for (uint32_t status : met)
        RecordLoss(counters, status, 3, 0);
    probe::Statistics stats = Expand(counters);
    EXPECT_EQ(stats.errors[probe::ErrorSlot(11003)], 3u);
    EXPECT_EQ(stats.errors[probe::ErrorSlot(11046)], 2u);
    EXPECT_EQ(stats.errors[probe::ErrorSlot(11009)], 1u);
    EXPECT_EQ(stats.errors[probe::kErrorSlots - 1], 0u);

    Counters many;
    std::vector<uint32_t> statuses;
    for (const IcmpStatus& entry : kIcmpStatuses)
        if (entry.code >= probe::kFirstErrorStatus && entry.code <= probe::kLastErrorStatus)
            statuses.push_back(entry.code);
    ASSERT_GT(statuses.size(), ErrorCounts::kPairs);
    for (uint32_t status : statuses)
        RecordLoss(many, status, 3, 0);
    RecordLoss(many, statuses.front(), 3, 0);
    probe::Statistics all = Expand(many);
    EXPECT_EQ(all.errors[probe::ErrorSlot(statuses.front())], 2u);
    for (size_t i = 1; i < ErrorCounts::kPairs; ++i)
        EXPECT_EQ(all.errors[probe::ErrorSlot(statuses[i])], 1u) << statuses[i];
    EXPECT_EQ(all.errors[probe::kErrorSlots - 1], statuses.size() - ErrorCounts::kPairs);
}

TEST(Counters, HistogramBucketsTakeTheirUpperBound) {
    const std::vector<int64_t> bounds = {100, 1000, 10'000};
    std::vector<uint64_t> histogram(bounds.size() + 1);
    for (int64_t rtt : {0, 100, 101, 1000, 9999, 10'001, 1'000'000})
        CountInHistogram(histogram, bounds, rtt);
    EXPECT_EQ(histogram, (std::vector<uint64_t>{2, 2, 1, 2}));
}

} // namespace
