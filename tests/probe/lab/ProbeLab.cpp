/*
 * Runs a Prober to its end on a second thread and gathers what it reports into a ProbeRun for the
 * tests to query. Both public ProbeUntilDone overloads feed one template, which sets the targets,
 * waits up to the limit, stops an overdue run, and only then drains the outcomes and takes the
 * snapshot. The queries get from a host's place in the list to its outcomes through ids.
 */
#include "tests/probe/lab/ProbeLab.h"

#include <algorithm>
#include <future>
#include <thread>
#include <type_traits>

namespace probelab {

std::vector<probe::Outcome> ProbeRun::Of(size_t host) const {
    std::vector<probe::Outcome> found;
    for (const probe::Outcome& outcome : outcomes)
        if (outcome.target == ids.at(host))
            found.push_back(outcome);
    return found;
}

// The pointer leads into outcomes, so it holds only while this run lives and outcomes is
// unchanged. Null means no such outcome came; tests assert on that before reading it.
const probe::Outcome* ProbeRun::Verdict(size_t host, uint32_t sequence) const {
    for (const probe::Outcome& outcome : outcomes)
        if (outcome.target == ids.at(host) && outcome.sequence == sequence &&
            outcome.kind != OutcomeKind::Late && outcome.kind != OutcomeKind::Duplicate)
            return &outcome;
    return nullptr;
}

size_t ProbeRun::Count(size_t host, OutcomeKind kind) const {
    auto mine = Of(host);
    return static_cast<size_t>(std::count_if(
        mine.begin(), mine.end(), [&](const auto& outcome) { return outcome.kind == kind; }));
}

namespace {

template <typename Targets>
ProbeRun ProbeUntilDone(const probe::Options& options, const Targets& targets,
                        std::chrono::seconds limit) {
    ProbeRun run;
    probe::Prober prober(options);
    if constexpr (std::is_same_v<Targets, std::vector<probe::TargetSpec>>)
        run.ids = prober.AddTargets(targets);
    else
        run.ids = prober.SetTargets(targets);
    run.ipv4Sockets = prober.SocketKind(Family::IPv4);
    run.ipv6Sockets = prober.SocketKind(Family::IPv6);
    auto done = std::async(std::launch::async, [&] { prober.Run(); });
    // Stop() has to come before done.get() below, which would otherwise go on waiting for Run()
    // past the limit.
    if (done.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "the prober had not finished after " << limit.count() << " s";
        prober.Stop();
    }
    done.get();
    prober.Drain(run.outcomes);
    run.targets = prober.Snapshot();
    EXPECT_EQ(prober.DroppedOutcomes(), 0u);
    return run;
}

} // namespace

ProbeRun ProbeUntilDone(const probe::Options& options, const std::vector<std::string>& hosts,
                        std::chrono::seconds limit) {
    // The empty <> admits only the template; a plain call would prefer this very overload and
    // recurse without end.
    return ProbeUntilDone<>(options, hosts, limit);
}

ProbeRun ProbeUntilDone(const probe::Options& options,
                        const std::vector<probe::TargetSpec>& targets, std::chrono::seconds limit) {
    return ProbeUntilDone<>(options, targets, limit);
}

probe::Options LabOptions(SocketPolicy sockets) {
    probe::Options options;
    options.sockets = sockets;
    options.interval = std::chrono::milliseconds(500);
    options.timeout = std::chrono::milliseconds(300);
    options.rate = 0;
    return options;
}

} // namespace probelab
