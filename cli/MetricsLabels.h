#pragma once

// The label text of each target's series, escaped and joined once and kept
// from one page to the next while the hosts and a target's address stay as
// they were: most of a page is labels, and they seldom change.

#include "probe/Types.h"

#include <string>
#include <utility>
#include <vector>

namespace cli {

class MetricsLabels {
public:
    using Extra = std::vector<std::pair<std::string, std::string>>;

    // Brings the labels in line with targets (in their order) and the extra
    // labels added to every series.
    void Update(const std::vector<probe::TargetSnapshot>& targets, const Extra& extra);

    // host, address, family and the extra labels; empty for a target that
    // has had no address.
    const std::string& Series(size_t target) const { return targets_[target].series; }
    // host and the extra labels.
    const std::string& HostSeries(size_t target) const { return targets_[target].hostSeries; }

private:
    struct Target {
        std::string host; // as written
        probe::Address address;
        std::string hostValue; // escaped and made unique
        std::string series;
        std::string hostSeries;
    };

    bool SameHosts(const std::vector<probe::TargetSnapshot>& targets) const;
    void SetHostValues(const std::vector<probe::TargetSnapshot>& targets);
    void SetSeries(Target& target, const probe::Address& address) const;

    Extra extra_;
    std::string extraText_; // the extra labels, escaped and joined, each after a comma
    std::vector<Target> targets_;
};

} // namespace cli
