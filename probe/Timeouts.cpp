/*
 * Tracks deadlines without a heap: one queue per distinct time-out, each sorted by itself as long
 * as Push is given a now that never goes back. Pop and Next therefore compare only the queue
 * fronts. An entry leaves only through Pop, so the token of a request already answered still comes
 * out at its deadline.
 */
#include "probe/Timeouts.h"

#include <algorithm>
#include <limits>

namespace probe::detail {

void Timeouts::Push(int64_t timeoutNanos, int64_t now, uint64_t token) {
    auto lane = std::find_if(lanes_.begin(), lanes_.end(), [&](const Lane& candidate) {
        return candidate.timeoutNanos == timeoutNanos;
    });
    if (lane == lanes_.end()) {
        // A time-out no target uses any more keeps no queue.
        std::erase_if(lanes_, [](const Lane& idle) { return idle.entries.empty(); });
        // Assigned anew because the erase invalidates the iterator found above.
        lane = lanes_.insert(lanes_.end(), Lane{timeoutNanos, {}});
    }
    // With a time-out of 1000, pushes at 0 and 10 give deadlines 1000 and 1010, in order.
    lane->entries.push_back({now + timeoutNanos, token});
}

bool Timeouts::Pop(int64_t now, Entry& entry) {
    Lane* first = nullptr;
    for (Lane& lane : lanes_)
        if (!lane.entries.empty() &&
            (first == nullptr || lane.entries.front().deadline < first->entries.front().deadline))
            first = &lane;
    // A deadline equal to now counts as due. On false, entry is left untouched.
    if (first == nullptr || first->entries.front().deadline > now)
        return false;
    entry = first->entries.front();
    first->entries.pop_front();
    return true;
}

int64_t Timeouts::Next() const {
    int64_t next = std::numeric_limits<int64_t>::max();
    for (const Lane& lane : lanes_)
        if (!lane.entries.empty())
            next = std::min(next, lane.entries.front().deadline);
    return next;
}

} // namespace probe::detail
