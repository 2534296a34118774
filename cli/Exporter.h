#pragma once

// The Prometheus exporter behind --listen.

#include "cli/Options.h"
#include "cli/Recording.h"
#include "probe/Prober.h"

namespace cli {

// Serves /metrics for options.hosts, probed by prober, until SIGINT or
// SIGTERM, the outcomes also into recording if there is one; returns the
// exit status.
int Serve(const Options& options, probe::Prober& prober, Recording* recording = nullptr);

} // namespace cli
