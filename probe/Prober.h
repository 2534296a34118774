#pragma once

// The concurrent probing core: many targets, each on its own schedule, one
// thread with epoll sending echo requests and matching what comes back.
//
// Threads: Run() is called on one thread of the caller's choosing (the
// probing thread) and returns when every target has had its count, or after
// Stop(). Stop(), SetTargets(), AddTargets(), RemoveTargets(), Drain(),
// Snapshot(), SnapshotOf() and NotifyFd() may be called from any thread at
// any time, Stop() also from a signal handler.
// The core never calls back into a consumer: consumers drain outcomes.

#include "probe/Clock.h"
#include "probe/Transport.h"
#include "probe/Types.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace probe {

namespace detail {
class Loop;
}

class Prober {
public:
    // Opens the sockets the options need; throws SystemError, and
    // std::invalid_argument for options out of range (an interval,
    // time-out or TTL of 0, histogram bounds that do not ascend).
    explicit Prober(Options options);
    // Probes through a transport of the caller's, on its clock (which must
    // outlive the prober); the options' socket fields are not used, and
    // preset sockets are closed.
    Prober(Options options, std::unique_ptr<Transport> transport, Clock& clock = Clock::System());
    ~Prober();
    Prober(const Prober&) = delete;
    Prober& operator=(const Prober&) = delete;

    // Replaces the target list. Hosts that stay (equal text, matched in
    // order of appearance) keep their statistics and schedule; new ones
    // start fresh, dropped ones go; those of AddTargets() stay, whatever
    // their text. Returns the ids in list order.
    std::vector<TargetId> SetTargets(const std::vector<std::string>& hosts);
    // Appends targets with options of their own (throws
    // std::invalid_argument as the constructor does); the others are
    // untouched. One with a count of its own stops after it and stays,
    // its figures final, until removed. Returns their ids in order.
    std::vector<TargetId> AddTargets(const std::vector<TargetSpec>& targets);
    // Drops the targets of these ids; unknown ids are skipped.
    void RemoveTargets(const std::vector<TargetId>& ids);

    // Probes until every target has had its count (count > 0) or Stop();
    // with a count of 0 it runs, with an empty list too, until Stop().
    void Run();
    void Stop();

    // Moves the outcomes gathered since the last call to the end of out;
    // returns how many were moved.
    size_t Drain(std::vector<Outcome>& out);
    // Readable (an eventfd) while outcomes wait to be drained; reading it is
    // Drain()'s business.
    int NotifyFd() const;
    // Outcomes dropped because the queue held maxQueuedOutcomes.
    uint64_t DroppedOutcomes() const;

    // Every target's figures, in list order.
    std::vector<TargetSnapshot> Snapshot() const;
    // The figures of up to count targets from position first in list order
    // (none past the end), into out, whose elements are reused: a long list
    // can be gone through a piece at a time, in little memory. Pieces taken
    // while the list changes may overlap or leave targets out.
    void Snapshot(size_t first, size_t count, std::vector<TargetSnapshot>& out) const;
    // One target's figures; none for an id not in the list.
    std::optional<TargetSnapshot> SnapshotOf(TargetId id) const;
    const Options& options() const;

    // Which kind of socket serves each family ("datagram", "raw", "none").
    std::string SocketKind(Family family) const;

private:
    std::unique_ptr<detail::Loop> loop_;
};

} // namespace probe
