#include "probe/Flights.h"

namespace probe::detail {
namespace {

constexpr int kIndexBits = 32;
// Records made before any is reused: a late or duplicate reply is still
// known after this many requests more.
constexpr size_t kFreshRecords = 16384;

uint64_t Token(uint32_t index, uint32_t serial) {
    return uint64_t{serial} << kIndexBits | index;
}

} // namespace

uint64_t FlightTable::Open(TargetId id, uint32_t target, uint32_t round, const Address& address) {
    uint32_t index;
    if (flights_.size() >= kFreshRecords && !free_.empty()) {
        index = free_.front();
        free_.pop_front();
    } else {
        index = static_cast<uint32_t>(flights_.size());
        flights_.emplace_back();
    }
    // Serial 0 is never handed out, so no token is 0.
    if (++serial_ == 0)
        serial_ = 1;
    flights_[index] = {id, address, target, round, serial_, kNoTicket, RequestState::InFlight};
    ++inFlight_;
    return Token(index, serial_);
}

Flight* FlightTable::Find(uint64_t token) {
    auto index = static_cast<uint32_t>(token);
    auto serial = static_cast<uint32_t>(token >> kIndexBits);
    if (index >= flights_.size() || flights_[index].serial != serial)
        return nullptr;
    return &flights_[index];
}

void FlightTable::Release(uint64_t token) {
    free_.push_back(static_cast<uint32_t>(token));
    --inFlight_;
}

bool Settle(RequestState& state, ResponseKind response, OutcomeKind& kind) {
    if (response != ResponseKind::Reply) {
        if (state != RequestState::InFlight)
            return false;
        state = RequestState::Failed;
        kind = OutcomeKind::Error;
        return true;
    }
    switch (state) {
    case RequestState::InFlight:
        kind = OutcomeKind::Reply;
        break;
    case RequestState::TimedOut:
        kind = OutcomeKind::Late;
        break;
    case RequestState::Answered:
        kind = OutcomeKind::Duplicate;
        break;
    case RequestState::Free:
    case RequestState::Failed:
        return false;
    }
    state = RequestState::Answered;
    return true;
}

} // namespace probe::detail
