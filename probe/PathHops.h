#pragma once

// The figures of one traced path, hop by hop, from the outcomes of requests
// sent with a TTL (hop limit) of 1, 2, ... towards one destination.

#include "probe/Types.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace probe {

struct HopFigures {
    uint64_t sent = 0;
    uint64_t received = 0; // answers: a time exceeded, another error, or the reply
    // Who answered, the most frequent first (the path may split here).
    std::vector<std::pair<Address, uint64_t>> answeredBy;
    int64_t rttLastMicros = -1;
    int64_t rttMinMicros = -1;
    int64_t rttMaxMicros = -1;
    uint64_t timedAnswers = 0; // answers with a round trip, which the mean is over
    double rttMeanMicros = 0;
    double rttM2 = 0;     // Welford's sum of squared deviations
    bool reached = false; // the destination itself answered at this hop
    // Loss that the hops after it do not share: the hop limits its own
    // ICMP answers rather than losing what it forwards.
    bool ownLimit = false;

    double LossPercent() const;
    double RttStddevMicros() const;
};

class PathHops {
public:
    explicit PathHops(uint8_t maxTtl);

    // An outcome of a request sent with this TTL; late replies and
    // duplicates change nothing.
    void Record(uint8_t ttl, const Outcome& outcome);

    // Requests settled at this TTL.
    uint64_t Sent(uint8_t ttl) const;

    // The least TTL at which the destination replied, if any yet.
    std::optional<uint8_t> Distance() const { return distance_; }

    // The hops to show, 1 up to the destination's, or up to the last that
    // answered and one more (unless that is past the largest TTL sent),
    // with the own-limit marks set.
    std::vector<HopFigures> Report() const;

private:
    std::vector<HopFigures> hops_; // by TTL - 1
    std::optional<uint8_t> distance_;
};

} // namespace probe
