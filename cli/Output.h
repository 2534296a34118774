#pragma once

// The three output formats: text for people, csv and json (JSON Lines) for
// programs. Each writes one line per outcome and per summary.

#include "cli/Options.h"
#include "probe/Prober.h"

#include <chrono>
#include <memory>
#include <ostream>
#include <string>

namespace cli {

class Output {
public:
    virtual ~Output() = default;
    // host: the target as written.
    virtual void Outcome(const probe::Outcome& outcome, const std::string& host) = 0;
    virtual void Summary(const probe::TargetSnapshot& target,
                         std::chrono::system_clock::time_point time) = 0;
};

// The csv format writes its header row at once; timestamps begin the text
// format's lines of outcomes with the time each was known.
std::unique_ptr<Output> MakeOutput(Format format, std::ostream& stream, bool timestamps = false);

} // namespace cli
