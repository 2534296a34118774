#include "cli/ListedTargets.h"

#include <deque>
#include <unordered_map>

namespace cli {

std::vector<probe::TargetId> ListedTargets::Set(const std::vector<std::string>& hosts) {
    std::lock_guard lock(mutex_);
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
        freshAt.push_back(i);
    }
    std::vector<probe::TargetId> dropped;
    for (auto& [host, left] : old)
        dropped.insert(dropped.end(), left.begin(), left.end());
    prober_.RemoveTargets(dropped);
    std::vector<probe::TargetId> added = prober_.AddTargets(fresh);
    for (size_t i = 0; i < added.size(); ++i)
        ids[freshAt[i]] = added[i];
    hosts_ = hosts;
    ids_ = ids;
    return ids;
}

std::vector<probe::TargetSnapshot> ListedTargets::Snapshot() const {
    std::lock_guard lock(mutex_);
    std::unordered_map<probe::TargetId, size_t> position;
    position.reserve(ids_.size());
    for (size_t i = 0; i < ids_.size(); ++i)
        position.emplace(ids_[i], i);
    std::vector<probe::TargetSnapshot> all = prober_.Snapshot();
    std::vector<probe::TargetSnapshot> listed(ids_.size());
    std::vector<bool> present(ids_.size(), false);
    for (probe::TargetSnapshot& target : all)
        if (auto found = position.find(target.id); found != position.end()) {
            listed[found->second] = std::move(target);
            present[found->second] = true;
        }
    // Every listed id is in the prober while the lock is held.
    std::vector<probe::TargetSnapshot> kept;
    kept.reserve(listed.size());
    for (size_t i = 0; i < listed.size(); ++i)
        if (present[i])
            kept.push_back(std::move(listed[i]));
    return kept;
}

} // namespace cli
