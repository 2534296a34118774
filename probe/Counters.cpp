/*
 * Updates a target's running figures one outcome at a time and expands them into the public
 * Statistics. Replies, losses and unresolved rounds share the run of consecutive losses and the
 * state, whose time stamp moves only when the state really changes. No samples are stored: mean,
 * deviation and jitter are kept as running values.
 */
#include "probe/Counters.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace probe::detail {
namespace {

void ChangeState(Counters& counters, State state, int64_t nowNanos) {
    if (counters.state == state)
        return;
    counters.state = state;
    counters.stateSinceNanos = nowNanos;
}

// Holds a time below zero at 0, which keeps -1 free to mean that no reply has come yet.
int32_t Clamp(int64_t micros) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(micros, 0, std::numeric_limits<int32_t>::max()));
}

} // namespace

void RecordReply(Counters& counters, int64_t rttMicros, int64_t nowNanos, int16_t ttl) {
    int32_t rtt = Clamp(rttMicros);
    // Must run before rttLast is overwritten. The first reply has no predecessor, so n replies add
    // n - 1 differences.
    if (counters.received > 0)
        counters.rttJitterSum += std::abs(int64_t{rtt} - counters.rttLast);
    ++counters.received;
    counters.replyTtl = ttl;
    counters.rttLast = rtt;
    // The -1 start value would win every minimum, so it is tested for; for the maximum it loses by
    // itself.
    counters.rttMin = counters.rttMin < 0 ? rtt : std::min(counters.rttMin, rtt);
    counters.rttMax = std::max(counters.rttMax, rtt);
    // Welford's running mean and sum of squared deviations.
    double delta = rtt - counters.rttMean;
    counters.rttMean += delta / static_cast<double>(counters.received);
    // Uses the mean from before and after the update: replies of 10 and 20 give delta 10, mean 15
    // and add 10 * 5 = 50.
    counters.rttM2 += delta * (rtt - counters.rttMean);
    counters.consecutiveLosses = 0;
    ChangeState(counters, State::Answering, nowNanos);
}

void ErrorCounts::Add(size_t slot) {
    auto mark = static_cast<uint8_t>(slot + 1);
    for (size_t pair = 0; pair < kPairs; ++pair) {
        // Pairs fill from the front, so a free one proves the slot has not been met; it is claimed
        // here and counted by the next test.
        if (slots_[pair] == 0)
            slots_[pair] = mark;
        if (slots_[pair] == mark) {
            ++counts_[pair];
            return;
        }
    }
    ++beyond_;
}

void ErrorCounts::AddTo(uint64_t (&errors)[kErrorSlots]) const {
    for (size_t pair = 0; pair < kPairs && slots_[pair] != 0; ++pair)
        errors[slots_[pair] - 1] += counts_[pair];
    errors[kErrorSlots - 1] += beyond_;
}

void RecordLoss(Counters& counters, uint32_t error, uint32_t downAfter, int64_t nowNanos) {
    if (error == 0)
        ++counters.lost;
    else
        counters.errors.Add(ErrorSlot(error));
    ++counters.consecutiveLosses;
    // A downAfter of 0 acts as 1. Until the run reaches the limit the old state stands, and
    // further losses keep the time of the first change.
    if (counters.consecutiveLosses >= std::max<uint32_t>(downAfter, 1))
        ChangeState(counters, State::NotAnswering, nowNanos);
}

void RecordUnresolved(Counters& counters, int64_t nowNanos) {
    // A round that came to nothing, as a loss does, for whoever waits for
    // a number of them in a row before calling the host down.
    ++counters.consecutiveLosses;
    ChangeState(counters, State::Unresolvable, nowNanos);
}

void CountInHistogram(std::span<uint64_t> histogram, std::span<const int64_t> bounds,
                      int64_t rttMicros) {
    // The bounds must ascend. With bounds 10 and 20, a time of 10 goes to bucket 0, 11 to bucket 1
    // and 21 to bucket 2, the extra last one.
    auto bucket = std::lower_bound(bounds.begin(), bounds.end(), rttMicros) - bounds.begin();
    ++histogram[static_cast<size_t>(bucket)];
}

Statistics Expand(const Counters& counters) {
    Statistics stats;
    stats.sent = counters.sent;
    stats.received = counters.received;
    stats.lost = counters.lost;
    stats.duplicates = counters.duplicates;
    stats.late = counters.late;
    counters.errors.AddTo(stats.errors);
    stats.rttMinMicros = counters.rttMin;
    stats.rttMaxMicros = counters.rttMax;
    stats.rttLastMicros = counters.rttLast;
    stats.rttMeanMicros = counters.rttMean;
    stats.rttM2 = counters.rttM2;
    stats.rttJitterSumMicros = counters.rttJitterSum;
    stats.replyTtl = counters.replyTtl;
    stats.consecutiveLosses = counters.consecutiveLosses;
    stats.state = counters.state;
    stats.stateSince = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(counters.stateSinceNanos)));
    return stats;
}

} // namespace probe::detail
