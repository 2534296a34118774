#pragma once

// The host list's targets within the one prober that /probe shares: kept
// with AddTargets() and RemoveTargets(), so that a change of the list
// never touches a probe under way, and told apart from those probes in a
// snapshot.

#include "probe/Prober.h"

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace cli {

class ListedTargets {
public:
    explicit ListedTargets(probe::Prober& prober)
        : prober_(prober) {}

    // Makes hosts the list: hosts that stay (equal text, matched in order
    // of appearance) keep their targets and figures, new ones start fresh,
    // dropped ones go. Returns the ids in list order.
    std::vector<probe::TargetId> Set(const std::vector<std::string>& hosts);
    // The listed targets' figures, in list order.
    std::vector<probe::TargetSnapshot> Snapshot() const;
    // The same written over out, whose strings and histograms keep their
    // memory from one snapshot to the next.
    void Snapshot(std::vector<probe::TargetSnapshot>& out) const;

private:
    probe::Prober& prober_;
    mutable std::mutex mutex_;
    std::vector<std::string> hosts_;
    std::vector<probe::TargetId> ids_;
    std::unordered_map<probe::TargetId, size_t> positions_; // in ids_
};

} // namespace cli
