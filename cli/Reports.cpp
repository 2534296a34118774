/*
 * Gathers a run's figures and prints them in fping's layout. Round trips go into a grid as
 * outcomes come and are printed a host at a time, while the totals are summed from the hosts'
 * snapshots; in both, everything is added before it is written. Times are held in microseconds,
 * with -1 for none, and become milliseconds only when printed.
 */
#include "cli/Reports.h"

#include <algorithm>
#include <cstdio>

namespace cli {

std::string FpingMillis(int64_t micros) {
    double ms = double(micros) / 1000.0;
    // Fewer decimals as the value grows: 1,234 microseconds are 1.234 ms and print as "1.23".
    const char* format = ms < 1.0     ? "%.3f"
                         : ms < 10.0  ? "%.2f"
                         : ms < 100.0 ? "%.1f"
                         : ms < 1e6   ? "%.0f"
                                      : "%.3e";
    char text[32];
    std::snprintf(text, sizeof text, format, ms);
    return text;
}

// One row per host in a flat list: with 3 requests each, request 1 of host 2 is at 2 * 3 + 1 = 7.
RoundTrips::RoundTrips(size_t hosts, uint32_t requests)
    : requests_(requests)
    , micros_(hosts * requests, -1) {}

void RoundTrips::Add(size_t host, const probe::Outcome& outcome) {
    // A sequence past the row would land in the next host's, so it is dropped. The host's index is
    // not checked: it must be below the count given at construction.
    if (outcome.kind != probe::OutcomeKind::Reply || outcome.sequence >= requests_)
        return;
    micros_[host * requests_ + outcome.sequence] = outcome.rttMicros;
}

void RoundTrips::Write(std::ostream& err, const std::string& host, size_t width, size_t index,
                       uint64_t sent) const {
    std::string line = host;
    // The test keeps the unsigned difference from wrapping when a name is longer than the width.
    line.append(width > host.size() ? width - host.size() : 0, ' ').append(" :");
    uint64_t shown = std::min<uint64_t>(sent, requests_);
    for (uint64_t request = 0; request < shown; ++request) {
        int64_t micros = micros_[index * requests_ + request];
        line.append(" ").append(micros < 0 ? "-" : FpingMillis(micros));
    }
    line += '\n';
    err << line;
}

void Totals::Add(const probe::TargetSnapshot& target) {
    const probe::Statistics& stats = target.stats;
    ++targets_;
    // A name marked unresolvable that has replies still counts as alive, so each target falls in
    // exactly one of the three groups.
    if (!target.resolvable && stats.received == 0)
        ++unresolved_;
    else if (stats.received > 0)
        ++alive_;
    else
        ++unreachable_;
    // As fping counts them: an ICMP error does not end the wait for a reply.
    timeouts_ += stats.sent - std::min(stats.received, stats.sent);
    sent_ += stats.sent;
    received_ += stats.received;
    for (uint64_t errors : stats.errors)
        errors_ += errors;
    // Without a reply there are no times to take in, and a minimum of -1 would pass for the
    // shortest.
    if (stats.received == 0)
        return;
    if (minMicros_ < 0 || stats.rttMinMicros < minMicros_)
        minMicros_ = stats.rttMinMicros;
    maxMicros_ = std::max(maxMicros_, stats.rttMaxMicros);
    // Weights each mean by its replies: two at 100 and one at 400 sum to 600, an average of 200
    // and not 250.
    sumMicros_ += stats.rttMeanMicros * double(stats.received);
}

// fping's layout, so that what reads its statistics reads these.
void Totals::Write(std::ostream& err, std::chrono::steady_clock::duration elapsed) const {
    char text[512];
    auto count = [](uint64_t value) { return static_cast<unsigned long long>(value); };
    double average = received_ > 0 ? sumMicros_ / double(received_) : 0;
    std::snprintf(text, sizeof text,
                  "\n %7llu targets\n %7llu alive\n %7llu unreachable\n %7llu unknown addresses\n\n"
                  " %7llu timeouts (waiting for response)\n %7llu ICMP Echos sent\n"
                  " %7llu ICMP Echo Replies received\n %7llu other ICMP received\n\n",
                  count(targets_), count(alive_), count(unreachable_), count(unresolved_),
                  count(timeouts_), count(sent_), count(received_), count(errors_));
    err << text;
    // With no reply at all, the -1 marks are raised to 0 and print as "0.000".
    err << ' ' << FpingMillis(std::max<int64_t>(minMicros_, 0)) << " ms (min round trip time)\n"
        << ' ' << FpingMillis(int64_t(average)) << " ms (avg round trip time)\n"
        << ' ' << FpingMillis(std::max<int64_t>(maxMicros_, 0)) << " ms (max round trip time)\n";
    std::snprintf(text, sizeof text, " %12.3f sec (elapsed real time)\n",
                  std::chrono::duration<double>(elapsed).count());
    err << text;
}

} // namespace cli
