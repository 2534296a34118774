// The probing loop: one thread, one epoll set, sockets opened as the
// requests in flight need them, a schedule of due times and a queue of
// time-outs in send order (every request waits equally long, so the queue
// is sorted by itself).

#include "probe/Prober.h"

#include "engine/Icmp6Packet.h"
#include "engine/IcmpPacket.h"
#include "engine/IcmpRecords.h"
#include "engine/SocketMessage.h"
#include "probe/Counters.h"
#include "probe/Matcher.h"
#include "probe/Resolver.h"
#include "probe/Schedule.h"
#include "probe/Sockets.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime> // before linux/errqueue.h, which needs timespec
#include <deque>
#include <functional>
#include <limits>
#include <linux/errqueue.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string_view>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace probe {

using namespace detail;

namespace {

namespace icmp = platform::icmp;

constexpr size_t kBatch = 64;
constexpr size_t kOutcomeBatch = 1024;
constexpr size_t kSendsPerTurn = 8 * kBatch;
constexpr int64_t kMillisecond = 1'000'000;
constexpr uint64_t kStopTag = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kWakeTag = kStopTag - 1;
constexpr uint64_t kResolverTag = kStopTag - 2;
// How often a full send buffer is waited for before the send fails.
constexpr int kSendRetries = 100;

int64_t Nanos(clockid_t clock) {
    timespec now;
    ::clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

int64_t SteadyNanos() {
    return Nanos(CLOCK_MONOTONIC);
}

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

int FamilyIndex(Family family) {
    return family == Family::IPv6 ? 1 : 0;
}

int NewEventFd() {
    int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0)
        throw SystemError(std::string("eventfd: ") + std::strerror(errno), errno);
    return fd;
}

void Signal(int fd) {
    uint64_t one = 1;
    // A full counter is still readable, so a failed write loses nothing.
    [[maybe_unused]] ssize_t written = ::write(fd, &one, sizeof one);
}

void Clear(int fd) {
    uint64_t count;
    [[maybe_unused]] ssize_t read = ::read(fd, &count, sizeof count);
}

// A descriptor closed with its owner, also when a constructor throws.
class Fd {
public:
    Fd() = default;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (value_ >= 0)
            ::close(value_);
    }
    Fd& operator=(int value) {
        value_ = value;
        return *this;
    }
    operator int() const { return value_; }

private:
    int value_ = -1;
};

struct Socket {
    Fd fd;
    SocketTraits traits;
    SequenceTable table;
};

// Fields ordered to leave little padding: 100,000 of these must stay small.
struct Target {
    TargetId id = 0; // 0: a free slot
    std::string host;
    Address address;
    uint32_t round = 0;
    int64_t due = 0;     // steady clock; an offset from the start until scheduled
    int64_t expires = 0; // steady clock: the name's answer is asked for again from then on
    bool literal = false;
    bool scheduled = false;
    bool lookupPending = false; // the due round waits for a lookup
    bool waiting = false;       // due, but its lookup has not come back
    bool unresolved = false;    // the last lookup failed
    Counters counters;
};

struct TimeoutEntry {
    int64_t deadline; // steady clock
    uint32_t serial;
    uint16_t socket;
    uint16_t sequence;
};

// The messages of one sendmmsg call, all on one socket.
struct SendBatch {
    size_t count = 0;
    int socket = -1;
    std::array<mmsghdr, kBatch> messages{};
    std::array<std::array<iovec, 2>, kBatch> parts{};
    std::array<std::array<uint8_t, icmp::kHeaderSize>, kBatch> headers{};
    std::array<sockaddr_in6, kBatch> destinations{};
    std::array<uint16_t, kBatch> sequences{};
};

struct ReceiveBatch {
    static constexpr size_t kControl = 128;
    size_t bufferSize = 0;
    std::vector<uint8_t> buffers;
    std::array<mmsghdr, kBatch> messages{};
    std::array<iovec, kBatch> parts{};
    std::array<sockaddr_in6, kBatch> sources{};
    alignas(cmsghdr) std::array<std::array<uint8_t, kControl>, kBatch> controls{};
};

// What a received message's ancillary data carries.
struct Ancillary {
    int64_t stamp = 0;              // the kernel's receive time (wall clock); 0 where none came
    int ttl = 0;                    // of a reply on a datagram socket, or any IPv6 one
    const cmsghdr* error = nullptr; // the extended error of an error queue entry
};

Ancillary ReadAncillary(msghdr& message, bool ipv6) {
    Ancillary ancillary;
    ancillary.stamp = platform::ArrivalNanos(message);
    platform::ReadControl(ipv6 ? platform::FindControl(message, SOL_IPV6, IPV6_HOPLIMIT)
                               : platform::FindControl(message, SOL_IP, IP_TTL),
                          ancillary.ttl);
    ancillary.error = ipv6 ? platform::FindControl(message, SOL_IPV6, IPV6_RECVERR)
                           : platform::FindControl(message, SOL_IP, IP_RECVERR);
    return ancillary;
}

Address SourceOf(const sockaddr_in6& from, bool ipv6) {
    if (ipv6)
        return Address::FromIPv6(from.sin6_addr);
    return Address::FromIPv4(reinterpret_cast<const sockaddr_in&>(from).sin_addr);
}

// The ICMP type, code and sender of an error queue entry; the kernel
// appends the sender's address to the extended error.
bool ReadExtendedError(const cmsghdr* entry, bool ipv6, QueuedErrorInfo& error) {
    sock_extended_err extended;
    sockaddr_in6 offender{};
    bool read = ipv6 ? platform::ReadExtendedError(entry, extended, offender)
                     : platform::ReadExtendedError(entry, extended,
                                                   reinterpret_cast<sockaddr_in&>(offender));
    if (!read)
        return false;
    error.origin = extended.ee_origin;
    error.type = extended.ee_type;
    error.code = extended.ee_code;
    error.info = extended.ee_info;
    if (offender.sin6_family == (ipv6 ? AF_INET6 : AF_INET))
        error.offender = SourceOf(offender, ipv6);
    return true;
}

} // namespace

struct Prober::Impl {
    explicit Impl(Options options);
    ~Impl();

    std::vector<TargetId> SetTargets(const std::vector<std::string>& hosts);
    void Run();
    size_t Drain(std::vector<Outcome>& out);
    void Snapshot(size_t first, size_t count, std::vector<TargetSnapshot>& out) const;

    // Under stateMutex.
    uint32_t NewTarget(const std::string& host, const std::optional<Address>& literal);
    void DropTarget(uint32_t index);
    void StartLookup(uint32_t index);
    void ScheduleAll(int64_t now);
    void ApplyLookups(int64_t now);
    bool LookupDue(uint32_t index, int64_t now);
    void ExpireTimeouts(int64_t now);
    void SendDue(int64_t now);
    void FinishRound(uint32_t index, int64_t due, int64_t now);
    void FailRound(uint32_t index, int64_t due, int64_t now, uint32_t status);
    int SocketFor(Family family);
    bool OpenSocket(Family family);
    bool AddSocket(const OpenedSocket& opened);
    void Enqueue(uint32_t index, int socket, uint16_t sequence);
    void Flush();
    void FailRequest(Socket& socket, uint16_t sequence, int error);
    void Receive(Socket& socket);
    bool ReceiveBatchOf(Socket& socket);
    void ReadErrorQueue(Socket& socket);
    void OnAnswer(Socket& socket, const Answer& answer, int64_t receivedNanos);
    void Settled(Socket& socket, uint16_t sequence);
    void ReceiveAll();
    bool Finished() const;
    int64_t NextWake() const;
    void Wait(int64_t wake, bool& stop);
    Target* Live(const Request& request);
    size_t Buckets() const {
        return options.histogramBounds.empty() ? 0 : options.histogramBounds.size() + 1;
    }
    std::span<uint64_t> Histogram(uint32_t index);
    void Emit(const Target& target, OutcomeKind kind, uint32_t round, uint32_t status,
              const Address& address, const Address& from, int64_t nanos);
    void FlushOutcomes();

    Options options;
    int64_t intervalNanos;
    int64_t timeoutNanos;
    int64_t slackNanos;
    Fd epollFd;
    Fd stopFd;
    Fd wakeFd;
    Fd notifyFd;

    // Sockets are only added, by the probing thread or the constructor.
    std::vector<std::unique_ptr<Socket>> sockets;
    std::vector<uint16_t> familySockets[2];
    int familyError[2] = {0, 0};
    bool familyRaw[2] = {false, false};
    bool mayOpenMore[2] = {true, true};

    // listMutex guards the order and the hosts' text (with stateMutex held
    // as well to change them); stateMutex everything the loop touches.
    mutable std::mutex listMutex;
    mutable std::mutex stateMutex;
    std::vector<Target> pool;
    std::vector<uint32_t> freeSlots;
    std::vector<uint32_t> order;
    std::vector<uint64_t> histograms; // Buckets() per pool slot
    Schedule schedule;
    std::deque<TimeoutEntry> timeouts;
    TargetId nextId = 1;
    bool running = false;
    bool starved = false;    // a send waits for a free sequence number
    uint32_t unfinished = 0; // targets with rounds left (count > 0)
    uint32_t inFlight = 0;
    std::vector<Outcome> pending;
    std::vector<uint8_t> payload;
    SendBatch batch;
    ReceiveBatch received;
    std::vector<Resolver::Result> lookups;
    std::unique_ptr<Resolver> resolver;

    mutable std::mutex queueMutex;
    std::vector<Outcome> queue;
    uint64_t dropped = 0;
};

Prober::Impl::Impl(Options options)
    : options(std::move(options))
    , intervalNanos(this->options.interval.count() * kMillisecond)
    , timeoutNanos(this->options.timeout.count() * kMillisecond)
    , slackNanos(std::min<int64_t>(kMillisecond, intervalNanos / 200))
    , schedule(this->options.rate)
    , payload(this->options.size) {
    // Owned from here on, closed whatever the checks below throw.
    std::vector<int> presets = std::exchange(this->options.presetSockets, {});
    std::deque<Fd> presetGuards(presets.size());
    for (size_t i = 0; i < presets.size(); ++i)
        presetGuards[i] = presets[i];
    if (this->options.interval.count() <= 0 || this->options.timeout.count() <= 0)
        throw std::invalid_argument("the interval and the time-out must be at least 1 ms");
    if (this->options.ttl == 0)
        throw std::invalid_argument("the TTL must be at least 1");
    const std::vector<int64_t>& bounds = this->options.histogramBounds;
    if (std::adjacent_find(bounds.begin(), bounds.end(), std::greater_equal<>()) != bounds.end())
        throw std::invalid_argument("the histogram's bounds must ascend");
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i);
    stopFd = NewEventFd();
    wakeFd = NewEventFd();
    notifyFd = NewEventFd();
    epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    if (epollFd < 0)
        throw SystemError(std::string("epoll: ") + std::strerror(errno), errno);
    resolver = std::make_unique<Resolver>(this->options.family);
    for (auto [fd, tag] : {std::pair{int{stopFd}, kStopTag}, std::pair{int{wakeFd}, kWakeTag},
                           std::pair{resolver->PollFd(), kResolverTag}}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = tag;
        ::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event);
    }
    // Every message fits whole: a reply of the largest payload with an IP
    // header, and an ICMPv6 error (at most 1,280 bytes).
    received.bufferSize = std::max<size_t>(this->options.size + 8 + 60, 1280);
    received.buffers.resize(received.bufferSize * kBatch);

    bool any = false;
    for (size_t i = 0; i < presets.size(); ++i) {
        presetGuards[i] = -1; // adopted: closed by its socket or by the adoption
        OpenedSocket opened = AdoptIcmpSocket(presets[i], this->options);
        if (opened.fd >= 0)
            any |= AddSocket(opened);
    }
    for (Family family : {Family::IPv4, Family::IPv6}) {
        if (this->options.family != Family::Any && this->options.family != family)
            continue;
        if (!familySockets[FamilyIndex(family)].empty())
            continue;
        any |= OpenSocket(family);
    }
    if (!any) {
        int error = familyError[FamilyIndex(this->options.family)];
        // Raise the IPv4 reason when both fail: it is the one a user fixes.
        throw SystemError(std::string("Unable to open an ICMP socket: ") + std::strerror(error),
                          error);
    }
}

Prober::Impl::~Impl() = default;

bool Prober::Impl::OpenSocket(Family family) {
    int index = FamilyIndex(family);
    if (!mayOpenMore[index] || sockets.size() >= std::numeric_limits<uint16_t>::max())
        return false;
    OpenedSocket opened = OpenIcmpSocket(family, options);
    if (opened.fd < 0) {
        // Privilege may be gone since the first: sends then wait for free
        // sequence numbers.
        familyError[index] = opened.error;
        mayOpenMore[index] = false;
        return false;
    }
    return AddSocket(opened);
}

bool Prober::Impl::AddSocket(const OpenedSocket& opened) {
    int index = FamilyIndex(opened.family);
    auto socket = std::make_unique<Socket>();
    socket->fd = opened.fd;
    socket->traits = {opened.family, opened.raw, opened.identifier};
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = sockets.size();
    if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, opened.fd, &event) != 0) {
        familyError[index] = errno; // the socket closes with its owner
        mayOpenMore[index] = false;
        return false;
    }
    familyRaw[index] = opened.raw;
    familySockets[index].push_back(static_cast<uint16_t>(sockets.size()));
    sockets.push_back(std::move(socket));
    return true;
}

// The first socket of the family with a free sequence number, opening
// another where all are taken; -1 where none can be had.
int Prober::Impl::SocketFor(Family family) {
    int index = FamilyIndex(family);
    for (uint16_t i : familySockets[index])
        if (sockets[i]->table.InFlight() < sockets[i]->table.Size())
            return i;
    if (!OpenSocket(family))
        return -1;
    return static_cast<int>(sockets.size() - 1);
}

uint32_t Prober::Impl::NewTarget(const std::string& host, const std::optional<Address>& literal) {
    uint32_t index;
    if (!freeSlots.empty()) {
        index = freeSlots.back();
        freeSlots.pop_back();
        pool[index] = Target{};
    } else {
        index = static_cast<uint32_t>(pool.size());
        pool.emplace_back();
        histograms.resize(pool.size() * Buckets());
    }
    std::fill_n(histograms.begin() + static_cast<ptrdiff_t>(index * Buckets()), Buckets(), 0);
    Target& target = pool[index];
    target.id = nextId++;
    target.host = host;
    if (options.count != 0)
        ++unfinished;
    if (literal) {
        target.literal = true;
        target.address = *literal;
        target.unresolved = literal->family == Family::Any;
    } else {
        StartLookup(index);
    }
    return index;
}

void Prober::Impl::DropTarget(uint32_t index) {
    if (options.count != 0 && pool[index].round < options.count)
        --unfinished;
    pool[index] = Target{};
    freeSlots.push_back(index);
}

void Prober::Impl::StartLookup(uint32_t index) {
    Target& target = pool[index];
    target.lookupPending = true;
    resolver->Submit({index, target.id, target.host});
}

std::vector<TargetId> Prober::Impl::SetTargets(const std::vector<std::string>& hosts) {
    // The order and the hosts' text change only with listMutex held, so
    // the matching and the parsing need not hold up the loop.
    std::lock_guard list(listMutex);
    // Hosts that stay are matched by their text, in order of appearance:
    // each text heads a chain of its targets through `next`.
    constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
    std::unordered_map<std::string_view, uint32_t> first;
    first.reserve(order.size());
    std::vector<uint32_t> next(pool.size(), kNone);
    for (auto index = order.rbegin(); index != order.rend(); ++index) {
        auto [entry, added] = first.try_emplace(pool[*index].host, *index);
        if (!added) {
            next[*index] = entry->second;
            entry->second = *index;
        }
    }
    std::vector<uint32_t> kept(hosts.size(), kNone);
    std::vector<bool> stays(pool.size(), false);
    for (size_t i = 0; i < hosts.size(); ++i) {
        auto found = first.find(hosts[i]);
        if (found == first.end() || found->second == kNone)
            continue;
        kept[i] = found->second;
        stays[kept[i]] = true;
        found->second = next[kept[i]];
    }
    first.clear(); // its keys view the hosts' text
    std::vector<std::optional<Address>> literals(hosts.size());
    for (size_t i = 0; i < hosts.size(); ++i)
        if (kept[i] == kNone)
            literals[i] = ParseLiteral(hosts[i], options.family);

    std::lock_guard state(stateMutex);
    for (uint32_t index : order)
        if (!stays[index])
            DropTarget(index);

    size_t fresh = static_cast<size_t>(std::count(kept.begin(), kept.end(), kNone));
    // A single round is a sweep: the rate cap alone paces it.
    int64_t spread = options.count == 1 ? 0 : intervalNanos;
    std::vector<TargetId> ids;
    ids.reserve(hosts.size());
    order.clear();
    order.reserve(hosts.size());
    if (fresh > freeSlots.size())
        pool.reserve(pool.size() + fresh - freeSlots.size());
    size_t made = 0;
    for (size_t i = 0; i < hosts.size(); ++i) {
        uint32_t index = kept[i] != kNone ? kept[i] : NewTarget(hosts[i], literals[i]);
        if (kept[i] == kNone)
            pool[index].due = SpreadDue(0, made++, fresh, spread);
        order.push_back(index);
        ids.push_back(pool[index].id);
    }
    if (running) {
        ScheduleAll(SteadyNanos());
        Signal(wakeFd);
    }
    return ids;
}

// Rebuilds the schedule from the targets, so that no dropped target stays
// in it; new targets' offsets become due times from now.
void Prober::Impl::ScheduleAll(int64_t now) {
    schedule.Clear();
    schedule.Reserve(order.size());
    for (uint32_t index : order) {
        Target& target = pool[index];
        if (!target.scheduled) {
            target.due += now;
            target.scheduled = true;
        }
        bool roundsLeft = options.count == 0 || target.round < options.count;
        if (roundsLeft && !target.waiting)
            schedule.Push(target.due, index);
    }
}

void Prober::Impl::ApplyLookups(int64_t now) {
    lookups.clear();
    resolver->Collect(lookups);
    for (const Resolver::Result& result : lookups) {
        Target& target = pool[result.target];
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
            schedule.Push(std::max(target.due, now), result.target);
        }
    }
}

// Asks again for a name whose answer has expired, as its round comes due,
// so that the round goes to the present answer; true where the round waits
// for it. The file's answers come at once.
bool Prober::Impl::LookupDue(uint32_t index, int64_t now) {
    Target& target = pool[index];
    if (target.literal || target.lookupPending || target.expires > now)
        return false;
    StartLookup(index);
    ApplyLookups(now);
    return target.lookupPending;
}

Target* Prober::Impl::Live(const Request& request) {
    if (request.target >= pool.size() || pool[request.target].id != request.id)
        return nullptr;
    return &pool[request.target];
}

std::span<uint64_t> Prober::Impl::Histogram(uint32_t index) {
    return {histograms.data() + index * Buckets(), Buckets()};
}

void Prober::Impl::Emit(const Target& target, OutcomeKind kind, uint32_t round, uint32_t status,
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
    if (pending.size() == kOutcomeBatch)
        FlushOutcomes();
    pending.push_back(outcome);
}

void Prober::Impl::Settled(Socket& socket, uint16_t sequence) {
    socket.table.Release(sequence);
    --inFlight;
    starved = false;
}

void Prober::Impl::ExpireTimeouts(int64_t now) {
    while (!timeouts.empty() && timeouts.front().deadline <= now) {
        TimeoutEntry entry = timeouts.front();
        timeouts.pop_front();
        Socket& socket = *sockets[entry.socket];
        Request& request = socket.table[entry.sequence];
        if (request.serial != entry.serial || request.state != RequestState::InFlight)
            continue;
        request.state = RequestState::TimedOut;
        Settled(socket, entry.sequence);
        Target* target = Live(request);
        if (target == nullptr)
            continue;
        int64_t wall = platform::WallClockNanos();
        RecordLoss(target->counters, 0, options.downAfter, wall);
        Address address;
        address.family = socket.traits.family;
        address.bytes = request.address;
        Emit(*target, OutcomeKind::Timeout, request.round, IP_REQ_TIMED_OUT, address, {}, wall);
    }
}

void Prober::Impl::FinishRound(uint32_t index, int64_t due, int64_t now) {
    Target& target = pool[index];
    ++target.round;
    if (options.count != 0 && target.round >= options.count) {
        --unfinished;
        return;
    }
    target.due = NextDue(due, intervalNanos, now);
    schedule.Push(target.due, index);
}

// A round that fails before anything is sent.
void Prober::Impl::FailRound(uint32_t index, int64_t due, int64_t now, uint32_t status) {
    Target& target = pool[index];
    int64_t wall = platform::WallClockNanos();
    ++target.counters.sent;
    RecordLoss(target.counters, status, options.downAfter, wall);
    Emit(target, OutcomeKind::Error, target.round, status, target.address, {}, wall);
    FinishRound(index, due, now);
}

void Prober::Impl::SendDue(int64_t now) {
    if (starved)
        return;
    uint32_t index;
    int64_t due;
    bool sentAny = false;
    // A sweep goes in turns, letting Snapshot() and SetTargets() in between.
    for (size_t turn = 0;
         turn < kSendsPerTurn && schedule.Take(SteadyNanos(), now + slackNanos, index, due);
         ++turn) {
        Target& target = pool[index];
        if (LookupDue(index, now) || target.lookupPending) {
            target.waiting = true;
            continue;
        }
        if (target.unresolved || target.address.family == Family::Any) {
            int64_t wall = platform::WallClockNanos();
            RecordUnresolved(target.counters, wall);
            Emit(target, OutcomeKind::Unresolved, target.round, IP_BAD_DESTINATION, {}, {}, wall);
            FinishRound(index, due, now);
            continue;
        }
        if (NobodyAnswers(target.address)) {
            FailRound(index, due, now, IP_BAD_DESTINATION);
            continue;
        }
        Family family = target.address.family;
        int socketIndex = SocketFor(family);
        if (socketIndex < 0 && familySockets[FamilyIndex(family)].empty()) {
            // No socket of this family at all: every round fails at once.
            FailRound(index, due, now, icmp::StatusForSendError(familyError[FamilyIndex(family)]));
            continue;
        }
        if (socketIndex < 0) {
            // Every sequence number is in flight: wait for one to settle.
            schedule.Push(due, index);
            starved = true;
            break;
        }
        Socket& socket = *sockets[static_cast<size_t>(socketIndex)];
        uint16_t sequence;
        socket.table.Allocate(sequence);
        Request& request = socket.table[sequence];
        request.id = target.id;
        request.address = target.address.bytes;
        request.target = index;
        request.round = target.round;
        request.state = RequestState::InFlight;
        ++inFlight;
        ++target.counters.sent;
        Enqueue(index, socketIndex, sequence);
        FinishRound(index, due, now);
        sentAny = true;
    }
    Flush();
    // Replies from this host's kernel, or across a veth link, are queued
    // by the time the send returns: taking them now saves a wake-up.
    if (sentAny)
        ReceiveAll();
}

void Prober::Impl::Enqueue(uint32_t index, int socketIndex, uint16_t sequence) {
    if (batch.count != 0 && batch.socket != socketIndex)
        Flush();
    if (batch.count == kBatch) {
        Flush();
        // A sweep: take in the replies between batches.
        ReceiveAll();
    }
    const Socket& socket = *sockets[static_cast<size_t>(socketIndex)];
    batch.socket = socketIndex;
    size_t slot = batch.count++;
    const Target& target = pool[index];
    auto& header = batch.headers[slot];
    if (socket.traits.family == Family::IPv6)
        icmp::BuildEcho6RequestHeader(header, socket.traits.identifier, sequence);
    else
        icmp::BuildEchoRequestHeader(header, socket.traits.identifier, sequence, payload);
    sockaddr_in6& destination = batch.destinations[slot];
    destination = {};
    socklen_t length = sizeof(sockaddr_in6);
    if (socket.traits.family == Family::IPv6) {
        destination.sin6_family = AF_INET6;
        destination.sin6_addr = target.address.bytes;
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&destination);
        v4->sin_family = AF_INET;
        std::memcpy(&v4->sin_addr, &target.address.bytes, sizeof v4->sin_addr);
        length = sizeof(sockaddr_in);
    }
    batch.parts[slot] = {iovec{header.data(), header.size()},
                         iovec{payload.data(), payload.size()}};
    msghdr& message = batch.messages[slot].msg_hdr;
    message = {};
    message.msg_name = &destination;
    message.msg_namelen = length;
    message.msg_iov = batch.parts[slot].data();
    message.msg_iovlen = payload.empty() ? 1 : 2;
    batch.sequences[slot] = sequence;
}

void Prober::Impl::Flush() {
    if (batch.count == 0)
        return;
    Socket& socket = *sockets[static_cast<size_t>(batch.socket)];
    size_t done = 0;
    bool retried = false;
    int waits = 0;
    while (done < batch.count) {
        if (socket.table[batch.sequences[done]].state != RequestState::InFlight) {
            // Settled meanwhile by the error its failed send left queued.
            ++done;
            continue;
        }
        size_t count = batch.count - done;
        int64_t steady = SteadyNanos();
        int64_t before = platform::WallClockNanos();
        int sent =
            ::sendmmsg(socket.fd, batch.messages.data() + done, static_cast<unsigned>(count), 0);
        int error = errno;
        int64_t after = platform::WallClockNanos();
        for (int i = 0; i < sent; ++i) {
            // One clock reading per call: the later messages of a batch
            // left that much later.
            uint16_t sequence = batch.sequences[done + static_cast<size_t>(i)];
            Request& request = socket.table[sequence];
            request.sentNanos = before + (after - before) * i / static_cast<int64_t>(count);
            timeouts.push_back({steady + timeoutNanos, request.serial,
                                static_cast<uint16_t>(batch.socket), sequence});
        }
        if (sent > 0) {
            done += static_cast<size_t>(sent);
            retried = false;
            continue;
        }
        if (error == EINTR)
            continue;
        if ((error == EAGAIN || error == EWOULDBLOCK) && waits++ < kSendRetries) {
            // The send buffer is full: let the replies in, then wait a little.
            ReceiveAll();
            pollfd writable{socket.fd, POLLOUT, 0};
            ::poll(&writable, 1, 1);
            continue;
        }
        if (!retried && !socket.traits.raw) {
            // A datagram socket fails the next send with an error that an
            // ICMP message left; reading the error queue consumes it.
            retried = true;
            ReadErrorQueue(socket);
            continue;
        }
        FailRequest(socket, batch.sequences[done++], error);
        retried = false;
    }
    batch.count = 0;
}

void Prober::Impl::FailRequest(Socket& socket, uint16_t sequence, int error) {
    Request& request = socket.table[sequence];
    request.state = RequestState::Failed;
    Settled(socket, sequence);
    Target* target = Live(request);
    if (target == nullptr)
        return;
    int64_t wall = platform::WallClockNanos();
    Address address;
    address.family = socket.traits.family;
    address.bytes = request.address;
    uint32_t status = StatusForSendFailure(error, address);
    RecordLoss(target->counters, status, options.downAfter, wall);
    Emit(*target, OutcomeKind::Error, request.round, status, address, {}, wall);
    if (status == IP_PACKET_TOO_BIG)
        pending.back().mtu = PathMtu(address);
}

void Prober::Impl::OnAnswer(Socket& socket, const Answer& answer, int64_t receivedNanos) {
    Request& request = socket.table[answer.sequence];
    bool wasInFlight = request.state == RequestState::InFlight;
    int64_t rttNanos = std::max<int64_t>(receivedNanos - request.sentNanos, 0);
    if (answer.kind == AnswerKind::Reply && wasInFlight && rttNanos > timeoutNanos) {
        // Arrived after its time-out, though the loop had not seen that yet.
        request.state = RequestState::TimedOut;
        Settled(socket, answer.sequence);
        wasInFlight = false;
        if (Target* target = Live(request)) {
            RecordLoss(target->counters, 0, options.downAfter, receivedNanos);
            Address address;
            address.family = socket.traits.family;
            address.bytes = request.address;
            Emit(*target, OutcomeKind::Timeout, request.round, IP_REQ_TIMED_OUT, address, {},
                 receivedNanos);
        }
    }
    OutcomeKind kind;
    if (!Settle(request, answer.kind, kind))
        return;
    if (wasInFlight)
        Settled(socket, answer.sequence);
    Target* target = Live(request);
    if (target == nullptr)
        return;
    int64_t rttMicros = rttNanos / 1000;
    switch (kind) {
    case OutcomeKind::Reply:
        RecordReply(target->counters, rttMicros, receivedNanos, answer.ttl);
        if (Buckets() != 0)
            CountInHistogram(Histogram(request.target), options.histogramBounds, rttMicros);
        break;
    case OutcomeKind::Error:
        RecordLoss(target->counters, answer.status, options.downAfter, receivedNanos);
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
    Address address;
    address.family = socket.traits.family;
    address.bytes = request.address;
    Emit(*target, kind, request.round, answer.status, address, answer.from, receivedNanos);
    Outcome& outcome = pending.back();
    outcome.bytes = answer.bytes;
    outcome.icmpType = answer.icmpType;
    outcome.icmpCode = answer.icmpCode;
    outcome.mtu = answer.mtu;
    // An error's TTL would be its own packet's, not the reply's: none.
    if (kind != OutcomeKind::Error) {
        outcome.ttl = answer.ttl;
        outcome.rttMicros = rttMicros;
    }
}

// Reads up to one batch; true when the queue may hold more.
bool Prober::Impl::ReceiveBatchOf(Socket& socket) {
    for (size_t i = 0; i < kBatch; ++i) {
        received.parts[i] = {received.buffers.data() + i * received.bufferSize,
                             received.bufferSize};
        received.messages[i].msg_hdr =
            platform::MessageHeader(received.sources[i], received.parts[i], received.controls[i]);
    }
    int count = ::recvmmsg(socket.fd, received.messages.data(), kBatch, MSG_DONTWAIT, nullptr);
    if (count <= 0)
        return false;
    bool ipv6 = socket.traits.family == Family::IPv6;
    for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
        msghdr& message = received.messages[i].msg_hdr;
        if (message.msg_flags & MSG_TRUNC)
            continue;
        Ancillary ancillary = ReadAncillary(message, ipv6);
        std::span<const uint8_t> bytes{static_cast<const uint8_t*>(message.msg_iov->iov_base),
                                       received.messages[i].msg_len};
        Answer answer =
            MatchMessage(socket.table, socket.traits, bytes, SourceOf(received.sources[i], ipv6),
                         static_cast<uint8_t>(ancillary.ttl));
        if (answer.kind != AnswerKind::None)
            OnAnswer(socket, answer,
                     ancillary.stamp != 0 ? ancillary.stamp : platform::WallClockNanos());
    }
    return static_cast<size_t>(count) == kBatch;
}

void Prober::Impl::Receive(Socket& socket) {
    // A bounded number of batches, so that a flood cannot hold up sends.
    for (int i = 0; i < 64 && ReceiveBatchOf(socket); ++i) {
    }
}

void Prober::Impl::ReceiveAll() {
    for (auto& socket : sockets)
        Receive(*socket);
}

void Prober::Impl::ReadErrorQueue(Socket& socket) {
    bool ipv6 = socket.traits.family == Family::IPv6;
    bool any = false;
    for (;;) {
        sockaddr_in6 original{};
        uint8_t quoted[64];
        alignas(cmsghdr) uint8_t control[512];
        iovec data{quoted, sizeof quoted};
        msghdr message = platform::MessageHeader(original, data, control);
        ssize_t length = ::recvmsg(socket.fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (length < 0)
            break;
        any = true;
        Ancillary ancillary = ReadAncillary(message, ipv6);
        QueuedErrorInfo error;
        if (!ReadExtendedError(ancillary.error, ipv6, error))
            continue;
        error.originalDestination = SourceOf(original, ipv6);
        size_t quotedSize = std::min(static_cast<size_t>(length), sizeof quoted);
        Answer answer = MatchQueuedError(socket.table, socket.traits, error, {quoted, quotedSize});
        if (answer.kind != AnswerKind::None)
            OnAnswer(socket, answer,
                     ancillary.stamp != 0 ? ancillary.stamp : platform::WallClockNanos());
    }
    if (!any) {
        // A bare socket error: consume it so that it fails no send.
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &error, &size);
    }
}

bool Prober::Impl::Finished() const {
    return options.count != 0 && unfinished == 0 && inFlight == 0;
}

int64_t Prober::Impl::NextWake() const {
    int64_t wake = std::numeric_limits<int64_t>::max();
    if (!starved)
        wake = schedule.NextWake();
    if (!timeouts.empty())
        wake = std::min(wake, timeouts.front().deadline);
    return wake;
}

void Prober::Impl::Wait(int64_t wake, bool& stop) {
    std::array<epoll_event, 64> events;
    timespec timeout{};
    timespec* wait = nullptr;
    if (wake != std::numeric_limits<int64_t>::max()) {
        int64_t remaining = std::max<int64_t>(wake - SteadyNanos(), 0);
        timeout.tv_sec = remaining / 1'000'000'000;
        timeout.tv_nsec = remaining % 1'000'000'000;
        wait = &timeout;
    }
    int count =
        ::epoll_pwait2(epollFd, events.data(), static_cast<int>(events.size()), wait, nullptr);
    for (int i = 0; i < count; ++i) {
        uint64_t tag = events[static_cast<size_t>(i)].data.u64;
        if (tag == kStopTag) {
            Clear(stopFd);
            stop = true;
        } else if (tag == kWakeTag) {
            Clear(wakeFd);
        } else if (tag == kResolverTag) {
            std::lock_guard lock(stateMutex);
            resolver->Process();
        } else {
            std::lock_guard lock(stateMutex);
            Socket& socket = *sockets[tag];
            if (events[static_cast<size_t>(i)].events & EPOLLIN)
                Receive(socket);
            if (events[static_cast<size_t>(i)].events & EPOLLERR)
                ReadErrorQueue(socket);
        }
    }
}

void Prober::Impl::FlushOutcomes() {
    if (pending.empty())
        return;
    std::lock_guard lock(queueMutex);
    bool wasEmpty = queue.empty();
    size_t room = options.maxQueuedOutcomes - std::min(options.maxQueuedOutcomes, queue.size());
    size_t taken = std::min(room, pending.size());
    queue.insert(queue.end(), pending.begin(), pending.begin() + static_cast<ptrdiff_t>(taken));
    dropped += pending.size() - taken;
    pending.clear();
    if (wasEmpty && !queue.empty())
        Signal(notifyFd);
}

void Prober::Impl::Run() {
    uint64_t stopped;
    if (::read(stopFd, &stopped, sizeof stopped) == sizeof stopped)
        return; // stopped before it ran
    {
        std::lock_guard lock(stateMutex);
        running = true;
        ScheduleAll(SteadyNanos());
    }
    bool stop = false;
    while (!stop) {
        int64_t wake;
        bool finished;
        {
            std::lock_guard lock(stateMutex);
            int64_t now = SteadyNanos();
            if (resolver->TimeoutMillis() == 0)
                resolver->Process(); // its time-outs are due
            ApplyLookups(now);
            ExpireTimeouts(now);
            SendDue(now);
            finished = Finished();
            wake = NextWake();
            if (int millis = resolver->TimeoutMillis(); millis >= 0)
                wake = std::min(wake, now + millis * kMillisecond);
        }
        FlushOutcomes();
        if (finished)
            break;
        Wait(wake, stop);
    }
    std::lock_guard lock(stateMutex);
    running = false;
    FlushOutcomes();
}

size_t Prober::Impl::Drain(std::vector<Outcome>& out) {
    std::lock_guard lock(queueMutex);
    size_t count = queue.size();
    out.insert(out.end(), std::make_move_iterator(queue.begin()),
               std::make_move_iterator(queue.end()));
    queue.clear();
    Clear(notifyFd);
    return count;
}

void Prober::Impl::Snapshot(size_t first, size_t count, std::vector<TargetSnapshot>& out) const {
    struct Figures {
        TargetId id;
        Address address;
        bool resolvable;
        Counters counters;
    };
    std::lock_guard list(listMutex);
    first = std::min(first, order.size());
    size_t end = first + std::min(count, order.size() - first);
    std::vector<Figures> figures;
    std::vector<uint64_t> buckets;
    figures.reserve(end - first);
    {
        // Only plain copies while the loop waits.
        std::lock_guard state(stateMutex);
        for (size_t i = first; i < end; ++i) {
            const Target& target = pool[order[i]];
            figures.push_back({target.id, target.address, !target.unresolved, target.counters});
        }
        buckets.reserve((end - first) * Buckets());
        for (size_t i = first; i < end; ++i) {
            auto start = histograms.begin() + static_cast<ptrdiff_t>(order[i] * Buckets());
            buckets.insert(buckets.end(), start, start + static_cast<ptrdiff_t>(Buckets()));
        }
    }
    out.resize(end - first);
    for (size_t i = 0; i < out.size(); ++i) {
        TargetSnapshot& snapshot = out[i];
        snapshot.id = figures[i].id;
        snapshot.host = pool[order[first + i]].host;
        snapshot.address = figures[i].address;
        snapshot.resolvable = figures[i].resolvable;
        snapshot.stats = Expand(figures[i].counters);
        // The mean is kept exactly enough that it gives the sum back.
        snapshot.rttSumMicros = std::llround(figures[i].counters.rttMean *
                                             static_cast<double>(figures[i].counters.received));
        auto start = buckets.begin() + static_cast<ptrdiff_t>(i * Buckets());
        snapshot.histogram.assign(start, start + static_cast<ptrdiff_t>(Buckets()));
    }
}

Prober::Prober(Options options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

Prober::~Prober() = default;

std::vector<TargetId> Prober::SetTargets(const std::vector<std::string>& hosts) {
    return impl_->SetTargets(hosts);
}

void Prober::Run() {
    impl_->Run();
}

void Prober::Stop() {
    Signal(impl_->stopFd);
}

size_t Prober::Drain(std::vector<Outcome>& out) {
    return impl_->Drain(out);
}

int Prober::NotifyFd() const {
    return impl_->notifyFd;
}

uint64_t Prober::DroppedOutcomes() const {
    std::lock_guard lock(impl_->queueMutex);
    return impl_->dropped;
}

std::vector<TargetSnapshot> Prober::Snapshot() const {
    std::vector<TargetSnapshot> snapshots;
    impl_->Snapshot(0, std::numeric_limits<size_t>::max(), snapshots);
    return snapshots;
}

void Prober::Snapshot(size_t first, size_t count, std::vector<TargetSnapshot>& out) const {
    impl_->Snapshot(first, count, out);
}

const Options& Prober::options() const {
    return impl_->options;
}

std::string Prober::SocketKind(Family family) const {
    std::lock_guard lock(impl_->stateMutex);
    int index = FamilyIndex(family);
    if (family == Family::Any || impl_->familySockets[index].empty())
        return "none";
    return impl_->familyRaw[index] ? "raw" : "datagram";
}

} // namespace probe
