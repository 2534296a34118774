/*
 * Turns the outcomes of requests sent at each TTL into figures per hop. Record() picks the hop by
 * its TTL, settles the request and, where somebody answered, counts the sender and the round trip.
 * Report() then copies the hops worth showing and marks on the copy which losses are a hop's own,
 * so the stored figures stay as recorded and later outcomes can still be added.
 */
#include "probe/PathHops.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace probe {
namespace {

// A negative round trip means none was measured: the answer stays counted as received, but not in
// timedAnswers, so it cannot pull the mean down.
void CountRtt(HopFigures& hop, int64_t rtt) {
    if (rtt < 0)
        return;
    hop.rttLastMicros = rtt;
    hop.rttMinMicros = hop.rttMinMicros < 0 ? rtt : std::min(hop.rttMinMicros, rtt);
    hop.rttMaxMicros = std::max(hop.rttMaxMicros, rtt);
    uint64_t timed = ++hop.timedAnswers;
    // The deviation is taken before the mean moves and again after. Round trips of 100 and 200
    // give means of 100 and 150 and a sum of 0 + 100 * 50 = 5000, so a deviation of sqrt(5000 / 2)
    // = 50.
    double delta = double(rtt) - hop.rttMeanMicros;
    hop.rttMeanMicros += delta / double(timed);
    hop.rttM2 += delta * (double(rtt) - hop.rttMeanMicros);
}

void CountSender(HopFigures& hop, const Address& from) {
    auto found = std::find_if(hop.answeredBy.begin(), hop.answeredBy.end(),
                              [&](const auto& entry) { return entry.first == from; });
    if (found == hop.answeredBy.end()) {
        hop.answeredBy.emplace_back(from, 1);
        return;
    }
    ++found->second;
    // Most frequent first; among equals, the one seen first.
    while (found != hop.answeredBy.begin() && std::prev(found)->second < found->second) {
        std::iter_swap(found, std::prev(found));
        --found;
    }
}

double ReceivedRatio(const HopFigures& hop) {
    return hop.sent == 0 ? 0.0 : double(hop.received) / double(hop.sent);
}

// A loss is the hop's own when a later hop answered clearly more often:
// by more than a binomial spread of what was sent, so that chance loss on
// the path beyond it is not taken for a limit.
void MarkOwnLimits(std::vector<HopFigures>& hops) {
    // Walks from the last hop back, so that bestLater holds the best ratio of the hops behind the
    // current one.
    double bestLater = 0;
    for (size_t i = hops.size(); i-- > 0;) {
        HopFigures& hop = hops[i];
        if (hop.received > 0 && hop.received < hop.sent) {
            // With 100 sent the margin is (10 + 1) / 100 = 0.11: against a later 0.95, a hop at
            // 0.80 is marked and one at 0.90 is not. A hop that never answered is not marked at
            // all.
            double margin = (std::sqrt(double(hop.sent)) + 1) / double(hop.sent);
            hop.ownLimit = bestLater - ReceivedRatio(hop) > margin;
        }
        bestLater = std::max(bestLater, ReceivedRatio(hop));
    }
}

} // namespace

double HopFigures::LossPercent() const {
    return sent == 0 ? 0.0 : 100.0 * double(sent - received) / double(sent);
}

double HopFigures::RttStddevMicros() const {
    return timedAnswers == 0 ? 0.0 : std::sqrt(rttM2 / double(timedAnswers));
}

PathHops::PathHops(uint8_t maxTtl)
    : hops_(maxTtl) {}

uint64_t PathHops::Sent(uint8_t ttl) const {
    return ttl == 0 || ttl > hops_.size() ? 0 : hops_[ttl - 1].sent;
}

void PathHops::Record(uint8_t ttl, const Outcome& outcome) {
    if (ttl == 0 || ttl > hops_.size())
        return;
    HopFigures& hop = hops_[ttl - 1];
    switch (outcome.kind) {
    case OutcomeKind::Reply:
        hop.reached = true;
        if (!distance_ || ttl < *distance_)
            distance_ = ttl;
        break;
    case OutcomeKind::Error:
        if (outcome.from.family == Family::Any) {
            ++hop.sent; // not sent after all, or refused here: nobody answered
            return;
        }
        break;
    case OutcomeKind::Timeout:
    case OutcomeKind::Unresolved:
        ++hop.sent;
        return;
    case OutcomeKind::Late:
    case OutcomeKind::Duplicate:
        return;
    }
    // Sent rises with every answer counted, so received cannot pass it and the unsigned
    // subtraction in LossPercent() does not wrap.
    ++hop.sent;
    ++hop.received;
    CountSender(hop, outcome.from);
    CountRtt(hop, outcome.kind == OutcomeKind::Reply ? outcome.rttMicros : outcome.errorRttMicros);
}

std::vector<HopFigures> PathHops::Report() const {
    size_t shown = 0;
    if (distance_) {
        shown = *distance_;
    } else {
        size_t sent = 0;
        for (size_t i = 0; i < hops_.size(); ++i) {
            if (hops_[i].received > 0)
                shown = i + 1;
            if (hops_[i].sent > 0)
                sent = i + 1;
        }
        // If hop 5 answered last and 30 were tried, 6 are shown; if only 5 were tried, 5; if
        // nothing was sent, none.
        shown = std::min(shown + 1, sent);
    }
    std::vector<HopFigures> hops(hops_.begin(), hops_.begin() + long(shown));
    MarkOwnLimits(hops);
    return hops;
}

} // namespace probe
