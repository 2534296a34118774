/*
 * Turns a new host list into the prober's targets by difference, and reads their figures back in
 * list order. Set() leaves hosts_, ids_ and positions_ describing one list, index for index, and
 * Snapshot() relies on that to sort what the prober returns. Both hold the mutex across their
 * calls to the prober, so a snapshot falls wholly before or after a change of the list.
 */
#include "cli/ListedTargets.h"

#include <deque>
#include <unordered_map>

namespace cli {

std::vector<probe::TargetId> ListedTargets::Set(const std::vector<std::string>& hosts) {
    std::lock_guard lock(mutex_);
    // A queue for each host, since a text may be listed twice: with a, a held as ids 1, 2, the
    // list a, b, a yields 1, a fresh id, 2.
    std::unordered_map<std::string, std::deque<probe::TargetId>> old;
    for (size_t i = 0; i < hosts_.size(); ++i)
        old[hosts_[i]].push_back(ids_[i]);
    std::vector<probe::TargetId> ids(hosts.size(), 0);
    std::vector<probe::TargetSpec> fresh;
    std::vector<size_t> freshAt;
    for (size_t i = 0; i < hosts.size(); ++i) {
        auto found = old.find(hosts[i]);
        if (found != old.end() && !found->second.empty()) {
            ids[i] = found->second.front();
            found->second.pop_front();
            continue;
        }
        probe::TargetSpec spec;
        spec.host = hosts[i];
        fresh.push_back(std::move(spec));
        // Remembers the gap to fill once AddTargets() returns, which must give its ids in the
        // order of fresh.
        freshAt.push_back(i);
    }
    std::vector<probe::TargetId> dropped;
    // Ids still queued matched nothing, surplus duplicates included: a, a shrinking to a drops the
    // second id.
    for (auto& [host, left] : old)
        dropped.insert(dropped.end(), left.begin(), left.end());
    prober_.RemoveTargets(dropped);
    std::vector<probe::TargetId> added = prober_.AddTargets(fresh);
    for (size_t i = 0; i < added.size(); ++i)
        ids[freshAt[i]] = added[i];
    hosts_ = hosts;
    ids_ = ids;
    // Rebuilt whole, since a kept id may have moved to another index.
    positions_.clear();
    for (size_t i = 0; i < ids_.size(); ++i)
        positions_.emplace(ids_[i], i);
    return ids;
}

std::vector<probe::TargetSnapshot> ListedTargets::Snapshot() const {
    std::vector<probe::TargetSnapshot> listed;
    Snapshot(listed);
    return listed;
}

void ListedTargets::Snapshot(std::vector<probe::TargetSnapshot>& out) const {
    std::lock_guard lock(mutex_);
    prober_.Snapshot(0, SIZE_MAX, out);
    // The prober keeps its targets in the order they came, most often the
    // list's own: then the snapshot is already the list's.
    bool inOrder = out.size() == ids_.size();
    for (size_t i = 0; inOrder && i < out.size(); ++i)
        inOrder = out[i].id == ids_[i];
    if (inOrder)
        return;
    // With ids_ 7, 9 and out holding 9, 8, 7, target 9 goes to slot 1, 8 is left out as unlisted,
    // and 7 goes to slot 0.
    std::vector<probe::TargetSnapshot> listed(ids_.size());
    std::vector<bool> present(ids_.size(), false);
    for (probe::TargetSnapshot& target : out)
        if (auto found = positions_.find(target.id); found != positions_.end()) {
            listed[found->second] = std::move(target);
            present[found->second] = true;
        }
    // Every listed id is in the prober while the lock is held.
    out.clear();
    for (size_t i = 0; i < listed.size(); ++i)
        if (present[i])
            out.push_back(std::move(listed[i]));
}

} // namespace cli
