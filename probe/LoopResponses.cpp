// What comes of the loop's requests: responses matched to their records by
// token, and time-outs, made into figures and outcomes.

#include "engine/IcmpRecords.h"
#include "probe/Loop.h"

#include <algorithm>

namespace probe::detail {

// A request leaves flight: the transport may use its number again.
void Loop::Settled(Flight& flight, uint64_t token) {
    // A flight that holds no transport ticket has nothing to give back there, but its token is
    // still released. Both this function's callers set the flight's state beforehand and go on
    // reading the flight afterwards.
    if (flight.ticket != kNoTicket)
        transport_->Release(flight.ticket);
    flights_.Release(token);
    starved_ = false;
}

// Entries are not withdrawn from timeouts_ when a reply settles a request, so a popped token may
// name a flight that is gone or already settled. Those are skipped without touching a counter.
void Loop::ExpireTimeouts(int64_t now) {
    Timeouts::Entry entry;
    bool read = watching_;
    while (timeouts_.Pop(now, entry)) {
        Flight* flight = flights_.Find(entry.token);
        if (flight != nullptr && flight->state == RequestState::InFlight && !read) {
            // Unwatched, its reply may have come unread.
            read = true;
            TakeResponses();
        }
        // The state is tested again because TakeResponses may just have settled this very flight.
        if (flight == nullptr || flight->state != RequestState::InFlight)
            continue;
        flight->state = RequestState::TimedOut;
        Settled(*flight, entry.token);
        Target* target = Live(*flight);
        if (target == nullptr)
            continue;
        int64_t wall = clock_.WallNanos();
        RecordLoss(target->counters, 0, options_.downAfter, wall);
        Emit(*target, OutcomeKind::Timeout, flight->round, IP_REQ_TIMED_OUT, flight->address, {},
             wall);
    }
}

void Loop::TakeResponses() {
    responses_.clear();
    transport_->Receive(responses_);
    for (const Response& response : responses_)
        OnResponse(response);
}

void Loop::OnResponse(const Response& response) {
    Flight* flight = flights_.Find(response.token);
    if (flight == nullptr)
        return;
    // Noted before Settle can change the state, so that a duplicate or late answer does not
    // release the flight a second time.
    bool wasInFlight = flight->state == RequestState::InFlight;
    // A receive time earlier than the send time gives 0 instead of a negative round trip.
    int64_t rttNanos = std::max<int64_t>(response.receivedNanos - response.sentNanos, 0);
    Target* target = Live(*flight);
    int64_t timeoutNanos =
        target != nullptr ? settings_[target->settings].timeoutNanos : settings_[0].timeoutNanos;
    // With a time-out of 1,000 ms, a reply after 1,200 ms first books a loss and emits a Timeout,
    // then goes on to Settle with the state TimedOut. One after exactly 1,000 ms is still in time,
    // and errors skip this test.
    if (response.kind == ResponseKind::Reply && wasInFlight && rttNanos > timeoutNanos) {
        // Arrived after its time-out, though the loop had not seen that yet.
        flight->state = RequestState::TimedOut;
        Settled(*flight, response.token);
        wasInFlight = false;
        if (target != nullptr) {
            RecordLoss(target->counters, 0, options_.downAfter, response.receivedNanos);
            Emit(*target, OutcomeKind::Timeout, flight->round, IP_REQ_TIMED_OUT, flight->address,
                 {}, response.receivedNanos);
        }
    }
    OutcomeKind kind;
    if (!Settle(flight->state, response.kind, kind))
        return;
    if (wasInFlight)
        Settled(*flight, response.token);
    if (target == nullptr)
        return;
    // Whole microseconds, rounded down: 1,999 ns becomes 1.
    int64_t rttMicros = rttNanos / 1000;
    switch (kind) {
    case OutcomeKind::Reply:
        RecordReply(target->counters, rttMicros, response.receivedNanos, response.ttl);
        if (Buckets() != 0)
            CountInHistogram(Histogram(flight->target), options_.histogramBounds, rttMicros);
        break;
    case OutcomeKind::Error:
        RecordLoss(target->counters, response.status, options_.downAfter, response.receivedNanos);
        break;
    case OutcomeKind::Late:
        ++target->counters.late;
        break;
    case OutcomeKind::Duplicate:
        ++target->counters.duplicates;
        break;
    case OutcomeKind::Timeout:
    case OutcomeKind::Unresolved:
        break;
    }
    Emit(*target, kind, flight->round, response.status, flight->address, response.from,
         response.receivedNanos);
    // This relies on Emit having left the new outcome at the back of pending_, so nothing may be
    // queued between the two.
    Outcome& outcome = pending_.back();
    outcome.bytes = response.bytes;
    // An error's TTL would be its own packet's, not the reply's: none.
    if (kind != OutcomeKind::Error)
        outcome.ttl = response.ttl;
    outcome.icmpType = response.icmpType;
    outcome.icmpCode = response.icmpCode;
    outcome.mtu = response.mtu;
    // An error's round trip goes to a field of its own, and to none when the error names no
    // sender.
    if (kind != OutcomeKind::Error)
        outcome.rttMicros = rttMicros;
    else if (response.from.family != Family::Any)
        outcome.errorRttMicros = rttMicros;
}

} // namespace probe::detail
