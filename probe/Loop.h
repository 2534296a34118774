#pragma once

// The probing loop behind Prober: the target table and its list changes,
// each target's schedule, time-outs, the figures, snapshots and the outcome
// queue. It knows no socket: requests go out through a Transport and their
// responses come back by token; time comes from a Clock.

#include "probe/Clock.h"
#include "probe/Counters.h"
#include "probe/EventFd.h"
#include "probe/Fd.h"
#include "probe/Flights.h"
#include "probe/Resolver.h"
#include "probe/Schedule.h"
#include "probe/Timeouts.h"
#include "probe/Transport.h"

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace probe::detail {

// The options that may differ from target to target, as the loop uses them.
struct TargetSettings {
    uint32_t count = 1;
    int64_t intervalNanos = 0;
    int64_t timeoutNanos = 0;
    uint16_t size = 56;
    uint8_t ttl = 64;
    bool dontFragment = false;
    Family family = Family::Any;

    bool operator==(const TargetSettings&) const = default;
};

// Fields ordered to leave little padding: 100,000 of these must stay small.
struct Target {
    TargetId id = 0; // 0: a free slot
    std::string host;
    Address address;
    uint32_t round = 0;
    int64_t due = 0;     // steady clock; an offset from the start until scheduled
    int64_t expires = 0; // steady clock: the name is asked for again from then on
    bool literal = false;
    bool scheduled = false;
    bool lookupPending = false; // the next round waits for a lookup
    bool waiting = false;       // due, but its lookup has not come back
    bool unresolved = false;    // the last lookup failed
    bool added = false;         // by AddTargets(): no part of the list
    uint16_t settings = 0;      // its entry in the loop's table of settings
    Counters counters;
};

class Loop {
public:
    Loop(Options options, std::unique_ptr<Transport> transport, Clock& clock);
    ~Loop();

    std::vector<TargetId> SetTargets(const std::vector<std::string>& hosts);
    std::vector<TargetId> AddTargets(const std::vector<TargetSpec>& targets);
    void RemoveTargets(const std::vector<TargetId>& ids);
    void Run();
    void Stop();
    size_t Drain(std::vector<Outcome>& out);
    uint64_t DroppedOutcomes() const;
    void Snapshot(size_t first, size_t count, std::vector<TargetSnapshot>& out) const;
    std::optional<TargetSnapshot> SnapshotOf(TargetId id) const;
    int NotifyFd() const { return notifyFd_.fd(); }
    const Options& options() const { return options_; }
    std::string SocketKind(Family family) const;

private:
    // Under stateMutex_.
    uint32_t NewTarget(const std::string& host, const std::optional<Address>& literal,
                       uint16_t settings);
    void DropTarget(uint32_t index);
    uint16_t AddSettings(const TargetSettings& settings);
    void ReleaseSettings(uint16_t index);
    bool RoundsLeft(const Target& target) const;
    void StartLookup(uint32_t index);
    void ScheduleAll(int64_t now);
    void ApplyLookups(int64_t now);
    bool LookupDue(uint32_t index, int64_t now);
    void ExpireTimeouts(int64_t now);
    bool SendDue(int64_t now);
    void SendTaken(int64_t now);
    void FinishRound(uint32_t index, int64_t due, int64_t now);
    void FailRound(uint32_t index, int64_t due, int64_t now, uint32_t status);
    void TakeResponses();
    void OnResponse(const Response& response);
    void Settled(Flight& flight, uint64_t token);
    bool Finished() const;
    int64_t NextWake() const;
    void WatchFor(int64_t wake, int64_t now);
    void Wait(int64_t wake, bool& stop);
    Target* Live(const Flight& flight);
    size_t Buckets() const {
        return options_.histogramBounds.empty() ? 0 : options_.histogramBounds.size() + 1;
    }
    std::span<uint64_t> Histogram(uint32_t index);
    void Emit(const Target& target, OutcomeKind kind, uint32_t round, uint32_t status,
              const Address& address, const Address& from, int64_t nanos);
    void FlushOutcomes();
    void Wake();

    Options options_;
    std::unique_ptr<Transport> transport_;
    Clock& clock_;
    Fd epollFd_;
    EventFd stopFd_;
    EventFd wakeFd_;
    EventFd notifyFd_;

    // listMutex_ guards the order and the hosts' text (with stateMutex_
    // held as well to change them); stateMutex_ everything the loop touches.
    mutable std::mutex listMutex_;
    mutable std::mutex stateMutex_;
    std::vector<Target> pool_;
    std::vector<uint32_t> freeSlots_;
    std::vector<uint32_t> order_;
    std::vector<uint64_t> histograms_;     // Buckets() per pool slot
    std::vector<TargetSettings> settings_; // entry 0: the prober's own options
    std::vector<uint32_t> settingsUsers_;
    std::vector<uint32_t> freeSettings_;
    int64_t slackNanos_ = 0; // how early a send may go
    Schedule schedule_;
    Timeouts timeouts_;
    FlightTable flights_;
    TargetId nextId_ = 1;
    bool running_ = false;
    bool starved_ = false;    // a send waits for the transport to take more
    bool watching_ = true;    // the transport wakes the loop as responses arrive
    uint32_t unfinished_ = 0; // targets with rounds left (any with count 0 among them)
    std::vector<Outcome> pending_;
    struct Taken {
        uint32_t index;
        int64_t due;
    };
    std::vector<SendRequest> requests_;
    std::vector<Taken> taken_;
    std::vector<Response> responses_;
    std::vector<Resolver::Result> lookups_;
    std::unique_ptr<Resolver> resolver_;

    mutable std::mutex queueMutex_;
    std::vector<Outcome> queue_;
    uint64_t dropped_ = 0;
};

} // namespace probe::detail
