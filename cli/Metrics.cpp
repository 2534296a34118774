#include "cli/Metrics.h"

#include "engine/IcmpStatus.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <unordered_set>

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
                     "1 while the host answers, 0 after the set number of rounds in a row "
                     "without a reply, lost or with a name that did not resolve."};
constexpr Family kReplyTtl{"tarnwick_probe_reply_ttl", "gauge",
                           "The TTL or hop limit of the last reply: a change is a changed path."};
constexpr Family kJitter{"tarnwick_probe_jitter_seconds", "gauge",
                         "Mean absolute difference of consecutive round-trip times (RFC 3550's "
                         "interarrival jitter without its 1/16 smoothing)."};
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
using cli::AppendNumber; // and the double's, which is everyone's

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

void AppendEscapedLabel(std::string& out, std::string_view name, std::string_view escaped) {
    if (!out.empty())
        out += ',';
    out += name;
    out += "=\"";
    out += escaped;
    out += '"';
}

void AppendLabel(std::string& out, std::string_view name, std::string_view value) {
    std::string escaped;
    AppendLabelValue(escaped, value);
    AppendEscapedLabel(out, name, escaped);
}

// Each target's host label, escaped and made unique: two names that differ
// only in bytes that are no UTF-8 escape alike, and two series with the
// same labels would make Prometheus drop one. A repeat gains "~2", "~3"...
std::vector<std::string> UniqueHostValues(const std::vector<probe::TargetSnapshot>& targets) {
    std::vector<std::string> values(targets.size());
    std::unordered_set<std::string> seen;
    for (size_t i = 0; i < targets.size(); ++i) {
        std::string escaped;
        AppendLabelValue(escaped, targets[i].host);
        std::string value = escaped;
        for (int n = 2; !seen.insert(value).second; ++n)
            value = escaped + "~" + std::to_string(n);
        values[i] = std::move(value);
    }
    return values;
}

void AppendExtraLabels(std::string& out, const Exposition& exposition) {
    for (const auto& [name, value] : exposition.labels)
        AppendLabel(out, name, value);
}

// The length of the well-formed UTF-8 sequence text begins with (its first
// byte not ASCII), or 0 where it begins with none.
size_t Utf8SequenceLength(std::string_view text) {
    auto byte = [&text](size_t i) { return i < text.size() ? uint8_t(text[i]) : 0; };
    auto continues = [&byte](size_t i) { return (byte(i) & 0xC0) == 0x80; };
    uint8_t lead = byte(0);
    // The second byte's range, narrower after some leads (no overlong forms,
    // no surrogates, nothing past U+10FFFF).
    uint8_t low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    uint8_t high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    if (length == 0 || byte(1) < low || byte(1) > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if (!continues(i))
            return 0;
    return length;
}

// Only a target that has had an address has series of its own: before that
// it has neither requests nor an address to name them by.
bool HasAddress(const probe::TargetSnapshot& target) {
    return target.address.family != probe::Family::Any;
}

// Only the classes that occurred: fifteen mostly empty series per host
// would dwarf the rest of a scrape.
void AppendErrors(std::string& out, const std::string& labels, const probe::Statistics& stats) {
    std::string series;
    for (size_t slot = 0; slot < probe::kErrorSlots; ++slot) {
        uint64_t count = stats.errors[slot];
        if (count == 0)
            continue;
        // The last slot counts every status outside the engine's table.
        uint32_t status = probe::ErrorSlotStatus(slot);
        series = labels;
        bool other = status == 0;
        AppendLabel(series, "status", other ? "other" : std::to_string(status));
        AppendLabel(series, "reason", other ? "other" : IcmpStatusReason(status));
        AppendSample(out, kErrors.name, series, count);
    }
}

const std::string kBucket = std::string(kRtt.name) + "_bucket{";
const std::string kSum = std::string(kRtt.name) + "_sum";
const std::string kCount = std::string(kRtt.name) + "_count";

void AppendHistogram(std::string& out, const std::string& labels,
                     const probe::TargetSnapshot& target, const std::vector<std::string>& le) {
    if (target.histogram.size() != le.size())
        return;
    uint64_t cumulative = 0;
    for (size_t b = 0; b < le.size(); ++b) {
        cumulative += target.histogram[b];
        out += kBucket;
        out += labels;
        out += le[b];
        out += "} ";
        AppendNumber(out, cumulative);
        out += '\n';
    }
    AppendSample(out, kSum, labels, static_cast<double>(target.rttSumMicros) / 1e6);
    AppendSample(out, kCount, labels, cumulative);
}

// The families in the order of the page.
enum Section : size_t {
    kRequestsSection,
    kRepliesSection,
    kTimeoutsSection,
    kDuplicatesSection,
    kLateSection,
    kErrorsSection,
    kRttSection,
    kUpSection,
    kReplyTtlSection,
    kJitterSection,
    kLastChangeSection,
    kResolvableSection,
    kBuildInfoSection,
    kSections
};

constexpr const Family* kFamilies[kSections] = {
    &kRequests, &kReplies,  &kTimeouts, &kDuplicates, &kLate,       &kErrors,   &kRtt,
    &kUp,       &kReplyTtl, &kJitter,   &kLastChange, &kResolvable, &kBuildInfo};

} // namespace

MetricsWriter::MetricsWriter(const std::vector<probe::TargetSnapshot>& targets,
                             const Exposition& exposition)
    : targets_(targets)
    , exposition_(exposition) {
    labels_.resize(targets.size());
    hostLabels_.resize(targets.size());
    std::vector<std::string> hosts = UniqueHostValues(targets);
    for (size_t i = 0; i < targets.size(); ++i) {
        const probe::TargetSnapshot& target = targets[i];
        AppendEscapedLabel(hostLabels_[i], "host", hosts[i]);
        AppendExtraLabels(hostLabels_[i], exposition);
        if (!HasAddress(target))
            continue;
        AppendEscapedLabel(labels_[i], "host", hosts[i]);
        AppendLabel(labels_[i], "address", target.address.ToString());
        AppendLabel(labels_[i], "family", probe::FamilyName(target.address.family));
        AppendExtraLabels(labels_[i], exposition);
    }
    for (int64_t bound : exposition.bucketBoundsMicros) {
        std::string text = ",le=\"";
        AppendSeconds(text, bound);
        le_.push_back(text + '"');
    }
    le_.push_back(",le=\"+Inf\"");
}

size_t MetricsWriter::SizeHint() const {
    // Each line is a name, the labels, a label or two more and a value.
    size_t lines = 12 + le_.size() + 2;
    size_t size = 4096;
    for (size_t i = 0; i < targets_.size(); ++i)
        size += lines * (labels_[i].size() + 96) + hostLabels_[i].size() + 64;
    return size;
}

void MetricsWriter::AppendTarget(std::string& out, size_t i) const {
    const probe::TargetSnapshot& target = targets_[i];
    const probe::Statistics& stats = target.stats;
    if (section_ == kResolvableSection) {
        AppendSample(out, kResolvable.name, hostLabels_[i], uint64_t{target.resolvable});
        return;
    }
    // A name that has not resolved for the rounds that make a host down
    // is down, also one that never resolved, or an alert on up == 0 would
    // never fire for it; a lookup failing once is no outage.
    bool down = stats.state == probe::State::NotAnswering ||
                (stats.state == probe::State::Unresolvable &&
                 stats.consecutiveLosses >= exposition_.downAfter);
    if (!HasAddress(target)) {
        if (section_ == kUpSection && down)
            AppendSample(out, kUp.name, hostLabels_[i], uint64_t{0});
        return;
    }
    const std::string& labels = labels_[i];
    // A host not yet heard of either way is neither up nor down.
    bool known = stats.state != probe::State::Unknown;
    switch (section_) {
    case kRequestsSection:
        return AppendSample(out, kRequests.name, labels, stats.sent);
    case kRepliesSection:
        return AppendSample(out, kReplies.name, labels, stats.received);
    case kTimeoutsSection:
        return AppendSample(out, kTimeouts.name, labels, stats.lost);
    case kDuplicatesSection:
        return AppendSample(out, kDuplicates.name, labels, stats.duplicates);
    case kLateSection:
        return AppendSample(out, kLate.name, labels, stats.late);
    case kErrorsSection:
        return AppendErrors(out, labels, stats);
    case kRttSection:
        return AppendHistogram(out, labels, target, le_);
    case kUpSection:
        if (known)
            AppendSample(out, kUp.name, labels, uint64_t{!down && stats.received > 0});
        return;
    case kReplyTtlSection:
        if (stats.replyTtl >= 0)
            AppendSample(out, kReplyTtl.name, labels, uint64_t(stats.replyTtl));
        return;
    case kJitterSection:
        if (stats.received >= 2)
            AppendSample(out, kJitter.name, labels, stats.JitterMicros() / 1e6);
        return;
    case kLastChangeSection:
        if (known)
            AppendSample(
                out, kLastChange.name, labels,
                std::chrono::duration<double>(stats.stateSince.time_since_epoch()).count());
        return;
    }
}

bool MetricsWriter::Write(std::string& out, size_t bytes) {
    const size_t start = out.size();
    while (section_ < kSections && out.size() - start < bytes) {
        if (section_ == kRttSection && exposition_.bucketBoundsMicros.empty()) {
            ++section_;
            continue;
        }
        if (!begun_)
            AppendHeader(out, *kFamilies[section_]);
        begun_ = true;
        if (section_ == kBuildInfoSection) {
            std::string labels;
            AppendLabel(labels, "version", exposition_.version);
            AppendExtraLabels(labels, exposition_);
            AppendSample(out, kBuildInfo.name, labels, uint64_t{1});
            ++section_;
            begun_ = false;
            continue;
        }
        while (next_ < targets_.size() && out.size() - start < bytes)
            AppendTarget(out, next_++);
        if (next_ == targets_.size()) {
            ++section_;
            next_ = 0;
            begun_ = false;
        }
    }
    return out.size() > start;
}

void AppendNumber(std::string& out, double value) {
    char text[64];
    double size = std::fabs(value);
    auto format = size == 0 || (size >= 1e-4 && size < 1e15) ? std::chars_format::fixed
                                                             : std::chars_format::scientific;
    auto end = std::to_chars(text, text + sizeof text, value, format).ptr;
    out.append(text, end);
}

void AppendUnlabelledSeries(std::string& out, const char* name, const char* type, const char* help,
                            double value) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
    out += name;
    out += ' ';
    AppendNumber(out, value);
    out += '\n';
}

void AppendLabelValue(std::string& out, std::string_view value) {
    for (size_t i = 0; i < value.size();) {
        char c = value[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            // Prometheus refuses a whole scrape over one label value that is
            // no UTF-8 (a host file in Latin-1, say): such bytes become U+FFFD.
            size_t length = Utf8SequenceLength(value.substr(i));
            if (length == 0) {
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(value, i, length);
                i += length;
            }
            continue;
        }
        ++i;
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

void RenderMetrics(const std::vector<probe::TargetSnapshot>& targets, const Exposition& exposition,
                   std::string& out) {
    MetricsWriter writer(targets, exposition);
    // Reserved at once, so that the buffer of a large scrape is never
    // copied to grow.
    out.reserve(out.size() + writer.SizeHint());
    writer.Write(out, SIZE_MAX);
}

} // namespace cli
