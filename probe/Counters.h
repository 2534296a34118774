#pragma once

// A target's figures as the core keeps them: compact and fixed in size, so
// that 100,000 targets cost little; Statistics is their public, roomier form.

#include "probe/Types.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace probe::detail {

// Counts per error slot, kept only from a target's first error on: most
// targets never have one, and the slots would cost each of them more than
// the rest of its figures.
class ErrorCounts {
public:
    ErrorCounts() = default;
    ErrorCounts(const ErrorCounts& other) { *this = other; }
    ErrorCounts& operator=(const ErrorCounts& other) {
        counts_ = other.counts_ ? std::make_unique<Slots>(*other.counts_) : nullptr;
        return *this;
    }
    ErrorCounts(ErrorCounts&&) noexcept = default;
    ErrorCounts& operator=(ErrorCounts&&) noexcept = default;

    void Add(size_t slot) {
        if (!counts_)
            counts_ = std::make_unique<Slots>();
        ++(*counts_)[slot];
    }
    uint32_t operator[](size_t slot) const { return counts_ ? (*counts_)[slot] : 0; }

private:
    using Slots = std::array<uint32_t, kErrorSlots>;
    std::unique_ptr<Slots> counts_;
};

// Fields ordered to leave little padding.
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
    double rttMean = 0;
    double rttM2 = 0;
    double rttJitterSum = 0;
    int64_t stateSinceNanos = 0; // system clock
    int16_t replyTtl = -1;
    State state = State::Unknown;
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
