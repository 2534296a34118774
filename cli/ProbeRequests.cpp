/*
 * Answers probe requests, each on a thread that builds its own prober, runs it until its count,
 * its deadline or stopping_ ends it, and renders the final snapshot. Start admits requests under
 * mutex_, which guards requests_ and the done flags, and has Reap clear out finished threads
 * first.
 */
#include "cli/ProbeRequests.h"

#include "cli/ProbingThread.h"

#include <poll.h>
#include <utility>

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;

HttpResponse Text(unsigned status, std::string text) {
    return {status, "text/plain; charset=utf-8", std::move(text) + "\n"};
}

probe::Options OptionsOf(probe::Options options, const ProbeQuery& query) {
    options.count = query.count;
    options.interval = query.interval;
    options.timeout = query.timeout;
    options.size = query.size;
    options.ttl = query.ttl;
    options.dontFragment = query.dontFragment;
    options.family = query.family;
    // The page shows no histogram, and Probe reads the final snapshot without draining outcomes.
    options.histogramBounds.clear();
    options.presetSockets.clear();
    options.maxQueuedOutcomes = 0;
    return options;
}

} // namespace

ProbeRequests::ProbeRequests(probe::Options base, size_t maxAtOnce)
    : base_(std::move(base))
    , maxAtOnce_(maxAtOnce) {}

ProbeRequests::~ProbeRequests() {
    stopping_.Signal();
    std::lock_guard lock(mutex_);
    for (Request& request : requests_)
        request.thread.join();
}

// The caller holds mutex_. A thread sets done as its last step, so the join here is brief.
void ProbeRequests::Reap() {
    for (auto it = requests_.begin(); it != requests_.end();) {
        if (!it->done) {
            ++it;
            continue;
        }
        it->thread.join();
        it = requests_.erase(it);
    }
}

void ProbeRequests::Start(ProbeQuery query, HttpServer::Reply reply) {
    std::lock_guard lock(mutex_);
    // Comes before the limit is checked, so that finished probes do not count against it.
    Reap();
    if (requests_.size() >= maxAtOnce_)
        return reply(
            Text(503, "Too many probes at once: " + std::to_string(maxAtOnce_) + " are under way"));
    // A list keeps this reference valid while other requests come and go. The new thread cannot
    // set done before request.thread is assigned, since Start still holds mutex_.
    Request& request = requests_.emplace_back();
    request.thread =
        std::thread([this, &request, query = std::move(query), reply = std::move(reply)] {
            Probe(query, reply);
            std::lock_guard lock(mutex_);
            request.done = true;
        });
}

void ProbeRequests::Probe(const ProbeQuery& query, const HttpServer::Reply& reply) const {
    // Taken before the prober is made, so its setup counts towards both the deadline and the
    // duration reported.
    auto start = Clock::now();
    std::unique_ptr<probe::Prober> prober;
    try {
        prober = std::make_unique<probe::Prober>(OptionsOf(base_, query));
    } catch (const std::exception& error) {
        return reply(Text(500, std::string("cannot probe: ") + error.what()));
    }
    prober->SetTargets({query.host});
    bool stopped = false;
    {
        ProbingThread probing(*prober);
        // The scraper's deadline ends the probe with what it has; the
        // server's end ends it without an answer.
        auto due = start + query.deadline.value_or(std::chrono::hours(1));
        pollfd fds[] = {{probing.finished().fd(), POLLIN, 0}, {stopping_.fd(), POLLIN, 0}};
        for (auto now = Clock::now(); now < due; now = Clock::now()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - now);
            // left is cut to whole milliseconds; the added one keeps a rest of 0.4 ms from
            // becoming a poll that does not wait. After a time-out or an interrupted poll the
            // clock decides.
            if (::poll(fds, 2, static_cast<int>(left.count()) + 1) > 0)
                break;
        }
        stopped = (fds[1].revents & POLLIN) != 0;
        prober->Stop();
        try {
            probing.Join();
        } catch (const std::exception& error) {
            return reply(Text(500, std::string("the probe failed: ") + error.what()));
        }
    }
    if (stopped)
        return;
    // Read after the probing thread has ended; one host was set, so the front entry is its own.
    std::vector<probe::TargetSnapshot> targets = prober->Snapshot();
    reply({200, "text/plain; version=0.0.4; charset=utf-8",
           RenderProbe(targets.front(), Clock::now() - start)});
}

} // namespace cli
