#include "cli/ProbeRequests.h"

#include "cli/Metrics.h"

#include <stdexcept>
#include <utility>

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;

// How often the figures of the probes under way are looked at: a small
// part of a loopback round trip's share of a scrape.
constexpr std::chrono::milliseconds kLook{1};
// The longest a request may hold its slot, whatever its count and interval.
constexpr std::chrono::milliseconds kLongest{60000};

HttpResponse Text(unsigned status, std::string text) {
    return {status, "text/plain; charset=utf-8", std::move(text) + "\n"};
}

probe::TargetSpec SpecOf(const ProbeQuery& query) {
    probe::TargetSpec spec;
    spec.host = query.host;
    spec.count = query.count;
    spec.interval = query.interval;
    spec.timeout = query.timeout;
    spec.size = query.size;
    spec.ttl = query.ttl;
    spec.dontFragment = query.dontFragment;
    spec.family = query.family;
    return spec;
}

// Every request answered, lost or refused, or a name that did not resolve.
bool Settled(const probe::TargetSnapshot& target, uint32_t count) {
    const probe::Statistics& stats = target.stats;
    uint64_t errors = 0;
    for (uint64_t slot : stats.errors)
        errors += slot;
    if (stats.received + stats.lost + errors >= count)
        return true;
    return stats.sent == 0 && stats.state == probe::State::Unresolvable;
}

} // namespace

ProbeRequests::ProbeRequests(probe::Prober& prober, size_t maxAtOnce,
                             std::function<void(const std::string&)> refused)
    : prober_(prober)
    , maxAtOnce_(maxAtOnce)
    , refused_(std::move(refused))
    , thread_([this] { Watch(); }) {}

ProbeRequests::~ProbeRequests() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
    std::vector<probe::TargetId> ids;
    for (const Request& request : requests_)
        ids.push_back(request.id);
    prober_.RemoveTargets(ids);
}

void ProbeRequests::Start(const ProbeQuery& query, HttpServer::Reply reply) {
    std::unique_lock lock(mutex_);
    if (requests_.size() >= maxAtOnce_) {
        lock.unlock();
        if (refused_)
            refused_("refused a /probe request: " + std::to_string(maxAtOnce_) +
                     " probes are under way");
        return reply(
            Text(503, "Too many probes at once: " + std::to_string(maxAtOnce_) + " are under way"));
    }
    std::vector<probe::TargetId> ids;
    try {
        ids = prober_.AddTargets({SpecOf(query)});
    } catch (const std::invalid_argument& error) {
        lock.unlock();
        return reply(Text(400, error.what()));
    }
    auto now = Clock::now();
    // Without a scraper's deadline, the last request's time-out bounds it.
    auto longest = query.interval * (query.count - 1) + query.timeout * 2;
    requests_.push_back(
        {ids.front(), query.count, now, now + query.deadline.value_or(longest), std::move(reply)});
    lock.unlock();
    wake_.notify_one();
}

void ProbeRequests::Watch() {
    std::unique_lock lock(mutex_);
    std::vector<Request> done;
    std::vector<std::optional<probe::TargetSnapshot>> figures;
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !requests_.empty(); });
        if (stop_)
            return;
        auto now = Clock::now();
        done.clear();
        figures.clear();
        for (size_t i = 0; i < requests_.size();) {
            std::optional<probe::TargetSnapshot> target = prober_.SnapshotOf(requests_[i].id);
            if (target && !Settled(*target, requests_[i].count) && now < requests_[i].due) {
                ++i;
                continue;
            }
            figures.push_back(std::move(target));
            done.push_back(std::move(requests_[i]));
            requests_.erase(requests_.begin() + static_cast<std::ptrdiff_t>(i));
        }
        lock.unlock();
        std::vector<probe::TargetId> ids;
        for (size_t i = 0; i < done.size(); ++i) {
            ids.push_back(done[i].id);
            if (figures[i])
                done[i].reply(
                    {200, kMetricsContentType, RenderProbe(*figures[i], now - done[i].start)});
            else
                done[i].reply(Text(500, "the probe's target was gone"));
        }
        prober_.RemoveTargets(ids);
        std::this_thread::sleep_for(kLook);
        lock.lock();
    }
}

} // namespace cli
