#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace probe::detail {

// Time-outs in send order, one queue for each time-out in use: requests
// that wait equally long settle in the order they were sent.
class Timeouts {
public:
    struct Entry {
        int64_t deadline; // steady clock
        uint64_t token;
    };
    void Push(int64_t timeoutNanos, int64_t now, uint64_t token);
    // The entry due first, if it is due by now.
    bool Pop(int64_t now, Entry& entry);
    int64_t Next() const; // INT64_MAX for none

private:
    struct Lane {
        int64_t timeoutNanos;
        std::deque<Entry> entries;
    };
    std::vector<Lane> lanes_;
};

} // namespace probe::detail
