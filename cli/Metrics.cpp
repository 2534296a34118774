#include "cli/Metrics.h"

#include "engine/IcmpRecords.h"

#include <charconv>
#include <chrono>
#include <cmath>

namespace cli {
namespace {

// One metric family: its name and the two comment lines that open it.
struct Family {
    const char* name;
    const char* type;
    const char* help;
};

constexpr Family kRequests{"tarnwick_probe_requests_total", "counter", "Echo requests sent."};
constexpr Family kReplies{"tarnwick_probe_replies_total", "counter",
                          "Echo replies received within the time-out."};
constexpr Family kTimeouts{"tarnwick_probe_timeouts_total", "counter",
                           "Echo requests without a reply within the time-out, late replies "
                           "included."};
constexpr Family kDuplicates{"tarnwick_probe_duplicates_total", "counter",
                             "Further replies to a request already answered."};
constexpr Family kLate{"tarnwick_probe_late_replies_total", "counter",
                       "Replies that came after the time-out."};
constexpr Family kErrors{"tarnwick_probe_errors_total", "counter",
                         "ICMP errors and failed sends, by the engine's status code and reason."};
constexpr Family kRtt{"tarnwick_probe_rtt_seconds", "histogram",
                      "Round-trip time of the echo replies."};
constexpr Family kUp{"tarnwick_probe_up", "gauge",
                     "1 while the host answers, 0 after the set number of consecutive losses."};
constexpr Family kResolvable{"tarnwick_probe_resolvable", "gauge",
                             "1 when the host's name resolved in its last round, 0 when not."};
constexpr Family kLastChange{"tarnwick_probe_last_change_timestamp_seconds", "gauge",
                             "When the host last began or stopped answering, in seconds since "
                             "the epoch."};
constexpr Family kBuildInfo{"tarnwick_probe_build_info", "gauge",
                            "The version of tarnwick-probe, in a label; always 1."};

void AppendHeader(std::string& out, const Family& family) {
    out += "# HELP ";
    out += family.name;
    out += ' ';
    out += family.help;
    out += "\n# TYPE ";
    out += family.name;
    out += ' ';
    out += family.type;
    out += '\n';
}

void AppendNumber(std::string& out, uint64_t value) {
    char text[24];
    auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}

// The shortest text that reads back as the same double: plain digits for
// time stamps and most round-trip times, an exponent for the very small.
void AppendNumber(std::string& out, double value) {
    char text[64];
    double size = std::fabs(value);
    auto format = size == 0 || (size >= 1e-4 && size < 1e15) ? std::chars_format::fixed
                                                             : std::chars_format::scientific;
    auto end = std::to_chars(text, text + sizeof text, value, format).ptr;
    out.append(text, end);
}

void AppendSeconds(std::string& out, int64_t micros) {
    AppendNumber(out, static_cast<double>(micros) / 1e6);
}

// name{labels} value: labels are already escaped and joined.
template <typename Value>
void AppendSample(std::string& out, std::string_view name, std::string_view labels, Value value) {
    out += name;
    out += '{';
    out += labels;
    out += "} ";
    AppendNumber(out, value);
    out += '\n';
}

void AppendLabel(std::string& out, std::string_view name, std::string_view value) {
    if (!out.empty())
        out += ',';
    out += name;
    out += "=\"";
    AppendLabelValue(out, value);
    out += '"';
}

void AppendExtraLabels(std::string& out, const Exposition& exposition) {
    for (const auto& [name, value] : exposition.labels)
        AppendLabel(out, name, value);
}

// Only a target that has had an address has series of its own: before that
// it has neither requests nor an address to name them by.
bool HasAddress(const probe::TargetSnapshot& target) {
    return target.address.family != probe::Family::Any;
}

struct Labels {
    std::string target; // host, address, family and the extra labels
    std::string host;   // host and the extra labels
};

std::vector<Labels> LabelsOf(const std::vector<probe::TargetSnapshot>& targets,
                             const Exposition& exposition) {
    std::vector<Labels> all(targets.size());
    for (size_t i = 0; i < targets.size(); ++i) {
        const probe::TargetSnapshot& target = targets[i];
        AppendLabel(all[i].host, "host", target.host);
        AppendExtraLabels(all[i].host, exposition);
        if (!HasAddress(target))
            continue;
        AppendLabel(all[i].target, "host", target.host);
        AppendLabel(all[i].target, "address", target.address.ToString());
        AppendLabel(all[i].target, "family", probe::FamilyName(target.address.family));
        AppendExtraLabels(all[i].target, exposition);
    }
    return all;
}

template <typename Field>
void AppendCounter(std::string& out, const Family& family,
                   const std::vector<probe::TargetSnapshot>& targets,
                   const std::vector<Labels>& labels, Field field) {
    AppendHeader(out, family);
    for (size_t i = 0; i < targets.size(); ++i)
        if (HasAddress(targets[i]))
            AppendSample(out, family.name, labels[i].target, field(targets[i].stats));
}

// The status a slot of Statistics::errors counts; 0 for the slot of the rest.
uint32_t SlotStatus(size_t slot) {
    if (slot + 1 == probe::kErrorSlots)
        return 0;
    return probe::kFirstErrorStatus + static_cast<uint32_t>(slot);
}

// Only the classes that occurred: fifteen mostly empty series per host
// would dwarf the rest of a scrape.
void AppendErrors(std::string& out, const std::vector<probe::TargetSnapshot>& targets,
                  const std::vector<Labels>& labels) {
    AppendHeader(out, kErrors);
    std::string series;
    for (size_t i = 0; i < targets.size(); ++i) {
        if (!HasAddress(targets[i]))
            continue;
        for (size_t slot = 0; slot < probe::kErrorSlots; ++slot) {
            uint64_t count = targets[i].stats.errors[slot];
            if (count == 0)
                continue;
            uint32_t status = SlotStatus(slot);
            series = labels[i].target;
            AppendLabel(series, "status", status == 0 ? "other" : std::to_string(status));
            AppendLabel(series, "reason", ErrorReason(status));
            AppendSample(out, kErrors.name, series, count);
        }
    }
}

void AppendHistograms(std::string& out, const std::vector<probe::TargetSnapshot>& targets,
                      const std::vector<Labels>& labels, const Exposition& exposition) {
    const std::vector<int64_t>& bounds = exposition.bucketBoundsMicros;
    if (bounds.empty())
        return;
    std::vector<std::string> le;
    for (int64_t bound : bounds) {
        std::string text = ",le=\"";
        AppendSeconds(text, bound);
        le.push_back(text + '"');
    }
    le.push_back(",le=\"+Inf\"");

    AppendHeader(out, kRtt);
    const std::string bucket = std::string(kRtt.name) + "_bucket{";
    const std::string sum = std::string(kRtt.name) + "_sum";
    const std::string count = std::string(kRtt.name) + "_count";
    for (size_t i = 0; i < targets.size(); ++i) {
        const probe::TargetSnapshot& target = targets[i];
        if (!HasAddress(target) || target.histogram.size() != le.size())
            continue;
        uint64_t cumulative = 0;
        for (size_t b = 0; b < le.size(); ++b) {
            cumulative += target.histogram[b];
            out += bucket;
            out += labels[i].target;
            out += le[b];
            out += "} ";
            AppendNumber(out, cumulative);
            out += '\n';
        }
        AppendSample(out, sum, labels[i].target, static_cast<double>(target.rttSumMicros) / 1e6);
        AppendSample(out, count, labels[i].target, cumulative);
    }
}

void AppendStates(std::string& out, const std::vector<probe::TargetSnapshot>& targets,
                  const std::vector<Labels>& labels) {
    // A host not yet heard of either way is neither up nor down.
    auto known = [](const probe::TargetSnapshot& target) {
        return HasAddress(target) && target.stats.state != probe::State::Unknown;
    };
    AppendHeader(out, kUp);
    for (size_t i = 0; i < targets.size(); ++i)
        if (known(targets[i]))
            AppendSample(out, kUp.name, labels[i].target,
                         uint64_t{targets[i].stats.state == probe::State::Answering});

    AppendHeader(out, kLastChange);
    for (size_t i = 0; i < targets.size(); ++i) {
        if (!known(targets[i]))
            continue;
        std::chrono::duration<double> since = targets[i].stats.stateSince.time_since_epoch();
        AppendSample(out, kLastChange.name, labels[i].target, since.count());
    }

    AppendHeader(out, kResolvable);
    for (size_t i = 0; i < targets.size(); ++i)
        AppendSample(out, kResolvable.name, labels[i].host, uint64_t{targets[i].resolvable});
}

void AppendBuildInfo(std::string& out, const Exposition& exposition) {
    AppendHeader(out, kBuildInfo);
    std::string labels;
    AppendLabel(labels, "version", exposition.version);
    AppendExtraLabels(labels, exposition);
    AppendSample(out, kBuildInfo.name, labels, uint64_t{1});
}

} // namespace

void AppendLabelValue(std::string& out, std::string_view value) {
    for (char c : value) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            out += c;
        }
    }
}

const char* ErrorReason(uint32_t status) {
    struct Entry {
        uint32_t status;
        const char* reason;
    };
    static constexpr Entry table[] = {
        {IP_BUF_TOO_SMALL, "buffer_too_small"},
        {IP_DEST_NET_UNREACHABLE, "net_unreachable"},
        {IP_DEST_HOST_UNREACHABLE, "host_unreachable"},
        {IP_DEST_PROT_UNREACHABLE, "protocol_unreachable"},
        {IP_DEST_PORT_UNREACHABLE, "port_unreachable"},
        {IP_NO_RESOURCES, "no_resources"},
        {IP_BAD_OPTION, "bad_option"},
        {IP_HW_ERROR, "hardware_error"},
        {IP_PACKET_TOO_BIG, "fragmentation_needed"},
        {IP_REQ_TIMED_OUT, "timed_out"},
        {IP_BAD_REQ, "bad_request"},
        {IP_BAD_ROUTE, "bad_route"},
        {IP_TTL_EXPIRED_TRANSIT, "ttl_expired"},
        {IP_TTL_EXPIRED_REASSEM, "ttl_expired_reassembly"},
        {IP_PARAM_PROBLEM, "parameter_problem"},
        {IP_SOURCE_QUENCH, "source_quench"},
        {IP_OPTION_TOO_BIG, "option_too_big"},
        {IP_BAD_DESTINATION, "bad_destination"},
        {IP_ADDR_DELETED, "address_deleted"},
        {IP_SPEC_MTU_CHANGE, "spec_mtu_change"},
        {IP_MTU_CHANGE, "mtu_change"},
        {IP_GENERAL_FAILURE, "general_failure"},
        {IP_PENDING, "pending"},
    };
    for (const Entry& entry : table)
        if (entry.status == status)
            return entry.reason;
    return "other";
}

void RenderMetrics(const std::vector<probe::TargetSnapshot>& targets, const Exposition& exposition,
                   std::string& out) {
    // About what a host with a full histogram takes, so that a large scrape
    // grows its buffer once or twice rather than twenty times.
    out.reserve(out.size() + 1024 +
                targets.size() * (700 + 110 * (exposition.bucketBoundsMicros.size() + 3)));
    std::vector<Labels> labels = LabelsOf(targets, exposition);
    using Stats = probe::Statistics;
    AppendCounter(out, kRequests, targets, labels, [](const Stats& s) { return s.sent; });
    AppendCounter(out, kReplies, targets, labels, [](const Stats& s) { return s.received; });
    AppendCounter(out, kTimeouts, targets, labels, [](const Stats& s) { return s.lost; });
    AppendCounter(out, kDuplicates, targets, labels, [](const Stats& s) { return s.duplicates; });
    AppendCounter(out, kLate, targets, labels, [](const Stats& s) { return s.late; });
    AppendErrors(out, targets, labels);
    AppendHistograms(out, targets, labels, exposition);
    AppendStates(out, targets, labels);
    AppendBuildInfo(out, exposition);
}

} // namespace cli
