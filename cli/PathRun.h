#pragma once

// The path mode (--path): for each host, requests with TTL 1 up to its
// distance, round after round, and a report of every hop at the end.

#include "cli/Options.h"
#include "probe/Prober.h"

#include <ostream>

namespace cli {

// Traces options.hosts on prober (made with count 0, so that it runs until
// stopped); returns 0 when every host was reached, 1 when one was not, 2
// when a name did not resolve, 4 when the output could not be written.
int RunPath(const Options& options, probe::Prober& prober, std::ostream& out, std::ostream& err);

} // namespace cli
