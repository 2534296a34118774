/*
 * Keeps targets ordered by due time and hands them out no faster than the rate cap. Push appends
 * to a lane where that keeps the lane sorted and otherwise uses the heap, so the earliest entry is
 * always at one of the lane fronts or the heap's top, which is all First compares. Take removes
 * that entry and NextWake tells when to try again.
 */
#include "probe/Schedule.h"

#include <algorithm>
#include <limits>

namespace probe::detail {
namespace {

constexpr int64_t kSecond = 1'000'000'000;

// Reversed comparison: the standard heap functions then keep the earliest due time at the front.
struct Later {
    template <typename E> bool operator()(const E& a, const E& b) const { return a.due > b.due; }
};

} // namespace

Schedule::Schedule(uint32_t rate) {
    if (rate == 0)
        return;
    // At least 1 ns, since a period of 0 means no cap. A rate of 1000 gives a period of 1 ms, a
    // burst of 10 and a tolerance of 9 ms; a rate of 50 gives a burst of 1 and no tolerance.
    period_ = std::max<int64_t>(kSecond / rate, 1);
    int64_t burst = std::max<int64_t>(rate / 100, 1);
    tolerance_ = (burst - 1) * period_;
    // Far in the past, so the first send passes at once; halved so that subtracting the tolerance
    // cannot overflow.
    theoretical_ = std::numeric_limits<int64_t>::min() / 2;
}

void Schedule::Push(int64_t due, uint32_t target) {
    for (Lane& lane : lanes_)
        if (lane.empty() || lane.back().due <= due) {
            lane.push_back({due, target});
            return;
        }
    heap_.push_back({due, target});
    std::push_heap(heap_.begin(), heap_.end(), Later{});
}

void Schedule::Clear() {
    for (Lane& lane : lanes_)
        lane.clear();
    heap_.clear();
}

size_t Schedule::Size() const {
    size_t size = heap_.size();
    for (const Lane& lane : lanes_)
        size += lane.size();
    return size;
}

bool Schedule::First(size_t& lane) const {
    int64_t first = std::numeric_limits<int64_t>::max();
    bool any = !heap_.empty();
    lane = kLanes;
    if (any)
        first = heap_.front().due;
    // On equal due times the heap wins over a lane, and a lower lane over a higher one.
    for (size_t i = 0; i < kLanes; ++i)
        if (!lanes_[i].empty() && (!any || lanes_[i].front().due < first)) {
            first = lanes_[i].front().due;
            lane = i;
            any = true;
        }
    return any;
}

bool Schedule::Take(int64_t now, int64_t by, uint32_t& target, int64_t& due) {
    size_t lane;
    if (!First(lane))
        return false;
    const Entry& first = lane == kLanes ? heap_.front() : lanes_[lane].front();
    if (first.due > by)
        return false;
    // Checked after the due time, so that a target not yet due spends no allowance. With a rate of
    // 1000, ten sends pass at one instant after a pause; the eleventh waits 1 ms.
    if (period_ != 0) {
        if (now < theoretical_ - tolerance_)
            return false;
        theoretical_ = std::max(theoretical_, now) + period_;
    }
    // Copied out before the pop, which ends the life of the entry that first refers to.
    target = first.target;
    due = first.due;
    if (lane != kLanes) {
        lanes_[lane].pop_front();
        return true;
    }
    std::pop_heap(heap_.begin(), heap_.end(), Later{});
    heap_.pop_back();
    return true;
}

int64_t Schedule::NextWake() const {
    size_t lane;
    if (!First(lane))
        return std::numeric_limits<int64_t>::max();
    int64_t due = lane == kLanes ? heap_.front().due : lanes_[lane].front().due;
    if (period_ == 0)
        return due;
    return std::max(due, theoretical_ - tolerance_);
}

// With an interval of 1000 and a count of 4, the targets start at offsets 0, 250, 500 and 750.
int64_t SpreadDue(int64_t start, size_t index, size_t count, int64_t interval) {
    if (count == 0)
        return start;
    // In 128 bits: index * interval overflows 64 bits for long intervals.
    auto offset = static_cast<__int128>(interval) * static_cast<__int128>(index) /
                  static_cast<__int128>(count);
    return start + static_cast<int64_t>(offset);
}

int64_t NextDue(int64_t due, int64_t interval, int64_t now) {
    // With due 100 and interval 10, a now of 115 gives 110, still on the old beat; a now of 125
    // gives 125.
    int64_t next = due + interval;
    return next + interval < now ? now : next;
}

} // namespace probe::detail
