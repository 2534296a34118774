#pragma once

// A second process in this namespace that pings one target as fast as the
// target answers, with an ICMP identifier of its own.

#include "tests/lab/Process.h"

#include <chrono>
#include <string>

namespace lab {

class Flood {
public:
    // Returns once the first replies have come back; throws when none do.
    // The flood ends by itself after limit at the latest.
    explicit Flood(const std::string& target,
                   std::chrono::milliseconds limit = std::chrono::seconds(30));

    struct Counts {
        long Sent = 0;
        long Received = 0;
    };
    // Ends the flood and tells what it did.
    Counts Stop();

private:
    Child child_;
};

} // namespace lab
