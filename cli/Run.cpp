#include "cli/Run.h"

#include "cli/Output.h"
#include "cli/ProbingThread.h"
#include "cli/Progress.h"
#include "cli/Reports.h"
#include "cli/Visible.h"
#include "engine/Privilege.h"
#include "probe/EventFd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <exception>
#include <numeric>
#include <optional>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace cli {
namespace {

std::atomic<probe::Prober*> signalled{nullptr};
std::atomic<bool> signalCame{false};

void StopProber(int) {
    signalCame.store(true);
    if (probe::Prober* prober = signalled.load())
        prober->Stop();
}

// Waits until outcomes are there, the run has ended, or the progress line is
// due; true once the run has ended.
bool Wait(const probe::Prober& prober, const probe::EventFd& finished) {
    pollfd fds[] = {{prober.NotifyFd(), POLLIN, 0}, {finished.fd(), POLLIN, 0}};
    int ready = ::poll(fds, 2, 100);
    if (ready < 0 && errno != EINTR)
        throw probe::SystemError("poll", errno);
    return ready > 0 && (fds[1].revents & POLLIN) != 0;
}

bool SameTerminal(int one, int other) {
    struct stat first {};
    struct stat second {};
    return ::isatty(one) && ::isatty(other) && ::fstat(one, &first) == 0 &&
           ::fstat(other, &second) == 0 && first.st_rdev == second.st_rdev;
}

// Counted from the outcomes, for runs watched on a terminal. Where the
// outcome lines share that terminal, one host's run goes without it.
bool ProgressShown(const Options& options) {
    if (!::isatty(STDERR_FILENO))
        return false;
    return options.hosts.size() > 1 || !SameTerminal(STDOUT_FILENO, STDERR_FILENO);
}

bool ListsOnly(const Options& options) {
    return options.aliveList || options.unreachableList;
}

bool WritesOutcomes(const Options& options) {
    return !options.quiet && !ListsOnly(options);
}

// A run that writes only summaries has them from the figures: unless the
// progress line, the round trips, the exporter or the history take them,
// its outcomes are not queued.
bool OutcomesTaken(const Options& options) {
    return options.listen || options.record || WritesOutcomes(options) || options.roundTrips ||
           ProgressShown(options);
}

// Each retry waits 1.5 times as long as the one before, up to a day.
std::chrono::milliseconds RetryTimeout(std::chrono::milliseconds first, uint32_t retry) {
    double millis = double(first.count()) * std::pow(1.5, retry);
    return std::chrono::milliseconds(int64_t(std::min(millis, 86'400'000.0)));
}

// The hosts of a round, by their place in options.hosts.
using Places = std::vector<size_t>;

class Reporter {
public:
    Reporter(const Options& options, std::ostream& out, std::ostream& err, Recording* recording)
        : options_(options)
        , out_(out)
        , err_(err)
        , recording_(recording)
        , output_(MakeOutput(options.format, out, options.timestamps))
        , progress_(ProgressShown(options), uint64_t(options.probe.count) * options.hosts.size(),
                    STDERR_FILENO) {
        if (options.roundTrips)
            roundTrips_.emplace(options.hosts.size(), options.probe.count);
    }

    // The ids of a round's hosts, at these places; its requests are numbered
    // after those of the rounds before. The ids of earlier rounds stay
    // known: a late reply may still come for one.
    void StartRound(const std::vector<probe::TargetId>& ids, const Places& places, uint32_t round) {
        auto known = static_cast<std::ptrdiff_t>(placeOf_.size());
        placeOf_.reserve(placeOf_.size() + ids.size());
        for (size_t index = 0; index < ids.size(); ++index)
            placeOf_.push_back({ids[index], places[index], round});
        // Ids come in order, after those of the rounds before: sorting is
        // for a prober that gives them otherwise.
        auto byId = [](const Where& one, const Where& other) { return one.id < other.id; };
        if (!std::is_sorted(placeOf_.begin() + std::max<std::ptrdiff_t>(known - 1, 0),
                            placeOf_.end(), byId))
            std::sort(placeOf_.begin(), placeOf_.end(), byId);
        if (round > 0)
            progress_.Expect(places.size());
    }

    // False once the output cannot be written.
    bool Drain(probe::Prober& prober) {
        outcomes_.clear();
        prober.Drain(outcomes_);
        if (recording_)
            recording_->Take(outcomes_,
                             [this](probe::TargetId id) -> std::string_view { return Host(id); });
        progress_.Count(outcomes_);
        for (probe::Outcome& outcome : outcomes_)
            if (const Where* found = Find(outcome.target))
                outcome.sequence += found->round;
        if (roundTrips_)
            for (const probe::Outcome& outcome : outcomes_)
                if (auto place = Place(outcome.target))
                    roundTrips_->Add(*place, outcome);
        if (WritesOutcomes(options_) && !outcomes_.empty()) {
            progress_.Clear();
            for (const probe::Outcome& outcome : outcomes_)
                output_->Outcome(outcome, Host(outcome.target));
            out_.flush();
        }
        progress_.Show(std::chrono::steady_clock::now());
        return bool(out_);
    }

    // Writes every host's summary (with its retries' figures) and the
    // reports asked for; returns the exit status they give. A piece at a
    // time, so that a long list's figures never fill memory.
    int Finish(const probe::Prober& first,
               const std::unordered_map<size_t, probe::Statistics>& retried,
               std::chrono::steady_clock::duration elapsed) {
        constexpr size_t kPiece = 256;
        progress_.Clear();
        auto now = std::chrono::system_clock::now();
        size_t width = options_.roundTrips ? LongestHost() : 0;
        int status = kAllAnswered;
        Totals totals;
        const bool countsTotals = options_.totals || options_.enoughAnswered > 0;
        std::vector<probe::TargetSnapshot> targets;
        for (size_t place = 0;; place += kPiece) {
            first.Snapshot(place, kPiece, targets);
            if (targets.empty())
                break;
            for (size_t i = 0; i < targets.size(); ++i) {
                probe::TargetSnapshot& target = targets[i];
                if (auto found = retried.find(place + i); found != retried.end())
                    target.stats = found->second;
                if (!options_.loop)
                    SettleState(target);
                Report(target, place + i, width, now);
                if (countsTotals)
                    totals.Add(target);
            }
            status = std::max(status, ExitStatus(targets));
        }
        if (options_.totals)
            totals.Write(err_, elapsed);
        if (options_.enoughAnswered > 0)
            status = Enough(totals.answered());
        out_.flush();
        err_.flush();
        return status;
    }

private:
    // Where in options.hosts each target's host is, and in which round.
    struct Where {
        probe::TargetId id;
        size_t place;
        uint32_t round;
    };

    const Where* Find(probe::TargetId id) const {
        auto found = std::lower_bound(
            placeOf_.begin(), placeOf_.end(), id,
            [](const Where& where, probe::TargetId key) { return where.id < key; });
        return found != placeOf_.end() && found->id == id ? &*found : nullptr;
    }

    std::optional<size_t> Place(probe::TargetId id) const {
        const Where* found = Find(id);
        if (found == nullptr)
            return std::nullopt;
        return found->place;
    }

    const std::string& Host(probe::TargetId id) const {
        static const std::string unknown;
        std::optional<size_t> place = Place(id);
        return place ? options_.hosts[*place] : unknown;
    }

    size_t LongestHost() const {
        size_t width = 0;
        for (const std::string& host : options_.hosts)
            width = std::max(width, Visible(host).size());
        return width;
    }

    void Report(const probe::TargetSnapshot& target, size_t place, size_t width,
                std::chrono::system_clock::time_point now) {
        if (ListsOnly(options_))
            List(target);
        else
            output_->Summary(target, now);
        if (roundTrips_)
            roundTrips_->Write(err_, Visible(options_.hosts[place]), width, place,
                               target.stats.sent);
    }

    // As fping's lists: a name that did not resolve is in neither, and is
    // told on standard error.
    void List(const probe::TargetSnapshot& target) {
        bool answered = target.stats.received > 0;
        if (!answered && !target.resolvable) {
            err_ << kProgramName << ": " << Visible(target.host) << ": unresolvable\n";
            return;
        }
        if ((answered && options_.aliveList) || (!answered && options_.unreachableList))
            out_ << Visible(target.host) << '\n';
    }

    // fping's line for -x, in the text format.
    int Enough(uint64_t answered) {
        bool enough = answered >= options_.enoughAnswered;
        if (options_.format == Format::Text && !ListsOnly(options_))
            out_ << (enough ? "Enough" : "Not enough")
                 << " hosts reachable (required: " << options_.enoughAnswered
                 << ", reachable: " << answered << ")\n";
        return enough ? kAllAnswered : kSomeNeverAnswered;
    }

    const Options& options_;
    std::ostream& out_;
    std::ostream& err_;
    Recording* recording_;
    std::unique_ptr<Output> output_;
    Progress progress_;
    std::optional<RoundTrips> roundTrips_;
    std::vector<Where> placeOf_; // by id
    std::vector<probe::Outcome> outcomes_;
};

// Probes one round to its end; false when the output could not be written.
// A run that takes no outcomes as they come has nothing to do meanwhile:
// it probes on this thread.
bool ProbeRound(const Options& options, probe::Prober& prober, Reporter& reporter) {
    if (!OutcomesTaken(options)) {
        prober.Run();
        return reporter.Drain(prober);
    }
    ProbingThread probing(prober);
    bool written = true;
    while (!Wait(prober, probing.finished())) {
        if (reporter.Drain(prober) || !written)
            continue;
        // Nobody reads any more: what is left to probe would be lost.
        written = false;
        prober.Stop();
    }
    probing.Join();
    return reporter.Drain(prober) && written;
}

// The places of the first round's hosts that did not answer and may yet:
// those whose names resolved.
Places NotAnswered(const probe::Prober& prober, size_t hosts) {
    Places left;
    std::vector<probe::TargetSnapshot> targets;
    constexpr size_t kPiece = 256;
    for (size_t first = 0; first < hosts; first += kPiece) {
        prober.Snapshot(first, std::min(kPiece, hosts - first), targets);
        for (size_t i = 0; i < targets.size(); ++i)
            if (targets[i].stats.received == 0 && targets[i].resolvable)
                left.push_back(first + i);
    }
    return left;
}

// A host's figures from the first round.
probe::Statistics FirstFigures(const probe::Prober& prober, size_t place) {
    std::vector<probe::TargetSnapshot> targets;
    prober.Snapshot(place, 1, targets);
    return targets.empty() ? probe::Statistics{} : targets.front().stats;
}

// One more request to each of these hosts, as targets of their own that
// wait longer; their figures are added to the hosts' and the targets go
// again. Returns the places that still did not answer, or nothing once the
// output cannot be written.
std::optional<Places> Retry(const Options& options, probe::Prober& prober, Reporter& reporter,
                            const Places& places, uint32_t round,
                            std::unordered_map<size_t, probe::Statistics>& retried) {
    std::vector<probe::TargetSpec> specs(places.size());
    for (size_t i = 0; i < places.size(); ++i) {
        specs[i].host = options.hosts[places[i]];
        specs[i].count = 1;
        specs[i].timeout = RetryTimeout(options.probe.timeout, round);
    }
    std::vector<probe::TargetId> ids = prober.AddTargets(specs);
    reporter.StartRound(ids, places, round);
    bool written = ProbeRound(options, prober, reporter);
    Places left;
    for (size_t i = 0; i < ids.size(); ++i) {
        std::optional<probe::TargetSnapshot> target = prober.SnapshotOf(ids[i]);
        if (!target)
            continue;
        auto [entry, added] = retried.try_emplace(places[i]);
        if (added)
            entry->second = FirstFigures(prober, places[i]);
        AddRound(entry->second, target->stats);
        if (entry->second.received == 0)
            left.push_back(places[i]);
    }
    prober.RemoveTargets(ids);
    if (!written)
        return std::nullopt;
    return left;
}

} // namespace

int ReportUsageError(const UsageError& error, std::ostream& err) {
    // The message quotes what was typed or read, control characters and all.
    err << kProgramName << ": " << Visible(error.what()) << "\nTry '" << kProgramName
        << " --help'.\n";
    return kBadUsage;
}

std::unique_ptr<probe::Prober> OpenProber(const Options& options, std::ostream& err) {
    std::unique_ptr<probe::Prober> prober;
    try {
        probe::Options probeOptions = options.probe;
        if (!OutcomesTaken(options))
            probeOptions.maxQueuedOutcomes = 0;
        prober = std::make_unique<probe::Prober>(probeOptions);
    } catch (const probe::SystemError& error) {
        err << kProgramName << ": " << error.what() << '\n';
        if (error.PrivilegeProblem())
            err << platform::kLetPingHint << "\n  " << platform::kLetPingCommand << '\n';
        return nullptr;
    }
    // The sockets are open: nothing later needs privilege, and the core
    // starts no thread before SetTargets(), so it can go for good.
    try {
        platform::DropCapabilities();
    } catch (const std::exception& error) {
        err << kProgramName << ": " << error.what() << '\n';
        return nullptr;
    }
    return prober;
}

StopOnSignals::StopOnSignals(probe::Prober& prober) {
    signalled.store(&prober);
    struct sigaction action {};
    action.sa_handler = StopProber;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // One that came before this prober was there stops it too.
    if (signalCame.load())
        prober.Stop();
}

StopOnSignals::~StopOnSignals() {
    signalled.store(nullptr);
}

bool StopOnSignals::Came() {
    return signalCame.load();
}

int ExitStatus(const std::vector<probe::TargetSnapshot>& targets) {
    int status = kAllAnswered;
    for (const probe::TargetSnapshot& target : targets) {
        if (target.stats.received > 0)
            continue;
        status = std::max(status, target.resolvable ? kSomeNeverAnswered : kSomeUnresolved);
    }
    return status;
}

void AddRound(probe::Statistics& into, const probe::Statistics& later) {
    into.sent += later.sent;
    into.received += later.received;
    into.lost += later.lost;
    into.duplicates += later.duplicates;
    into.late += later.late;
    for (size_t slot = 0; slot < probe::kErrorSlots; ++slot)
        into.errors[slot] += later.errors[slot];
    if (later.received > 0) {
        into.rttMinMicros = later.rttMinMicros;
        into.rttMaxMicros = later.rttMaxMicros;
        into.rttLastMicros = later.rttLastMicros;
        into.rttMeanMicros = later.rttMeanMicros;
        into.rttM2 = later.rttM2;
        into.rttJitterSumMicros = later.rttJitterSumMicros;
        into.replyTtl = later.replyTtl;
        into.consecutiveLosses = later.consecutiveLosses;
    } else {
        into.consecutiveLosses += later.consecutiveLosses;
    }
    if (later.state != probe::State::Unknown) {
        into.state = later.state;
        into.stateSince = later.stateSince;
    }
}

void SettleState(probe::TargetSnapshot& target) {
    probe::Statistics& stats = target.stats;
    if (stats.state != probe::State::Unknown || stats.sent == 0 || stats.LossPercent() < 100.0)
        return;
    stats.state = probe::State::NotAnswering;
    stats.stateSince = std::chrono::system_clock::now();
}

int RunProbe(const Options& options, probe::Prober& prober, std::ostream& out, std::ostream& err,
             Recording* recording) {
    auto start = std::chrono::steady_clock::now();
    // Before the targets: a name's lookup goes out as it is set.
    StopOnSignals stopper(prober);
    Reporter reporter(options, out, err, recording);
    Places places(options.hosts.size());
    std::iota(places.begin(), places.end(), size_t{0});
    reporter.StartRound(prober.SetTargets(options.hosts), places, 0);
    bool written = ProbeRound(options, prober, reporter);
    std::unordered_map<size_t, probe::Statistics> retried;
    if (options.retries > 0 && written)
        places = NotAnswered(prober, options.hosts.size());
    for (uint32_t round = 1; round <= options.retries && !places.empty() && written; ++round) {
        if (StopOnSignals::Came())
            break;
        std::optional<Places> left = Retry(options, prober, reporter, places, round, retried);
        written = left.has_value();
        places = left.value_or(Places{});
    }
    int status = written
                     ? reporter.Finish(prober, retried, std::chrono::steady_clock::now() - start)
                     : kSystemFailure;
    // The summaries hold every figure; only lines of the outcomes were lost.
    uint64_t dropped = prober.DroppedOutcomes();
    if (dropped > 0 && WritesOutcomes(options))
        err << kProgramName << ": " << dropped << " outcomes were not written: the output fell "
            << "behind\n";
    if (!written || !out) {
        err << kProgramName << ": cannot write the output\n";
        return kSystemFailure;
    }
    return status;
}

} // namespace cli
