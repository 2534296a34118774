#pragma once

// What a run writes once it is over, beside the summaries, as scripts
// written for fping read it: each host's round trips (-C), the lists of
// hosts that answered or not (-a, -u) and the run's totals (--stats).

#include "probe/Prober.h"

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace cli {

// A round trip as fping prints it: three significant digits or so
// ("0.051", "1.23", "20.4", "153").
std::string FpingMillis(int64_t micros);

// Every request's round trip, by host and request number.
class RoundTrips {
public:
    // requests: the most any host is sent.
    RoundTrips(size_t hosts, uint32_t requests);
    void Add(size_t host, const probe::Outcome& outcome);
    // "HOST : 0.051 - 0.048", the names padded to the longest; one value for
    // each of the first sent requests, "-" for those lost.
    void Write(std::ostream& err, const std::string& host, size_t width, size_t index,
               uint64_t sent) const;

private:
    uint32_t requests_;
    std::vector<int64_t> micros_; // -1: lost
};

// The run's totals over every host's summary.
class Totals {
public:
    void Add(const probe::TargetSnapshot& target);
    void Write(std::ostream& err, std::chrono::steady_clock::duration elapsed) const;
    uint64_t answered() const { return alive_; }

private:
    uint64_t targets_ = 0;
    uint64_t alive_ = 0;
    uint64_t unreachable_ = 0;
    uint64_t unresolved_ = 0;
    uint64_t timeouts_ = 0;
    uint64_t sent_ = 0;
    uint64_t received_ = 0;
    uint64_t errors_ = 0;
    int64_t minMicros_ = -1;
    int64_t maxMicros_ = -1;
    double sumMicros_ = 0;
};

} // namespace cli
