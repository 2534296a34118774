/*
 * Checks the parameters of one probe request and renders the result in Prometheus's text format.
 * ParseProbeQuery starts from the defaults, lets Apply overwrite one field per parameter and stops
 * at the first bad one, returning its message in place of a query; then it fits the time-out to
 * the scraper's deadline. RenderProbe works from a snapshot and leaves out series that have no
 * value, so a probe without a reply shows an error status where the round-trip times would be. No
 * state is kept between calls.
 */
#include "cli/ProbeQuery.h"

#include "cli/HttpRequest.h"
#include "cli/Metrics.h"
#include "engine/IcmpRecords.h"
#include "engine/IcmpStatus.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace cli {
namespace {

std::string Bad(const std::string& name, const std::string& value, const std::string& want) {
    return name + ": '" + value + "' is not " + want;
}

// from_chars takes no leading blanks or plus sign, and no minus sign for an unsigned type; ptr ==
// end refuses a tail, as in 10x. A number too large for 64 bits comes back as an error. When this
// returns false, out may already hold a number outside the range, so use it only on true.
bool WholeNumber(const std::string& text, uint64_t low, uint64_t high, uint64_t& out) {
    auto end = text.data() + text.size();
    auto [ptr, error] = std::from_chars(text.data(), end, out);
    return !text.empty() && error == std::errc{} && ptr == end && out >= low && out <= high;
}

// What the scraper waits before it gives up, less a margin for the answer
// to reach it.
std::optional<std::chrono::milliseconds> Deadline(std::string_view header) {
    double seconds = 0;
    auto end = header.data() + header.size();
    auto [ptr, error] = std::from_chars(header.data(), end, seconds);
    // Written as !(seconds > 0) so that NaN, which from_chars can return, is refused too; infinity
    // falls to the upper limit. An unusable header means no deadline and does not fail the
    // request.
    if (error != std::errc{} || ptr != end || !(seconds > 0) || seconds > 3600)
        return std::nullopt;
    auto whole = std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
    // A quarter of the time, at most half a second: 10 s give 10000 - 500 = 9500 ms, 1 s gives
    // 1000 - 250 = 750 ms. The lower bound of 1 ms catches values that are cut to 0, such as
    // 0.0005 s.
    auto margin = std::min(std::chrono::milliseconds(500), whole / 4);
    return std::max(std::chrono::milliseconds(1), whole - margin);
}

// Sets one parameter of query; "" when it took, else why not.
std::string Apply(ProbeQuery& query, const std::string& name, const std::string& value) {
    // The ranges checked below also make the casts lossless: 65500 fits size's 16 bits and 255
    // fits ttl's 8. Widen a range only together with its field.
    uint64_t number = 0;
    if (name == "target") {
        if (value.empty() || value.size() > 255)
            return Bad(name, value, "a host name or address");
        query.host = value;
    } else if (name == "count") {
        if (!WholeNumber(value, 1, 100, number))
            return Bad(name, value, "a whole number from 1 to 100");
        query.count = static_cast<uint32_t>(number);
    } else if (name == "interval" || name == "timeout") {
        if (!WholeNumber(value, 1, 60000, number))
            return Bad(name, value, "a number of milliseconds from 1 to 60000");
        (name == "interval" ? query.interval : query.timeout) = std::chrono::milliseconds(number);
    } else if (name == "size") {
        if (!WholeNumber(value, 0, 65500, number))
            return Bad(name, value, "a number of bytes from 0 to 65500");
        query.size = static_cast<uint16_t>(number);
    } else if (name == "ttl") {
        if (!WholeNumber(value, 1, 255, number))
            return Bad(name, value, "a whole number from 1 to 255");
        query.ttl = static_cast<uint8_t>(number);
    } else if (name == "df") {
        if (value != "0" && value != "1" && value != "true" && value != "false")
            return Bad(name, value, "0, 1, true or false");
        query.dontFragment = value == "1" || value == "true";
    } else if (name == "family") {
        if (value != "ipv4" && value != "ipv6")
            return Bad(name, value, "ipv4 or ipv6");
        query.family = value == "ipv4" ? probe::Family::IPv4 : probe::Family::IPv6;
    } else {
        // An unknown name is an error, so that a mistyped parameter does not pass unnoticed.
        return name + ": not a parameter of /probe (target, count, interval, timeout, size, ttl, "
                      "df, family)";
    }
    return {};
}

void AppendGauge(std::string& out, const char* name, const char* help, double value) {
    AppendUnlabelledSeries(out, name, "gauge", help, value);
}

// The status that ended a request without a reply: the most frequent ICMP
// error, else a time-out, else the name's failure to resolve.
uint32_t FailureStatus(const probe::TargetSnapshot& target) {
    const probe::Statistics& stats = target.stats;
    // kErrorSlots, one past the last index, means that no error was found yet. The comparison is
    // strict, so the lower slot wins a tie: counts of 0, 2, 2 choose slot 1.
    size_t worst = probe::kErrorSlots;
    for (size_t slot = 0; slot < probe::kErrorSlots; ++slot)
        if (stats.errors[slot] > 0 &&
            (worst == probe::kErrorSlots || stats.errors[slot] > stats.errors[worst]))
            worst = slot;
    // Without an ICMP error, nothing sent and no address known is put down to the name; everything
    // else counts as a time-out.
    if (worst == probe::kErrorSlots)
        return stats.sent == 0 && target.address.family == probe::Family::Any ? IP_BAD_DESTINATION
                                                                              : IP_REQ_TIMED_OUT;
    // The last slot stands for general failure; the others are offsets from kFirstErrorStatus.
    return worst + 1 == probe::kErrorSlots
               ? IP_GENERAL_FAILURE
               : probe::kFirstErrorStatus + static_cast<uint32_t>(worst);
}

} // namespace

std::variant<ProbeQuery, std::string> ParseProbeQuery(std::string_view text,
                                                      std::optional<std::string_view> scrapeTimeout,
                                                      const probe::Options& defaults) {
    std::vector<std::pair<std::string, std::string>> parameters;
    if (!ParseQuery(text, parameters))
        return std::string("the query has a malformed %-escape");
    // The count is not taken from defaults: it stays at 3 unless the query sets it.
    ProbeQuery query;
    query.interval = defaults.interval;
    query.timeout = defaults.timeout;
    query.size = defaults.size;
    query.ttl = defaults.ttl;
    query.dontFragment = defaults.dontFragment;
    query.family = defaults.family;
    // Applied in the order of parameters, so the later value stands where a name comes twice.
    for (const auto& [name, value] : parameters)
        if (std::string why = Apply(query, name, value); !why.empty())
            return why;
    if (query.host.empty())
        return std::string("target: missing (/probe?target=HOST)");
    if (scrapeTimeout)
        query.deadline = Deadline(*scrapeTimeout);
    // No request should wait for its reply past the deadline: a time-out of 1000 ms under a
    // deadline of 750 ms becomes 750 ms. This has to follow Apply, which may have set the
    // time-out.
    if (query.deadline)
        query.timeout = std::min(query.timeout, *query.deadline);
    return query;
}

std::string RenderProbe(const probe::TargetSnapshot& target, std::chrono::nanoseconds duration) {
    const probe::Statistics& stats = target.stats;
    std::string out;
    AppendGauge(out, "tarnwick_probe_success", "1 when any echo reply came, else 0.",
                stats.received > 0 ? 1 : 0);
    AppendGauge(out, "tarnwick_probe_duration_seconds", "How long the probe took.",
                std::chrono::duration<double>(duration).count());
    AppendGauge(out, "tarnwick_probe_sent", "Echo requests sent.", double(stats.sent));
    AppendGauge(out, "tarnwick_probe_received", "Echo replies received within the time-out.",
                double(stats.received));
    // Left out when nothing was sent, as the ratio would divide by zero. min keeps the difference
    // from passing below zero should more replies than requests be counted; 3 sent and 2 received
    // give 1/3.
    if (stats.sent > 0)
        AppendGauge(out, "tarnwick_probe_loss_ratio",
                    "Requests sent without a reply, of those sent.",
                    double(stats.sent - std::min(stats.sent, stats.received)) / double(stats.sent));
    if (stats.received > 0) {
        out += "# HELP tarnwick_probe_rtt_seconds Round-trip times of the replies.\n"
               "# TYPE tarnwick_probe_rtt_seconds gauge\n";
        // HELP and TYPE stand once above the samples, which differ in their stat label alone. The
        // figures are in microseconds: 1500 is written as 0.0015 seconds.
        std::pair<const char*, double> rtts[] = {{"min", double(stats.rttMinMicros)},
                                                 {"avg", stats.rttMeanMicros},
                                                 {"max", double(stats.rttMaxMicros)},
                                                 {"stddev", stats.RttStddevMicros()},
                                                 {"last", double(stats.rttLastMicros)}};
        for (const auto& [stat, micros] : rtts) {
            out += "tarnwick_probe_rtt_seconds{stat=\"";
            out += stat;
            out += "\"} ";
            AppendNumber(out, micros / 1e6);
            out += '\n';
        }
    }
    // A negative value means that no TTL is known.
    if (stats.replyTtl >= 0)
        AppendGauge(out, "tarnwick_probe_reply_ttl", "The last reply's TTL or hop limit.",
                    stats.replyTtl);
    if (target.address.family != probe::Family::Any)
        AppendGauge(out, "tarnwick_probe_ip_protocol", "4 or 6: the family of the address probed.",
                    target.address.family == probe::Family::IPv4 ? 4 : 6);
    // The sample's value is a constant 1; what it tells is in the labels.
    if (stats.received == 0) {
        uint32_t status = FailureStatus(target);
        out += "# HELP tarnwick_probe_error_info What ended the requests that got no reply.\n"
               "# TYPE tarnwick_probe_error_info gauge\n"
               "tarnwick_probe_error_info{status=\"";
        out += std::to_string(status);
        out += "\",reason=\"";
        AppendLabelValue(out, IcmpStatusReason(status));
        out += "\"} 1\n";
    }
    return out;
}

} // namespace cli
