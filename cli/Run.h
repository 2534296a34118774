#pragma once

// A run of the command: opening the prober, probing with output, and the
// exit status of what came back.

#include "cli/Options.h"
#include "cli/Recording.h"
#include "probe/Prober.h"

#include <memory>
#include <ostream>
#include <vector>

namespace cli {

// Prints the message and the pointer to --help on err; returns kBadUsage.
int ReportUsageError(const UsageError& error, std::ostream& err);

// Opens the sockets, then gives up every capability; on failure prints why
// (with the hint where ICMP is not allowed) and returns null.
std::unique_ptr<probe::Prober> OpenProber(const Options& options, std::ostream& err);

// While it lives, SIGINT and SIGTERM stop the prober (a second one ends the
// process); afterwards they stop nothing, so a late one finds no prober gone.
class StopOnSignals {
public:
    explicit StopOnSignals(probe::Prober& prober);
    ~StopOnSignals();
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;
    // Whether a signal came while it lived.
    static bool Came();
};

// Probes options.hosts until each had its count (and its retries), or
// until a signal, writing outcomes and summaries to out and the reports
// asked for to err, and the outcomes into recording if there is one;
// returns the exit status.
int RunProbe(const Options& options, probe::Prober& prober, std::ostream& out, std::ostream& err,
             Recording* recording = nullptr);

// 2 when a host that never answered did not resolve, else 1 when a host
// never answered, else 0.
int ExitStatus(const std::vector<probe::TargetSnapshot>& targets);

// Adds a later round's figures to a host's: counts add up, the round trips
// are the later round's where it had replies (the earlier had none).
void AddRound(probe::Statistics& into, const probe::Statistics& later);

// What a finished run came to, where too few losses in a row left the state
// unknown: a host that never answered is not answering.
void SettleState(probe::TargetSnapshot& target);

} // namespace cli
