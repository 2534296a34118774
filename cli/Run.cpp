#include "cli/Run.h"

#include "cli/Output.h"
#include "cli/ProbingThread.h"
#include "cli/Progress.h"
#include "engine/Privilege.h"
#include "probe/EventFd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <poll.h>
#include <unistd.h>
#include <unordered_map>

namespace cli {
namespace {

std::atomic<probe::Prober*> signalled{nullptr};

void StopProber(int) {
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

// Counted from the outcomes, for sweeps watched on a terminal.
bool ProgressShown(const Options& options) {
    return options.hosts.size() > 1 && ::isatty(STDERR_FILENO);
}

// A quiet run writes only summaries, which the figures give: unless the
// progress line or the exporter takes them, its outcomes are not queued.
bool OutcomesTaken(const Options& options) {
    return options.listen || !options.quiet || ProgressShown(options);
}

class Reporter {
public:
    Reporter(const Options& options, const std::vector<probe::TargetId>& ids, std::ostream& out)
        : options_(options)
        , out_(out)
        , output_(MakeOutput(options.format, out))
        , progress_(ProgressShown(options), uint64_t(options.probe.count) * options.hosts.size(),
                    STDERR_FILENO) {
        for (size_t index = 0; index < ids.size(); ++index)
            hosts_.emplace(ids[index], &options.hosts[index]);
    }

    void Drain(probe::Prober& prober) {
        outcomes_.clear();
        prober.Drain(outcomes_);
        progress_.Count(outcomes_);
        if (!options_.quiet && !outcomes_.empty()) {
            progress_.Clear();
            for (const probe::Outcome& outcome : outcomes_)
                output_->Outcome(outcome, Host(outcome.target));
            out_.flush();
        }
        progress_.Show(std::chrono::steady_clock::now());
    }

    // Writes every target's summary; returns the exit status they give. A
    // piece at a time, so that a long list's figures never fill memory.
    int Summaries(const probe::Prober& prober) {
        constexpr size_t kPiece = 256;
        progress_.Clear();
        auto now = std::chrono::system_clock::now();
        int status = kAllAnswered;
        std::vector<probe::TargetSnapshot> targets;
        for (size_t first = 0;; first += kPiece) {
            prober.Snapshot(first, kPiece, targets);
            if (targets.empty())
                break;
            for (const probe::TargetSnapshot& target : targets)
                output_->Summary(target, now);
            status = std::max(status, ExitStatus(targets));
        }
        out_.flush();
        return status;
    }

private:
    const std::string& Host(probe::TargetId id) const {
        static const std::string unknown;
        auto found = hosts_.find(id);
        return found == hosts_.end() ? unknown : *found->second;
    }

    const Options& options_;
    std::ostream& out_;
    std::unique_ptr<Output> output_;
    Progress progress_;
    std::unordered_map<probe::TargetId, const std::string*> hosts_;
    std::vector<probe::Outcome> outcomes_;
};

} // namespace

int ReportUsageError(const UsageError& error, std::ostream& err) {
    err << kProgramName << ": " << error.what() << "\nTry '" << kProgramName << " --help'.\n";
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
}

StopOnSignals::~StopOnSignals() {
    signalled.store(nullptr);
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

int RunProbe(const Options& options, probe::Prober& prober, std::ostream& out, std::ostream& err) {
    Reporter reporter(options, prober.SetTargets(options.hosts), out);
    StopOnSignals stopper(prober);
    ProbingThread probing(prober);
    while (!Wait(prober, probing.finished()))
        reporter.Drain(prober);
    probing.Join();
    reporter.Drain(prober);
    int status = reporter.Summaries(prober);
    // The summaries hold every figure; only lines of the outcomes were lost.
    uint64_t dropped = prober.DroppedOutcomes();
    if (dropped > 0 && !options.quiet)
        err << kProgramName << ": " << dropped << " outcomes were not written: the output fell "
            << "behind\n";
    if (!out) {
        err << kProgramName << ": cannot write the output\n";
        return kSystemFailure;
    }
    return status;
}

} // namespace cli
