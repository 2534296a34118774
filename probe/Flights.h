#pragma once

// The loop's record of every request it handed to the transport, found by
// the token the request carried. Records are reused longest-free first, and
// only once there are a good many, so that a settled request's record stays
// for late and duplicate replies; past that the table grows only while
// every record is in flight.

#include "probe/Transport.h"

#include <cstdint>
#include <deque>

namespace probe::detail {

enum class RequestState : uint8_t {
    Free,     // never used
    InFlight, // sent, waiting
    Answered, // a reply came; another one is a duplicate
    TimedOut, // no reply in time; a reply now is late
    Failed,   // an ICMP error or a failed send ended it
};

inline constexpr uint32_t kNoTicket = UINT32_MAX;

struct Flight {
    TargetId id = 0;             // who sent it; the target may be gone since
    Address address;             // where it went
    uint32_t target = 0;         // the target's slot in the loop
    uint32_t round = 0;          // the target's request number
    uint32_t serial = 0;         // tells one use of the record from the next
    uint32_t ticket = kNoTicket; // the transport's, once it took the request
    RequestState state = RequestState::Free;
};

class FlightTable {
public:
    // A record in flight for the target's round; its token.
    uint64_t Open(TargetId id, uint32_t target, uint32_t round, const Address& address);
    // The record a token names; null for one used again since, or unknown.
    Flight* Find(uint64_t token);
    // Gives a settled record back; it stays readable until reused.
    void Release(uint64_t token);
    uint64_t InFlight() const { return inFlight_; }

private:
    std::deque<Flight> flights_;
    std::deque<uint32_t> free_; // oldest first
    uint64_t inFlight_ = 0;
    uint32_t serial_ = 0;
};

// What a response means for its request, moving it to its next state:
// Reply (or Late / Duplicate) for a reply, Error for an error or a failed
// send, and nothing (false) for what no longer concerns it.
bool Settle(RequestState& state, ResponseKind response, OutcomeKind& kind);

} // namespace probe::detail
