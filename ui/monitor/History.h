#pragma once

// Each host's round-trip history: a ring of a fixed number of samples, so
// that memory stays the same however long the monitor runs.

#include "probe/Prober.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace monitor {

// At least an hour at one request a second.
inline constexpr size_t kHistorySamples = 3600;

enum class SampleKind : uint8_t { Reply, Timeout, Error, Unresolved };

struct Sample {
    int64_t timeMs = 0;     // since the epoch
    int32_t rttMicros = -1; // -1 for everything but a reply
    SampleKind kind = SampleKind::Reply;
};

// "reply", "timeout", "error", "unresolved".
const char* SampleKindName(SampleKind kind);

class SampleRing {
public:
    explicit SampleRing(size_t capacity);

    void Add(const Sample& sample);
    size_t Size() const { return size_; }
    size_t Capacity() const { return samples_.size(); }
    // Oldest first.
    const Sample& At(size_t index) const;

private:
    std::vector<Sample> samples_;
    size_t next_ = 0;
    size_t size_ = 0;
};

class History {
public:
    explicit History(size_t capacity = kHistorySamples);

    // Keeps the rings of these targets, gives new ones an empty ring, drops the rest.
    void SetTargets(const std::vector<probe::TargetId>& ids);
    // Adds what the outcomes say about round trips; late and duplicate
    // replies change no history, and targets without a ring are passed over.
    void Add(const std::vector<probe::Outcome>& outcomes);

    // Puts the target's samples from before its first one in front of its
    // ring (what a history file kept), as many as the ring holds.
    void Seed(probe::TargetId id, const std::vector<Sample>& older);

    // The target's ring, or none.
    const SampleRing* Of(probe::TargetId id) const;
    size_t Capacity() const { return capacity_; }

private:
    size_t capacity_;
    std::unordered_map<probe::TargetId, SampleRing> rings_;
};

} // namespace monitor
