#include "cli/Metrics.h"

#include "engine/IcmpStatus.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>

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

// How far a sample's value and the line's end may reach: 20 digits for a
// count, 24 characters for the longest double (-2.2250738585072014e-308).
constexpr size_t kValueRoom = 32;

char* Put(char* at, std::string_view text) {
    if (!text.empty())
        std::memcpy(at, text.data(), text.size());
    return at + text.size();
}

char* PutNumber(char* at, uint64_t value) {
    return std::to_chars(at, at + kValueRoom, value).ptr;
}

// The shortest text that reads back as the same double: plain digits for
// counts, time stamps and most round trips, an exponent for the very small.
char* PutNumber(char* at, double value) {
    double size = std::fabs(value);
    auto format = size == 0 || (size >= 1e-4 && size < 1e15) ? std::chars_format::fixed
                                                             : std::chars_format::scientific;
    return std::to_chars(at, at + kValueRoom, value, format).ptr;
}

// "name{", for each family by its section.
std::vector<std::string> SamplePrefixes() {
    std::vector<std::string> prefixes;
    for (const Family* family : kFamilies)
        prefixes.push_back(std::string(family->name) + '{');
    return prefixes;
}

const std::vector<std::string> kPrefixes = SamplePrefixes();
const std::string kBucket = std::string(kRtt.name) + "_bucket{";
const std::string kSum = std::string(kRtt.name) + "_sum{";
const std::string kCount = std::string(kRtt.name) + "_count{";

std::string Label(std::string_view name, std::string_view value) {
    std::string text = ",";
    text += name;
    text += "=\"";
    AppendLabelValue(text, value);
    text += '"';
    return text;
}

} // namespace

// Writes straight into the page's own bytes from start on (what lies past it
// is overwritten): grown a block at a time, so that the zeros a resize
// writes are still in the cache when overwritten, and trimmed to what was
// written when done.
class MetricsWriter::Cursor {
public:
    Cursor(std::string& out, size_t start)
        : out_(out)
        , end_(start) {}
    ~Cursor() { out_.resize(end_); }
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;

    size_t Size() const { return end_; }

    void Append(std::string_view text) { Done(Put(Room(text.size()), text)); }

    // prefix labels more} value: prefix is "name{", labels and more are
    // escaped and joined.
    template <typename Value>
    void Sample(std::string_view prefix, std::string_view labels, std::string_view more,
                Value value) {
        char* at = Room(prefix.size() + labels.size() + more.size() + 2 + kValueRoom);
        at = Put(at, prefix);
        at = Put(at, labels);
        at = Put(at, more);
        *at++ = '}';
        *at++ = ' ';
        at = PutNumber(at, value);
        *at++ = '\n';
        Done(at);
    }

    void Header(const Family& family) {
        Append("# HELP ");
        Append(family.name);
        Append(" ");
        Append(family.help);
        Append("\n# TYPE ");
        Append(family.name);
        Append(" ");
        Append(family.type);
        Append("\n");
    }

private:
    static constexpr size_t kBlock = 16 * 1024;

    // Where the next bytes go, with room for at least bytes of them.
    char* Room(size_t bytes) {
        if (out_.size() - end_ < bytes)
            out_.resize(end_ + std::max(bytes, kBlock));
        return out_.data() + end_;
    }
    void Done(char* at) { end_ = static_cast<size_t>(at - out_.data()); }

    std::string& out_;
    size_t end_;
};

MetricsWriter::MetricsWriter(const std::vector<probe::TargetSnapshot>& targets,
                             const Exposition& exposition, const MetricsLabels& labels)
    : targets_(targets)
    , exposition_(exposition)
    , labels_(labels) {
    for (int64_t bound : exposition.bucketBoundsMicros) {
        std::string text = ",le=\"";
        AppendNumber(text, static_cast<double>(bound) / 1e6);
        le_.push_back(text + '"');
    }
    le_.push_back(",le=\"+Inf\"");
    // The last slot counts every status outside the engine's table.
    for (size_t slot = 0; slot < probe::kErrorSlots; ++slot) {
        uint32_t status = probe::ErrorSlotStatus(slot);
        bool other = status == 0;
        errors_.push_back(Label("status", other ? "other" : std::to_string(status)) +
                          Label("reason", other ? "other" : IcmpStatusReason(status)));
    }
}

MetricsWriter::MetricsWriter(const std::vector<probe::TargetSnapshot>& targets,
                             const Exposition& exposition)
    : MetricsWriter(targets, exposition, own_) {
    own_.Update(targets, exposition.labels);
}

size_t MetricsWriter::SizeHint() const {
    // Each line is a name, the labels, a label or two more and a value.
    size_t lines = 12 + le_.size() + 2;
    size_t size = 4096;
    for (size_t i = 0; i < targets_.size(); ++i)
        size += lines * (labels_.Series(i).size() + 96) + labels_.HostSeries(i).size() + 64;
    return size;
}

// Only the classes that occurred: fifteen mostly empty series per host
// would dwarf the rest of a scrape.
void MetricsWriter::AppendErrors(Cursor& out, size_t i) const {
    const probe::Statistics& stats = targets_[i].stats;
    for (size_t slot = 0; slot < probe::kErrorSlots; ++slot)
        if (uint64_t count = stats.errors[slot]; count != 0)
            out.Sample(kPrefixes[kErrorsSection], labels_.Series(i), errors_[slot], count);
}

void MetricsWriter::AppendHistogram(Cursor& out, size_t i) const {
    const probe::TargetSnapshot& target = targets_[i];
    if (target.histogram.size() != le_.size())
        return;
    const std::string& labels = labels_.Series(i);
    uint64_t cumulative = 0;
    for (size_t b = 0; b < le_.size(); ++b) {
        cumulative += target.histogram[b];
        out.Sample(kBucket, labels, le_[b], cumulative);
    }
    out.Sample(kSum, labels, {}, static_cast<double>(target.rttSumMicros) / 1e6);
    out.Sample(kCount, labels, {}, cumulative);
}

void MetricsWriter::AppendTarget(Cursor& out, size_t i) const {
    const probe::TargetSnapshot& target = targets_[i];
    const probe::Statistics& stats = target.stats;
    const std::string& prefix = kPrefixes[section_];
    if (section_ == kResolvableSection)
        return out.Sample(prefix, labels_.HostSeries(i), {}, uint64_t{target.resolvable});
    // A name that has not resolved for the rounds that make a host down
    // is down, also one that never resolved, or an alert on up == 0 would
    // never fire for it; a lookup failing once is no outage.
    bool down = stats.state == probe::State::NotAnswering ||
                (stats.state == probe::State::Unresolvable &&
                 stats.consecutiveLosses >= exposition_.downAfter);
    if (!HasAddress(target)) {
        if (section_ == kUpSection && down)
            out.Sample(prefix, labels_.HostSeries(i), {}, uint64_t{0});
        return;
    }
    const std::string& labels = labels_.Series(i);
    // A host not yet heard of either way is neither up nor down.
    bool known = stats.state != probe::State::Unknown;
    switch (section_) {
    case kRequestsSection:
        return out.Sample(prefix, labels, {}, stats.sent);
    case kRepliesSection:
        return out.Sample(prefix, labels, {}, stats.received);
    case kTimeoutsSection:
        return out.Sample(prefix, labels, {}, stats.lost);
    case kDuplicatesSection:
        return out.Sample(prefix, labels, {}, stats.duplicates);
    case kLateSection:
        return out.Sample(prefix, labels, {}, stats.late);
    case kErrorsSection:
        return AppendErrors(out, i);
    case kRttSection:
        return AppendHistogram(out, i);
    case kUpSection:
        if (known)
            out.Sample(prefix, labels, {}, uint64_t{!down && stats.received > 0});
        return;
    case kReplyTtlSection:
        if (stats.replyTtl >= 0)
            out.Sample(prefix, labels, {}, uint64_t(stats.replyTtl));
        return;
    case kJitterSection:
        if (stats.received >= 2)
            out.Sample(prefix, labels, {}, stats.JitterMicros() / 1e6);
        return;
    case kLastChangeSection:
        if (known)
            out.Sample(prefix, labels, {},
                       std::chrono::duration<double>(stats.stateSince.time_since_epoch()).count());
        return;
    }
}

bool MetricsWriter::Write(std::string& text, size_t bytes) {
    return Write(text, text.size(), bytes);
}

bool MetricsWriter::WriteOver(std::string& scratch, size_t bytes) {
    return Write(scratch, 0, bytes);
}

bool MetricsWriter::Write(std::string& text, size_t from, size_t bytes) {
    Cursor out(text, from);
    const size_t start = out.Size();
    while (section_ < kSections && out.Size() - start < bytes) {
        if (section_ == kRttSection && exposition_.bucketBoundsMicros.empty()) {
            ++section_;
            continue;
        }
        if (!begun_)
            out.Header(*kFamilies[section_]);
        begun_ = true;
        if (section_ == kBuildInfoSection) {
            std::string labels = Label("version", exposition_.version).substr(1);
            for (const auto& [name, value] : exposition_.labels)
                labels += Label(name, value);
            out.Sample(kPrefixes[section_], labels, {}, uint64_t{1});
            ++section_;
            begun_ = false;
            continue;
        }
        while (next_ < targets_.size() && out.Size() - start < bytes)
            AppendTarget(out, next_++);
        if (next_ == targets_.size()) {
            ++section_;
            next_ = 0;
            begun_ = false;
        }
    }
    return out.Size() > start;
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
                   MetricsLabels& labels, std::string& out) {
    labels.Update(targets, exposition.labels);
    MetricsWriter writer(targets, exposition, labels);
    // Reserved at once, so that the buffer of a large scrape is never
    // copied to grow.
    out.reserve(out.size() + writer.SizeHint());
    writer.Write(out, SIZE_MAX);
}

void RenderMetrics(const std::vector<probe::TargetSnapshot>& targets, const Exposition& exposition,
                   std::string& out) {
    MetricsLabels labels;
    RenderMetrics(targets, exposition, labels, out);
}

} // namespace cli
