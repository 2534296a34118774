#pragma once

// The exporter's /metrics page: the Prometheus text exposition (format
// 0.0.4) of the prober's figures, as a pure function of one snapshot, so
// that a scrape renders outside the core's lock and tests need no network.

#include "cli/MetricsLabels.h"
#include "probe/Prober.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cli {

struct Exposition {
    // Names and values added to every series (--label).
    std::vector<std::pair<std::string, std::string>> labels;
    std::string version; // of tarnwick_probe_build_info
    // The histogram's upper bounds in microseconds, as the prober keeps
    // them; empty: no tarnwick_probe_rtt_seconds.
    std::vector<int64_t> bucketBoundsMicros;
    // Rounds in a row that come to nothing before a host is down, a name
    // that does not resolve as a host that does not answer.
    uint32_t downAfter = 3;
};

// The media type of what RenderMetrics writes.
inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// Writes the exposition of targets (in their order) piece by piece, so that
// a large page can be sent while the rest of it is still being written. It
// keeps references: targets, exposition and labels must outlive it.
class MetricsWriter {
public:
    // labels: brought in line with targets and exposition.labels.
    MetricsWriter(const std::vector<probe::TargetSnapshot>& targets, const Exposition& exposition,
                  const MetricsLabels& labels);
    // With labels of its own.
    MetricsWriter(const std::vector<probe::TargetSnapshot>& targets, const Exposition& exposition);

    // Appends the next bytes of the page to out, at least that many unless
    // the page ends first; false when nothing was left to append.
    bool Write(std::string& out, size_t bytes);
    // The same written over scratch's bytes (no need to clear them first),
    // which are left as many as were written.
    bool WriteOver(std::string& scratch, size_t bytes);
    // A little more than the whole page takes.
    size_t SizeHint() const;

private:
    class Cursor;
    bool Write(std::string& text, size_t from, size_t bytes);
    void AppendTarget(Cursor& out, size_t index) const;
    void AppendErrors(Cursor& out, size_t index) const;
    void AppendHistogram(Cursor& out, size_t index) const;

    const std::vector<probe::TargetSnapshot>& targets_;
    const Exposition& exposition_;
    MetricsLabels own_;
    const MetricsLabels& labels_;
    std::vector<std::string> le_;     // ,le="..."} of each bucket
    std::vector<std::string> errors_; // ,status="...",reason="..."} of each error slot
    size_t section_ = 0;              // the family being written
    size_t next_ = 0;                 // its next target
    bool begun_ = false;              // its header written
};

// Appends the whole exposition of targets (in their order) to out.
void RenderMetrics(const std::vector<probe::TargetSnapshot>& targets, const Exposition& exposition,
                   std::string& out);
// The same with the labels kept from the page before, brought in line.
void RenderMetrics(const std::vector<probe::TargetSnapshot>& targets, const Exposition& exposition,
                   MetricsLabels& labels, std::string& out);

// Appends value as a label value: backslash, double quote and line feed
// escaped, everything else as it is.
void AppendLabelValue(std::string& out, std::string_view value);

// Appends a sample's value: the shortest text that reads back as the same
// double, plain digits for counts, time stamps and most round trips, an
// exponent for the very small.
void AppendNumber(std::string& out, double value);

// "# HELP", "# TYPE" and the one sample of a series without labels.
void AppendUnlabelledSeries(std::string& out, const char* name, const char* type, const char* help,
                            double value);

} // namespace cli
