#pragma once

// The Prometheus exporter behind --listen.

#include "cli/Options.h"
#include "probe/Prober.h"

namespace cli {

// Serves /metrics for options.hosts, probed by prober, until SIGINT or
// SIGTERM; returns the exit status.
int Serve(const Options& options, probe::Prober& prober);

} // namespace cli
