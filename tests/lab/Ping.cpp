#include "tests/lab/Ping.h"

#include "tests/lab/Process.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace lab {

std::vector<double> PingRtts(const std::string& address, int count,
                             std::chrono::milliseconds interval) {
    char seconds[16];
    std::snprintf(seconds, sizeof seconds, "%.3f", std::chrono::duration<double>(interval).count());
    Child ping({"ping", "-n", "-c", std::to_string(count), "-i", seconds, address},
               {.NetworkNamespace = {}, .CaptureOutput = true});
    // ping waits up to 10 s for the last reply; a pipe makes it print
    // everything at its end.
    const auto deadline =
        std::chrono::steady_clock::now() + count * interval + std::chrono::seconds(20);
    std::vector<double> rtts;
    for (;;) {
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        std::optional<std::string> line =
            ping.ReadLine(std::max(wait, std::chrono::milliseconds(0)));
        if (!line)
            break;
        if (auto rtt = PingRttMicros(*line))
            rtts.push_back(*rtt);
    }
    if (std::chrono::steady_clock::now() >= deadline)
        throw std::runtime_error("ping " + address + " did not end in time");
    int status = ping.Wait();
    // 1: some request had no reply, which the caller sees in the count.
    if (status != 0 && status != 1)
        throw std::runtime_error("ping " + address + " ended with status " +
                                 std::to_string(status));
    return rtts;
}

} // namespace lab
