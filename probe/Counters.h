#pragma once

// A target's figures as the core keeps them: compact and fixed in size, so
// that 100,000 targets cost little; Statistics is their public, roomier form.

#include "probe/Types.h"

#include <cstdint>
#include <span>

namespace probe::detail {

// The error classes a target has met, each with its count: a few pairs in
// place of a counter for every status of the engine's table, since a host
// meets one or two, and 100,000 targets must stay small. Classes beyond
// the pairs are counted as "other" (the last slot).
class ErrorCounts {
public:
    static constexpr size_t kPairs = 8;

    void Add(size_t slot);
    // Adds the counts into a full table of slots.
    void AddTo(uint64_t (&errors)[kErrorSlots]) const;

private:
    static_assert(kErrorSlots < 255);
    uint8_t slots_[kPairs] = {}; // a slot + 1; 0: a free pair
    uint32_t counts_[kPairs] = {};
    uint32_t beyond_ = 0;
};

// Ordered to leave no padding: a large list holds one a target.
struct Counters {
    uint64_t sent = 0;
    uint64_t received = 0;
    uint64_t lost = 0;
    uint32_t duplicates = 0;
    uint32_t late = 0;
    ErrorCounts errors;
    int32_t rttMin = -1; // microseconds
    int32_t rttMax = -1;
    int32_t rttLast = -1;
    uint32_t consecutiveLosses = 0;
    int16_t replyTtl = -1;
    State state = State::Unknown;
    double rttMean = 0;
    double rttM2 = 0;
    double rttJitterSum = 0;
    int64_t stateSinceNanos = 0; // system clock
};

// Each takes the wall-clock time in nanoseconds, for the state's change.
void RecordReply(Counters& counters, int64_t rttMicros, int64_t nowNanos, int16_t ttl = -1);
// A time-out or an ICMP error (error: the engine's status; 0 for a time-out).
void RecordLoss(Counters& counters, uint32_t error, uint32_t downAfter, int64_t nowNanos);
void RecordUnresolved(Counters& counters, int64_t nowNanos);

// The bucket of histogram (bounds.size() + 1 counts) that rtt falls in:
// the first whose upper bound it does not exceed, else the last.
void CountInHistogram(std::span<uint64_t> histogram, std::span<const int64_t> bounds,
                      int64_t rttMicros);

Statistics Expand(const Counters& counters);

} // namespace probe::detail
