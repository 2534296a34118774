#pragma once

// The loop's time: a monotonic clock for its schedule and time-outs, the
// wall clock for outcomes, and how long it may block waiting for the next
// thing due. Tests give the loop a clock of their own.

#include <cstdint>

namespace probe {

class Clock {
public:
    virtual ~Clock() = default;
    virtual int64_t SteadyNanos() = 0;
    virtual int64_t WallNanos() = 0;
    // How long the loop may wait for events before wake (steady clock,
    // INT64_MAX for nothing due); -1 to wait until an event.
    virtual int64_t WaitNanos(int64_t wake) = 0;

    static Clock& System();
};

} // namespace probe
