#include "probe/Schedule.h"

#include <algorithm>
#include <limits>

namespace probe::detail {
namespace {

constexpr int64_t kSecond = 1'000'000'000;

struct Later {
    template <typename E> bool operator()(const E& a, const E& b) const { return a.due > b.due; }
};

} // namespace

Schedule::Schedule(uint32_t rate) {
    if (rate == 0)
        return;
    period_ = std::max<int64_t>(kSecond / rate, 1);
    int64_t burst = std::max<int64_t>(rate / 100, 1);
    tolerance_ = (burst - 1) * period_;
    theoretical_ = std::numeric_limits<int64_t>::min() / 2;
}

void Schedule::Push(int64_t due, uint32_t target) {
    heap_.push_back({due, target});
    std::push_heap(heap_.begin(), heap_.end(), Later{});
}

void Schedule::Clear() {
    heap_.clear();
}

bool Schedule::Take(int64_t now, int64_t by, uint32_t& target, int64_t& due) {
    if (heap_.empty() || heap_.front().due > by)
        return false;
    if (period_ != 0) {
        if (now < theoretical_ - tolerance_)
            return false;
        theoretical_ = std::max(theoretical_, now) + period_;
    }
    std::pop_heap(heap_.begin(), heap_.end(), Later{});
    target = heap_.back().target;
    due = heap_.back().due;
    heap_.pop_back();
    return true;
}

int64_t Schedule::NextWake() const {
    if (heap_.empty())
        return std::numeric_limits<int64_t>::max();
    if (period_ == 0)
        return heap_.front().due;
    return std::max(heap_.front().due, theoretical_ - tolerance_);
}

int64_t SpreadDue(int64_t start, size_t index, size_t count, int64_t interval) {
    if (count == 0)
        return start;
    // In 128 bits: index * interval overflows 64 bits for long intervals.
    auto offset = static_cast<__int128>(interval) * static_cast<__int128>(index) /
                  static_cast<__int128>(count);
    return start + static_cast<int64_t>(offset);
}

int64_t NextDue(int64_t due, int64_t interval, int64_t now) {
    int64_t next = due + interval;
    return next + interval < now ? now : next;
}

} // namespace probe::detail
