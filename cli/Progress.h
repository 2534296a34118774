#pragma once

// The progress line on standard error while a sweep runs: rewritten in place
// and cleared at the end, shown only where standard error is a terminal.

#include "probe/Prober.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace cli {

class Progress {
public:
    // expected: requests in all, 0 for a loop; fd: where the line goes.
    Progress(bool shown, uint64_t expected, int fd);

    void Count(const std::vector<probe::Outcome>& outcomes);
    // More requests to come than expected at first (retries).
    void Expect(uint64_t more) { expected_ += expected_ > 0 ? more : 0; }
    // Redraws at most ten times a second, and at once after Clear().
    void Show(std::chrono::steady_clock::time_point now);
    // Leaves the terminal's line empty, before other output or at the end.
    void Clear();

    // "1234 of 10000 requests done, 1200 replies".
    std::string Line() const;

private:
    void Write(const std::string& text);

    bool shown_;
    uint64_t expected_;
    int fd_;
    uint64_t done_ = 0;
    uint64_t replies_ = 0;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_{};
};

} // namespace cli
