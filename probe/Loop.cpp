// The probing loop: one thread, one epoll set over the transport and the
// loop's own eventfds, a schedule of due times and a queue of time-outs.

#include "probe/Loop.h"

#include "engine/IcmpRecords.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <sys/epoll.h>

namespace probe::detail {
namespace {

constexpr size_t kOutcomeBatch = 1024;
constexpr size_t kSendsPerTurn = 512;
constexpr uint64_t kStopTag = 0;
constexpr uint64_t kWakeTag = 1;
constexpr uint64_t kTransportTag = 2;
constexpr uint64_t kResolverTag = 3;
constexpr int64_t kMillisecond = 1'000'000;
// A loop that wakes again within kPollWithin reads the transport each time
// instead of being woken by it, until it would sleep beyond kWatchBeyond:
// a response then waits at most that long, its time taken by the kernel.
constexpr int64_t kPollWithin = 2 * kMillisecond;
constexpr int64_t kWatchBeyond = 10 * kMillisecond;

std::chrono::system_clock::time_point WallTime(int64_t nanos) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(nanos)));
}

// The unspecified address and the limited broadcast, as the engine
// refuses them: nobody answers for the one, every host on the link for
// the other.
bool NobodyAnswers(const Address& address) {
    static const in6_addr kNone{};
    if (address.family == Family::IPv6)
        return std::memcmp(&address.bytes, &kNone, sizeof kNone) == 0;
    uint32_t v4;
    std::memcpy(&v4, &address.bytes, sizeof v4);
    return v4 == INADDR_ANY || v4 == INADDR_BROADCAST;
}

} // namespace

Loop::Loop(Options options, std::unique_ptr<Transport> transport, Clock& clock)
    : options_(std::move(options))
    , transport_(std::move(transport))
    , clock_(clock)
    , schedule_(options_.rate) {
    TargetSettings own;
    own.count = options_.count;
    own.intervalNanos = options_.interval.count() * kMillisecond;
    own.timeoutNanos = options_.timeout.count() * kMillisecond;
    own.size = options_.size;
    own.ttl = options_.ttl;
    own.dontFragment = options_.dontFragment;
    own.family = options_.family;
    settings_.push_back(own);
    slackNanos_ = std::min<int64_t>(kMillisecond, own.intervalNanos / 200);
    settingsUsers_.push_back(0);
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epollFd_ < 0)
        throw SystemError(std::string("epoll: ") + std::strerror(errno), errno);
    resolver_ = std::make_unique<Resolver>(options_.family, clock_);
    for (auto [fd, tag] : {std::pair{stopFd_.fd(), kStopTag}, std::pair{wakeFd_.fd(), kWakeTag},
                           std::pair{transport_->Fd(), kTransportTag},
                           std::pair{resolver_->PollFd(), kResolverTag}}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = tag;
        ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event);
    }
    requests_.reserve(kSendsPerTurn);
    taken_.reserve(kSendsPerTurn);
}

Loop::~Loop() = default;

void Loop::Stop() {
    stopFd_.Signal();
}

void Loop::Wake() {
    wakeFd_.Signal();
}

std::string Loop::SocketKind(Family family) const {
    std::lock_guard lock(stateMutex_);
    return transport_->Kind(family);
}

bool Loop::RoundsLeft(const Target& target) const {
    uint32_t count = settings_[target.settings].count;
    return count == 0 || target.round < count;
}

void Loop::StartLookup(uint32_t index) {
    Target& target = pool_[index];
    target.lookupPending = true;
    resolver_->Submit({index, target.id, target.host, settings_[target.settings].family});
}

// Rebuilds the schedule from the targets, so that no dropped target stays
// in it; new targets' offsets become due times from now.
void Loop::ScheduleAll(int64_t now) {
    schedule_.Clear();
    for (uint32_t index : order_) {
        Target& target = pool_[index];
        if (!target.scheduled) {
            target.due += now;
            target.scheduled = true;
        }
        if (RoundsLeft(target) && !target.waiting)
            schedule_.Push(target.due, index);
    }
}

void Loop::ApplyLookups(int64_t now) {
    lookups_.clear();
    resolver_->Collect(lookups_);
    for (const Resolver::Result& result : lookups_) {
        Target& target = pool_[result.target];
        if (target.id != result.id)
            continue; // dropped meanwhile
        // A failed lookup keeps the last address for the figures; the round
        // still comes to nothing.
        target.unresolved = result.address.family == Family::Any;
        if (!target.unresolved)
            target.address = result.address;
        target.expires = result.expiresNanos;
        target.lookupPending = false;
        if (target.waiting) {
            target.waiting = false;
            schedule_.Push(std::max(target.due, now), result.target);
        }
    }
}

// Asks again for a name whose answer has expired, as its round comes due,
// so that the round goes to the present answer; true where the round waits
// for it. The file's answers come at once.
bool Loop::LookupDue(uint32_t index, int64_t now) {
    Target& target = pool_[index];
    if (target.literal || target.lookupPending || target.expires > now)
        return false;
    StartLookup(index);
    ApplyLookups(now);
    return target.lookupPending;
}

Target* Loop::Live(const Flight& flight) {
    if (flight.target >= pool_.size() || pool_[flight.target].id != flight.id)
        return nullptr;
    return &pool_[flight.target];
}

std::span<uint64_t> Loop::Histogram(uint32_t index) {
    return {histograms_.data() + index * Buckets(), Buckets()};
}

void Loop::Emit(const Target& target, OutcomeKind kind, uint32_t round, uint32_t status,
                const Address& address, const Address& from, int64_t nanos) {
    Outcome outcome;
    outcome.target = target.id;
    outcome.kind = kind;
    outcome.sequence = round;
    outcome.status = status;
    outcome.address = address;
    outcome.from = from;
    outcome.time = WallTime(nanos);
    // Handed on in batches, so that a sweep's outcomes never pile up here.
    if (pending_.size() == kOutcomeBatch)
        FlushOutcomes();
    pending_.push_back(outcome);
}

void Loop::FinishRound(uint32_t index, int64_t due, int64_t now) {
    Target& target = pool_[index];
    ++target.round;
    if (!RoundsLeft(target)) {
        --unfinished_;
        return;
    }
    target.due = NextDue(due, settings_[target.settings].intervalNanos, now);
    schedule_.Push(target.due, index);
}

// A round that fails before anything is sent: an error, never a request.
void Loop::FailRound(uint32_t index, int64_t due, int64_t now, uint32_t status) {
    Target& target = pool_[index];
    int64_t wall = clock_.WallNanos();
    RecordLoss(target.counters, status, options_.downAfter, wall);
    Emit(target, OutcomeKind::Error, target.round, status, target.address, {}, wall);
    FinishRound(index, due, now);
}

// True where it sent, and so read what had come.
bool Loop::SendDue(int64_t now) {
    if (starved_)
        return false;
    uint32_t index;
    int64_t due;
    requests_.clear();
    taken_.clear();
    // A sweep goes in turns, letting Snapshot() and SetTargets() in between.
    while (requests_.size() < kSendsPerTurn &&
           schedule_.Take(clock_.SteadyNanos(), now + slackNanos_, index, due)) {
        Target& target = pool_[index];
        if (LookupDue(index, now) || target.lookupPending) {
            target.waiting = true;
            continue;
        }
        if (target.unresolved || target.address.family == Family::Any) {
            int64_t wall = clock_.WallNanos();
            RecordUnresolved(target.counters, wall);
            Emit(target, OutcomeKind::Unresolved, target.round, IP_BAD_DESTINATION, {}, {}, wall);
            FinishRound(index, due, now);
            continue;
        }
        if (NobodyAnswers(target.address)) {
            FailRound(index, due, now, IP_BAD_DESTINATION);
            continue;
        }
        const TargetSettings& settings = settings_[target.settings];
        SendRequest request;
        request.token = flights_.Open(target.id, index, target.round, target.address);
        request.destination = target.address;
        request.size = settings.size;
        request.ttl = settings.ttl;
        request.tos = options_.tos;
        request.dontFragment = settings.dontFragment;
        requests_.push_back(request);
        taken_.push_back({index, due});
    }
    if (requests_.empty())
        return false;
    SendTaken(now);
    return true;
}

void Loop::SendTaken(int64_t now) {
    transport_->Send(requests_);
    int64_t sentAt = clock_.SteadyNanos();
    for (size_t i = 0; i < requests_.size(); ++i) {
        const SendRequest& request = requests_[i];
        auto [index, due] = taken_[i];
        Flight& flight = *flights_.Find(request.token);
        switch (request.result) {
        case SendRequest::Result::Busy:
            // Every number is in flight: wait for one to settle.
            flight.state = RequestState::Failed;
            flights_.Release(request.token);
            schedule_.Push(due, index);
            starved_ = true;
            continue;
        case SendRequest::Result::Sent:
            flight.ticket = request.ticket;
            ++pool_[index].counters.sent;
            timeouts_.Push(settings_[pool_[index].settings].timeoutNanos, sentAt, request.token);
            break;
        case SendRequest::Result::Failed:
            break; // its response settles it
        }
        FinishRound(index, due, now);
    }
    TakeResponses();
}

bool Loop::Finished() const {
    return options_.count != 0 && unfinished_ == 0 && flights_.InFlight() == 0;
}

void Loop::WatchFor(int64_t wake, int64_t now) {
    int64_t sleep = wake == std::numeric_limits<int64_t>::max() ? wake : wake - now;
    bool watch = watching_ ? sleep > kPollWithin : sleep > kWatchBeyond;
    if (watch == watching_)
        return;
    watching_ = watch;
    transport_->Watch(watch);
}

int64_t Loop::NextWake() const {
    int64_t wake = std::numeric_limits<int64_t>::max();
    if (!starved_)
        wake = schedule_.NextWake();
    return std::min(wake, timeouts_.Next());
}

void Loop::Wait(int64_t wake, bool& stop) {
    std::array<epoll_event, 8> events;
    int64_t remaining = clock_.WaitNanos(wake);
    timespec timeout{remaining / 1'000'000'000, remaining % 1'000'000'000};
    int count = ::epoll_pwait2(epollFd_, events.data(), static_cast<int>(events.size()),
                               remaining < 0 ? nullptr : &timeout, nullptr);
    for (int i = 0; i < count; ++i) {
        uint64_t tag = events[static_cast<size_t>(i)].data.u64;
        if (tag == kStopTag) {
            stopFd_.Clear();
            stop = true;
        } else if (tag == kWakeTag) {
            wakeFd_.Clear();
        } else if (tag == kResolverTag) {
            std::lock_guard lock(stateMutex_);
            resolver_->Process();
        } else {
            std::lock_guard lock(stateMutex_);
            TakeResponses();
        }
    }
}

void Loop::FlushOutcomes() {
    if (pending_.empty())
        return;
    std::lock_guard lock(queueMutex_);
    bool wasEmpty = queue_.empty();
    size_t room = options_.maxQueuedOutcomes - std::min(options_.maxQueuedOutcomes, queue_.size());
    size_t taken = std::min(room, pending_.size());
    queue_.insert(queue_.end(), pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(taken));
    dropped_ += pending_.size() - taken;
    pending_.clear();
    if (wasEmpty && !queue_.empty())
        notifyFd_.Signal();
}

void Loop::Run() {
    if (stopFd_.Clear())
        return; // stopped before it ran
    {
        std::lock_guard lock(stateMutex_);
        running_ = true;
        ScheduleAll(clock_.SteadyNanos());
    }
    bool stop = false;
    while (!stop) {
        int64_t wake;
        bool finished;
        {
            std::lock_guard lock(stateMutex_);
            int64_t now = clock_.SteadyNanos();
            if (resolver_->TimeoutMillis() == 0)
                resolver_->Process(); // its time-outs are due
            ApplyLookups(now);
            ExpireTimeouts(now);
            if (!SendDue(now) && !watching_)
                TakeResponses(); // nothing else wakes the loop for them
            finished = Finished();
            wake = NextWake();
            if (int millis = resolver_->TimeoutMillis(); millis >= 0)
                wake = std::min(wake, now + millis * kMillisecond);
            if (!finished)
                WatchFor(wake, now);
        }
        FlushOutcomes();
        if (finished)
            break;
        Wait(wake, stop);
    }
    std::lock_guard lock(stateMutex_);
    running_ = false;
    FlushOutcomes();
}

size_t Loop::Drain(std::vector<Outcome>& out) {
    std::lock_guard lock(queueMutex_);
    size_t count = queue_.size();
    out.insert(out.end(), std::make_move_iterator(queue_.begin()),
               std::make_move_iterator(queue_.end()));
    queue_.clear();
    notifyFd_.Clear();
    return count;
}

uint64_t Loop::DroppedOutcomes() const {
    std::lock_guard lock(queueMutex_);
    return dropped_;
}

} // namespace probe::detail
