/*
 * Traces the path to each host and reports it. PathTracer sets one finder target per host to learn
 * its address, swaps it for one target per TTL, and feeds their outcomes into the trace's hops
 * until the rounds are done. RunPath drives this: the prober runs on a thread of its own while the
 * calling thread waits, calls Advance and stops the prober once no trace has work left. The
 * reports are written after that thread has ended and late names have had their moment.
 */
#include "cli/PathRun.h"

#include "cli/PathReport.h"
#include "cli/ProbingThread.h"
#include "cli/Run.h"
#include "cli/Visible.h"
#include "probe/PathHops.h"
#include "probe/ReverseNames.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <poll.h>
#include <unordered_map>

namespace cli {
namespace {

// One host's trace: first a request at the largest TTL that resolves the
// name once, so that every hop goes to the same address; then a target for
// each TTL, each on its own schedule.
struct Trace {
    std::string host;
    probe::TargetId finder = 0;
    probe::Address address;
    bool started = false;
    bool unresolved = false;
    probe::PathHops hops;
    std::vector<probe::TargetId> ids; // by TTL - 1; 0 once removed

    Trace(std::string host, uint8_t maxTtl)
        : host(std::move(host))
        , hops(maxTtl) {}
};

// Leads from an outcome's target back to its trace, as an index into traces_, and to its TTL.
struct HopTarget {
    size_t trace;
    uint8_t ttl;
};

// Holds the options and the prober by reference, so both must outlive it.
class PathTracer {
public:
    PathTracer(const Options& options, probe::Prober& prober)
        : options_(options)
        , prober_(prober) {
        std::vector<probe::TargetSpec> finders;
        for (const std::string& host : options.hosts) {
            traces_.emplace_back(host, options.maxTtl);
            probe::TargetSpec spec;
            spec.host = host;
            // One request is enough, as the finder is there for the address; Take passes over its
            // outcome because a finder is not in hopTargets_.
            spec.count = 1;
            spec.ttl = options.maxTtl;
            finders.push_back(spec);
        }
        std::vector<probe::TargetId> ids = prober_.AddTargets(finders);
        for (size_t i = 0; i < ids.size(); ++i)
            traces_[i].finder = ids[i];
    }

    // Takes what has come; true once every trace has had its rounds.
    bool Advance() {
        StartResolved();
        outcomes_.clear();
        prober_.Drain(outcomes_);
        for (const probe::Outcome& outcome : outcomes_)
            Take(outcome);
        return std::all_of(traces_.begin(), traces_.end(),
                           [&](const Trace& trace) { return Done(trace); });
    }

    const std::vector<Trace>& traces() const { return traces_; }
    probe::ReverseNames& names() { return names_; }

private:
    void StartResolved() {
        for (size_t index = 0; index < traces_.size(); ++index) {
            Trace& trace = traces_[index];
            if (trace.started || trace.unresolved)
                continue;
            std::optional<probe::TargetSnapshot> finder = prober_.SnapshotOf(trace.finder);
            if (!finder)
                continue;
            // Not resolvable ends the trace, an address with a family starts it; neither means
            // that the lookup is still under way, and the next Advance looks again.
            if (!finder->resolvable) {
                trace.unresolved = true;
                prober_.RemoveTargets({trace.finder});
            } else if (finder->address.family != probe::Family::Any) {
                Start(index, finder->address);
            }
        }
    }

    void Start(size_t index, const probe::Address& address) {
        Trace& trace = traces_[index];
        trace.started = true;
        trace.address = address;
        prober_.RemoveTargets({trace.finder});
        std::vector<probe::TargetSpec> specs;
        for (uint8_t ttl = 1; ttl <= options_.maxTtl; ++ttl) {
            probe::TargetSpec spec;
            spec.host = address.ToString();
            spec.count = options_.pathRounds;
            spec.ttl = ttl;
            spec.family = address.family;
            specs.push_back(spec);
            // Leaves before ++ttl would wrap from 255 to 0, which with a maxTtl of 255 would keep
            // the loop going for ever.
            if (ttl == 255)
                break;
        }
        trace.ids = prober_.AddTargets(specs);
        // Relies on the ids coming in the order of specs: ids[0] is TTL 1.
        for (size_t i = 0; i < trace.ids.size(); ++i)
            hopTargets_.emplace(trace.ids[i], HopTarget{index, uint8_t(i + 1)});
    }

    void Take(const probe::Outcome& outcome) {
        // Outcomes of finders and of dropped hops end here, including those queued before their
        // target was removed.
        auto found = hopTargets_.find(outcome.target);
        if (found == hopTargets_.end())
            return;
        Trace& trace = traces_[found->second.trace];
        trace.hops.Record(found->second.ttl, outcome);
        // An outcome without a sender has no address whose name could be asked.
        if (outcome.from.family != probe::Family::Any && !options_.numeric)
            names_.Ask(outcome.from);
        if (auto distance = trace.hops.Distance())
            DropBeyond(trace, *distance);
    }

    // Past the destination every request only reaches it again.
    void DropBeyond(Trace& trace, uint8_t distance) {
        std::vector<probe::TargetId> beyond;
        // ids[i] belongs to TTL i + 1, so starting at distance keeps the destination itself: with
        // a distance of 5 the first to go is ids[5], TTL 6. Entries already 0 are skipped, since
        // Take comes here with every outcome once the distance is known.
        for (size_t i = distance; i < trace.ids.size(); ++i) {
            if (trace.ids[i] == 0)
                continue;
            beyond.push_back(trace.ids[i]);
            hopTargets_.erase(trace.ids[i]);
            trace.ids[i] = 0;
        }
        if (!beyond.empty())
            prober_.RemoveTargets(beyond);
    }

    // With pathRounds 0 a trace that resolved is never done, and the run lasts until it is
    // stopped. Otherwise each TTL up to the destination, or up to the last one while the
    // destination is not found, needs its full rounds; those beyond were dropped and would never
    // get there.
    bool Done(const Trace& trace) const {
        if (trace.unresolved)
            return true;
        if (!trace.started || options_.pathRounds == 0)
            return false;
        size_t live = trace.hops.Distance().value_or(uint8_t(trace.ids.size()));
        for (size_t ttl = 1; ttl <= live; ++ttl)
            if (trace.hops.Sent(uint8_t(ttl)) < options_.pathRounds)
                return false;
        return true;
    }

    const Options& options_;
    probe::Prober& prober_;
    std::vector<Trace> traces_;
    std::unordered_map<probe::TargetId, HopTarget> hopTargets_;
    std::vector<probe::Outcome> outcomes_;
    probe::ReverseNames names_;
};

// Waits for outcomes, the end of the run, or a name's answer, a tenth of a
// second at most; true once the run has ended.
bool Wait(const probe::Prober& prober, const ProbingThread& probing, probe::ReverseNames& names) {
    pollfd fds[] = {{prober.NotifyFd(), POLLIN, 0}, {probing.finished().fd(), POLLIN, 0}};
    // Name lookups have no descriptor in the poll below, so they are served once per call; its
    // limit of 100 ms keeps them and StartResolved going while no outcome comes.
    names.Process(0);
    int ready = ::poll(fds, 2, 100);
    // An interrupted poll counts as a wait without a result, and the caller comes round again.
    if (ready < 0 && errno != EINTR)
        throw probe::SystemError("poll", errno);
    return ready > 0 && (fds[1].revents & POLLIN) != 0;
}

// A trace stopped before its name resolved has no distance and counts as never answered.
int PathStatus(const Trace& trace) {
    if (trace.unresolved)
        return kSomeUnresolved;
    return trace.hops.Distance() ? kAllAnswered : kSomeNeverAnswered;
}

} // namespace

int RunPath(const Options& options, probe::Prober& prober, std::ostream& out, std::ostream& err) {
    // Before the targets: a name's lookup goes out as it is set.
    StopOnSignals stopper(prober);
    PathTracer tracer(options, prober);
    {
        ProbingThread probing(prober);
        bool ended = false;
        while (!ended) {
            ended = Wait(prober, probing, tracer.names());
            // Stop may be called on several passes, since the loop goes on until the thread
            // signals its end.
            if (tracer.Advance())
                prober.Stop();
        }
        // Rethrows what ended the prober's run, so that a failure leaves here before a report is
        // written.
        probing.Join();
        tracer.Advance();
    }
    // The names still on their way get a moment, then the report goes out.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Ends early once Process returns false.
    while (std::chrono::steady_clock::now() < deadline && tracer.names().Process(100)) {
    }

    PathReport report(options.format, out);
    auto name = [&](const probe::Address& address) { return tracer.names().NameOf(address); };
    int status = kAllAnswered;
    for (const Trace& trace : tracer.traces()) {
        // The larger status wins: an unresolved name (2) outweighs a host not reached (1), in
        // whatever order the hosts come.
        status = std::max(status, PathStatus(trace));
        if (trace.unresolved) {
            err << kProgramName << ": " << Visible(trace.host) << ": Unable to resolve\n";
            continue;
        }
        report.Write({trace.host, trace.address, trace.hops.Report()}, name);
    }
    // Write flushes after each path, so a failed write shows in the stream's state by now; its
    // status replaces that of the hosts.
    if (!out) {
        err << kProgramName << ": cannot write the output\n";
        return kSystemFailure;
    }
    return status;
}

} // namespace cli
