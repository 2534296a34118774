#pragma once

// iputils ping as a reference: its round trips come from the kernel's time
// stamp of each reply, and it is measured beside our own on the same link.

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace lab {

// The round trip in microseconds that iputils ping prints on the line of a
// reply ("... icmp_seq=3 ttl=64 time=20.3 ms"); none for any other line or
// for a duplicate ("(DUP!)"), which a second answer to one request gave.
inline std::optional<double> PingRttMicros(const std::string& line) {
    auto at = line.find("time=");
    if (at == std::string::npos || line.find("(DUP!)") != std::string::npos)
        return std::nullopt;
    return std::atof(line.c_str() + at + 5) * 1000;
}

// Runs `ping -n -c count -i interval address` in this process's network
// namespace and returns each reply's round trip in microseconds, in the
// order printed. Throws when ping cannot be started or did not end in time.
std::vector<double> PingRtts(const std::string& address, int count,
                             std::chrono::milliseconds interval);

} // namespace lab
