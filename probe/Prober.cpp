// The public face of the probing core: options checked, the ICMP transport
// opened, everything else handed to the loop.

#include "probe/Prober.h"

#include "probe/IcmpTransport.h"
#include "probe/Loop.h"

#include <algorithm>
#include <ctime>
#include <functional>
#include <limits>
#include <stdexcept>
#include <unistd.h>
#include <utility>

namespace probe {
namespace {

// Both clocks come as nanoseconds in one signed 64-bit number, so that times can be subtracted
// without care for the sign.
int64_t Nanos(clockid_t clock) {
    timespec now;
    ::clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

class SystemClock final : public Clock {
public:
    // The monotonic clock does not jump when the system's time is set, so waits are measured on
    // it; the wall clock may go back.
    int64_t SteadyNanos() override { return Nanos(CLOCK_MONOTONIC); }
    int64_t WallNanos() override { return Nanos(CLOCK_REALTIME); }
    // The largest value stands for no wake time and gives -1. It is tested first, as a subtraction
    // would turn it into a very long wait. A time already past gives 0, never a negative number
    // that could be read as no wake time.
    int64_t WaitNanos(int64_t wake) override {
        if (wake == std::numeric_limits<int64_t>::max())
            return -1;
        return std::max<int64_t>(wake - SteadyNanos(), 0);
    }
};

// Throws before any transport or loop is built on these options.
void Check(const Options& options) {
    if (options.interval.count() <= 0 || options.timeout.count() <= 0)
        throw std::invalid_argument("the interval and the time-out must be at least 1 ms");
    if (options.ttl == 0)
        throw std::invalid_argument("the TTL must be at least 1");
    const std::vector<int64_t>& bounds = options.histogramBounds;
    // Finds the first neighbours where the left is not less than the right: 10, 20, 20 is refused
    // for its equal pair. An empty list or a single bound passes.
    if (std::adjacent_find(bounds.begin(), bounds.end(), std::greater_equal<>()) != bounds.end())
        throw std::invalid_argument("the histogram's bounds must ascend");
}

// Takes the options by reference, so that the list of presets it empties on a failed check is the
// caller's own and no closed descriptor stays in it.
std::unique_ptr<Transport> OpenIcmp(Options& options) {
    try {
        Check(options);
    } catch (...) {
        // Given to the prober, so closed by it whatever happens.
        for (int fd : options.presetSockets)
            ::close(fd);
        options.presetSockets.clear();
        throw;
    }
    return std::make_unique<detail::IcmpTransport>(options);
}

} // namespace

// Built at the first call and shared by all who ask, so the reference outlives any prober made
// with it as the default clock.
Clock& Clock::System() {
    static SystemClock clock;
    return clock;
}

Prober::Prober(Options options) {
    // Must come before the loop is made: the options are moved into the loop, and the transport
    // has to read them while they are whole.
    std::unique_ptr<Transport> transport = OpenIcmp(options); // takes the presets
    loop_ =
        std::make_unique<detail::Loop>(std::move(options), std::move(transport), Clock::System());
}

Prober::Prober(Options options, std::unique_ptr<Transport> transport, Clock& clock) {
    // Given to the prober, and of no use to this transport.
    for (int fd : std::exchange(options.presetSockets, {}))
        ::close(fd);
    Check(options);
    loop_ = std::make_unique<detail::Loop>(std::move(options), std::move(transport), clock);
}

// Defined here, where Loop is a complete type: the header only declares it, and a unique_ptr
// cannot delete an incomplete type.
Prober::~Prober() = default;

std::vector<TargetId> Prober::SetTargets(const std::vector<std::string>& hosts) {
    return loop_->SetTargets(hosts);
}

std::vector<TargetId> Prober::AddTargets(const std::vector<TargetSpec>& targets) {
    return loop_->AddTargets(targets);
}

void Prober::RemoveTargets(const std::vector<TargetId>& ids) {
    loop_->RemoveTargets(ids);
}

void Prober::Run() {
    loop_->Run();
}

void Prober::Stop() {
    loop_->Stop();
}

size_t Prober::Drain(std::vector<Outcome>& out) {
    return loop_->Drain(out);
}

int Prober::NotifyFd() const {
    return loop_->NotifyFd();
}

uint64_t Prober::DroppedOutcomes() const {
    return loop_->DroppedOutcomes();
}

std::vector<TargetSnapshot> Prober::Snapshot() const {
    std::vector<TargetSnapshot> snapshots;
    // From position 0 with no limit on the count: the whole list in one piece.
    loop_->Snapshot(0, std::numeric_limits<size_t>::max(), snapshots);
    return snapshots;
}

void Prober::Snapshot(size_t first, size_t count, std::vector<TargetSnapshot>& out) const {
    loop_->Snapshot(first, count, out);
}

std::optional<TargetSnapshot> Prober::SnapshotOf(TargetId id) const {
    return loop_->SnapshotOf(id);
}

const Options& Prober::options() const {
    return loop_->options();
}

std::string Prober::SocketKind(Family family) const {
    return loop_->SocketKind(family);
}

} // namespace probe
