#include "tests/lab/Flood.h"

#include <csignal>
#include <cstdio>
#include <stdexcept>

namespace lab {

Flood::Flood(const std::string& target, std::chrono::milliseconds limit)
    : child_({TARNWICK_LAB_FLOOD, target, std::to_string(limit.count())}, [] {
        ChildOptions options;
        options.CaptureOutput = true;
        return options;
    }()) {
    if (child_.ReadLine(std::chrono::seconds(5)) != "running")
        throw std::runtime_error("the flood to " + target + " got no reply");
}

Flood::Counts Flood::Stop() {
    child_.Signal(SIGTERM);
    auto summary = child_.ReadLine(std::chrono::seconds(5));
    int status = child_.Wait();
    Counts counts;
    if (status != 0 || !summary ||
        std::sscanf(summary->c_str(), "sent %ld received %ld", &counts.Sent, &counts.Received) != 2)
        throw std::runtime_error("the flood ended with status " + std::to_string(status));
    return counts;
}

} // namespace lab
