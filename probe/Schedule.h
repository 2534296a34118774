#pragma once

// When each target sends next: due times in a few queues that each stay in
// order, and a min-heap for the rest, with an overall rate cap paced by the
// generic cell rate algorithm (a token bucket in time form). Pure: time is
// passed in, in nanoseconds of a monotonic clock.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace probe::detail {

class Schedule {
public:
    // rate: sends per second in all, 0 for no cap. Up to 10 ms worth of
    // sends may go back to back, so that one wake-up sends a batch.
    explicit Schedule(uint32_t rate);

    void Push(int64_t due, uint32_t target);
    void Clear();
    bool Empty() const { return Size() == 0; }
    size_t Size() const;

    // The target due first, if it is due by `by` and the rate cap lets a
    // send go at `now`; the rate allowance is then spent.
    bool Take(int64_t now, int64_t by, uint32_t& target, int64_t& due);

    // When Take may next succeed: the first due time, or later where the
    // rate cap holds it back; INT64_MAX when nothing is scheduled.
    int64_t NextWake() const;

private:
    struct Entry {
        int64_t due;
        uint32_t target;
    };
    // Targets of one interval come due again in the order they went, so
    // their next due times join a queue at its end: taking the first of
    // them costs no heap walk over all targets.
    static constexpr size_t kLanes = 4;
    using Lane = std::deque<Entry>;

    // The lane whose first entry is due first, or kLanes for the heap's top;
    // false when nothing is scheduled.
    bool First(size_t& lane) const;

    Lane lanes_[kLanes];
    std::vector<Entry> heap_;
    int64_t period_ = 0;    // between two sends at the cap; 0 for none
    int64_t tolerance_ = 0; // how far sends may run ahead of the pace
    int64_t theoretical_ = 0;
};

// The first due time of the index-th of count new targets: spread evenly
// over one interval after start.
int64_t SpreadDue(int64_t start, size_t index, size_t count, int64_t interval);

// The due time after due: one interval later, so that delays do not add
// up; a target that fell more than an interval behind starts again at now.
int64_t NextDue(int64_t due, int64_t interval, int64_t now);

} // namespace probe::detail
