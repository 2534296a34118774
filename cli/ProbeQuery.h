#pragma once

// /probe?target=HOST: one host probed on request, as Prometheus's
// relabelling drives it. What the query asks for, checked, and the page
// its answer makes, as pure functions of their inputs.

#include "probe/Prober.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace cli {

struct ProbeQuery {
    std::string host;
    uint32_t count = 3;
    std::chrono::milliseconds interval{1000};
    std::chrono::milliseconds timeout{1000};
    uint16_t size = 56;
    uint8_t ttl = 64;
    bool dontFragment = false;
    probe::Family family = probe::Family::Any;
    // When the answer is due, from the scraper's time-out; none: when the
    // count is done.
    std::optional<std::chrono::milliseconds> deadline;
};

// The parameters of query (interval, timeout, size, ttl, df and family
// default to defaults) and the value of X-Prometheus-Scrape-Timeout-Seconds,
// if sent; a text naming the bad parameter where one is bad.
std::variant<ProbeQuery, std::string> ParseProbeQuery(std::string_view query,
                                                      std::optional<std::string_view> scrapeTimeout,
                                                      const probe::Options& defaults);

// The page of one probe's figures; duration is how long it took.
std::string RenderProbe(const probe::TargetSnapshot& target, std::chrono::nanoseconds duration);

} // namespace cli
