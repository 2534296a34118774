/*
 * Keeps the latest samples of each target in a ring of fixed size. SetTargets decides which
 * targets have a ring; Add turns probe outcomes into samples for them, and Seed puts stored
 * samples ahead of those gathered live. There is no locking here, so callers must keep calls on
 * one thread or guard them.
 */
#include "ui/monitor/History.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace monitor {

namespace {

// Gives nothing for late and duplicate replies, which Add then skips.
std::optional<SampleKind> KindOf(probe::OutcomeKind kind) {
    switch (kind) {
    case probe::OutcomeKind::Reply:
        return SampleKind::Reply;
    case probe::OutcomeKind::Timeout:
        return SampleKind::Timeout;
    case probe::OutcomeKind::Error:
        return SampleKind::Error;
    case probe::OutcomeKind::Unresolved:
        return SampleKind::Unresolved;
    case probe::OutcomeKind::Late:
    case probe::OutcomeKind::Duplicate:
        break;
    }
    return std::nullopt;
}

} // namespace

const char* SampleKindName(SampleKind kind) {
    switch (kind) {
    case SampleKind::Reply:
        return "reply";
    case SampleKind::Timeout:
        return "timeout";
    case SampleKind::Error:
        return "error";
    case SampleKind::Unresolved:
        return "unresolved";
    }
    return "";
}

SampleRing::SampleRing(size_t capacity)
    : samples_(capacity) {}

// Capacity must be above zero, as the position wraps by remainder. In a ring of 3, a fourth sample
// overwrites slot 0 and next_ becomes 1, which is then the oldest.
void SampleRing::Add(const Sample& sample) {
    samples_[next_] = sample;
    next_ = (next_ + 1) % samples_.size();
    if (size_ < samples_.size())
        ++size_;
}

// Index must be below Size(); it is not checked. In the full ring of 3 above, index 0 reads slot 1
// and index 2 wraps to slot 0, the newest.
const Sample& SampleRing::At(size_t index) const {
    size_t oldest = size_ < samples_.size() ? 0 : next_;
    return samples_[(oldest + index) % samples_.size()];
}

History::History(size_t capacity)
    : capacity_(capacity) {}

// Rings that stay are moved over with their samples. Pointers obtained from Of must not be used
// after this call.
void History::SetTargets(const std::vector<probe::TargetId>& ids) {
    std::unordered_map<probe::TargetId, SampleRing> kept;
    for (probe::TargetId id : ids) {
        auto found = rings_.find(id);
        if (found != rings_.end())
            kept.emplace(id, std::move(found->second));
        else
            kept.emplace(id, SampleRing(capacity_));
    }
    rings_ = std::move(kept);
}

void History::Add(const std::vector<probe::Outcome>& outcomes) {
    using namespace std::chrono;
    for (const probe::Outcome& outcome : outcomes) {
        std::optional<SampleKind> kind = KindOf(outcome.kind);
        auto ring = rings_.find(outcome.target);
        if (!kind || ring == rings_.end())
            continue;
        Sample sample;
        sample.timeMs = duration_cast<milliseconds>(outcome.time.time_since_epoch()).count();
        sample.kind = *kind;
        // Other kinds keep the default of -1, whatever the outcome carries.
        if (*kind == SampleKind::Reply)
            sample.rttMicros = static_cast<int32_t>(outcome.rttMicros);
        ring->second.Add(sample);
    }
}

// Expects older in time order, oldest first, as At depends on the order of adding.
void History::Seed(probe::TargetId id, const std::vector<Sample>& older) {
    auto found = rings_.find(id);
    if (found == rings_.end())
        return;
    const SampleRing& ring = found->second;
    // With nothing gathered yet, the limit lets every stored sample in. Otherwise a first live
    // sample at 5000 keeps out stored ones from 5000 on, so that samples both stored and live do
    // not appear twice.
    int64_t firstMs = ring.Size() > 0 ? ring.At(0).timeMs : INT64_MAX;
    SampleRing seeded(capacity_);
    for (const Sample& sample : older)
        if (sample.timeMs < firstMs)
            seeded.Add(sample);
    // Live samples go in last, so when the ring overflows it is the oldest stored ones that drop
    // out. With a capacity of 3600, 3600 stored and 100 live samples lose the first 100 stored.
    for (size_t i = 0; i < ring.Size(); ++i)
        seeded.Add(ring.At(i));
    found->second = std::move(seeded);
}

const SampleRing* History::Of(probe::TargetId id) const {
    auto found = rings_.find(id);
    return found == rings_.end() ? nullptr : &found->second;
}

} // namespace monitor
