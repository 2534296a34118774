// The loop's target table: list changes, per-target settings and snapshots.

#include "probe/Loop.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace probe::detail {
namespace {

constexpr int64_t kMillisecond = 1'000'000;

// Starts from the settings given as `own` and overrides what the spec names; an interval of 20 ms
// becomes 20,000,000 ns. The checks run on the merged result, so they also catch a bad inherited
// value.
TargetSettings Resolve(const TargetSpec& spec, const TargetSettings& own) {
    TargetSettings settings = own;
    if (spec.count)
        settings.count = *spec.count;
    if (spec.interval)
        settings.intervalNanos = spec.interval->count() * kMillisecond;
    if (spec.timeout)
        settings.timeoutNanos = spec.timeout->count() * kMillisecond;
    if (spec.size)
        settings.size = *spec.size;
    if (spec.ttl)
        settings.ttl = *spec.ttl;
    if (spec.dontFragment)
        settings.dontFragment = *spec.dontFragment;
    if (spec.family)
        settings.family = *spec.family;
    if (settings.intervalNanos <= 0 || settings.timeoutNanos <= 0)
        throw std::invalid_argument("the interval and the time-out must be at least 1 ms");
    if (settings.ttl == 0)
        throw std::invalid_argument("the TTL must be at least 1");
    return settings;
}

// A single round is a sweep: the rate cap alone paces it.
int64_t Spread(const TargetSettings& settings) {
    return settings.count == 1 ? 0 : settings.intervalNanos;
}

} // namespace

// Targets with equal settings share one slot, counted in settingsUsers_. Slot 0 holds the loop's
// defaults and is not counted, which is why a match there returns early.
uint16_t Loop::AddSettings(const TargetSettings& settings) {
    if (settings == settings_[0])
        return 0;
    for (uint16_t i = 1; i < settings_.size(); ++i)
        if (settingsUsers_[i] != 0 && settings_[i] == settings) {
            ++settingsUsers_[i];
            return i;
        }
    uint16_t index;
    if (!freeSettings_.empty()) {
        index = freeSettings_.back();
        freeSettings_.pop_back();
        settings_[index] = settings;
    } else {
        if (settings_.size() > std::numeric_limits<uint16_t>::max())
            throw std::length_error("too many targets with options of their own");
        index = static_cast<uint16_t>(settings_.size());
        settings_.push_back(settings);
        // Keeps settingsUsers_ as long as settings_; the count becomes 1 below, as for a reused
        // slot.
        settingsUsers_.push_back(0);
    }
    settingsUsers_[index] = 1;
    return index;
}

// A slot whose last user leaves goes to the free list with its old contents still in it. The
// search in AddSettings therefore has to skip slots without users.
void Loop::ReleaseSettings(uint16_t index) {
    if (index != 0 && --settingsUsers_[index] == 0)
        freeSettings_.push_back(index);
}

// Takes a freed slot if there is one, else grows pool_ and histograms_ together, so that the
// buckets of slot i start at i * Buckets(). References into pool_ may dangle after a call.
uint32_t Loop::NewTarget(const std::string& host, const std::optional<Address>& literal,
                         uint16_t settings) {
    uint32_t index;
    if (!freeSlots_.empty()) {
        index = freeSlots_.back();
        freeSlots_.pop_back();
        pool_[index] = Target{};
    } else {
        index = static_cast<uint32_t>(pool_.size());
        pool_.emplace_back();
        histograms_.resize(pool_.size() * Buckets());
    }
    // DropTarget leaves the old counts in place, so a reused slot must be zeroed here. With 12
    // buckets, slot 3 owns entries 36 to 47.
    std::fill_n(histograms_.begin() + static_cast<ptrdiff_t>(index * Buckets()), Buckets(), 0);
    Target& target = pool_[index];
    // A reused slot still gets a new id, so an id held for the dropped target does not match its
    // successor.
    target.id = nextId_++;
    target.host = host;
    target.settings = settings;
    ++unfinished_;
    if (literal) {
        target.literal = true;
        target.address = *literal;
        // A literal whose family is Any is marked unresolved at once, and no lookup is started for
        // it.
        target.unresolved = literal->family == Family::Any;
    } else {
        StartLookup(index);
    }
    return index;
}

// The rounds left and the settings index must be read before the slot is reset. The caller has to
// take the index out of order_ and, while the loop runs, rebuild the schedule.
void Loop::DropTarget(uint32_t index) {
    if (RoundsLeft(pool_[index]))
        --unfinished_;
    ReleaseSettings(pool_[index].settings);
    pool_[index] = Target{};
    freeSlots_.push_back(index);
}

std::vector<TargetId> Loop::SetTargets(const std::vector<std::string>& hosts) {
    // The order and the hosts' text change only with listMutex_ held, so
    // the matching and the parsing need not hold up the loop.
    std::lock_guard list(listMutex_);
    // Hosts that stay are matched by their text, in order of appearance:
    // each text heads a chain of its targets through `next`.
    constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
    std::unordered_map<std::string_view, uint32_t> first;
    first.reserve(order_.size());
    std::vector<uint32_t> next(pool_.size(), kNone);
    // Walking backwards makes the earliest target the head of its chain. If slots 0, 1 and 2 hold
    // a, b and a, slot 2 heads a's chain first, then slot 0 takes its place with next[0] = 2.
    for (auto index = order_.rbegin(); index != order_.rend(); ++index) {
        if (pool_[*index].added)
            continue;
        auto [entry, added] = first.try_emplace(pool_[*index].host, *index);
        if (!added) {
            next[*index] = entry->second;
            entry->second = *index;
        }
    }
    std::vector<uint32_t> kept(hosts.size(), kNone);
    std::vector<bool> stays(pool_.size(), false);
    for (size_t i = 0; i < hosts.size(); ++i) {
        auto found = first.find(hosts[i]);
        if (found == first.end() || found->second == kNone)
            continue;
        kept[i] = found->second;
        stays[kept[i]] = true;
        // The head moves on, so a host listed twice claims two different targets. In the example
        // above, a third a finds kNone and becomes a new target.
        found->second = next[kept[i]];
    }
    first.clear(); // its keys view the hosts' text
    std::vector<std::optional<Address>> literals(hosts.size());
    for (size_t i = 0; i < hosts.size(); ++i)
        if (kept[i] == kNone)
            literals[i] = ParseLiteral(hosts[i], options_.family);

    std::lock_guard state(stateMutex_);
    // Targets added beside the list (a traced path's, a /probe's) stay.
    std::vector<uint32_t> beside;
    // Drops come before the new targets are made, so their slots can be reused at once. This pass
    // still needs the old order_, which is cleared below.
    for (uint32_t index : order_) {
        if (pool_[index].added)
            beside.push_back(index);
        else if (!stays[index])
            DropTarget(index);
    }

    size_t fresh = static_cast<size_t>(std::count(kept.begin(), kept.end(), kNone));
    int64_t spread = Spread(settings_[0]);
    std::vector<TargetId> ids;
    ids.reserve(hosts.size());
    order_.clear();
    order_.reserve(hosts.size() + beside.size());
    // Free slots are used up first, so just the surplus needs room: 10 new hosts with 4 free slots
    // reserve 6 more.
    if (fresh > freeSlots_.size())
        pool_.reserve(pool_.size() + fresh - freeSlots_.size());
    size_t made = 0;
    for (size_t i = 0; i < hosts.size(); ++i) {
        uint32_t index = kept[i] != kNone ? kept[i] : NewTarget(hosts[i], literals[i], 0);
        // The spread counts new hosts alone, so kept ones leave no gaps in it and keep the due
        // time they had.
        if (kept[i] == kNone)
            pool_[index].due = SpreadDue(0, made++, fresh, spread);
        order_.push_back(index);
        ids.push_back(pool_[index].id);
    }
    order_.insert(order_.end(), beside.begin(), beside.end());
    if (running_) {
        ScheduleAll(clock_.SteadyNanos());
        Wake();
    }
    return ids;
}

// Appends one target for each spec, even if its host is already listed. Settings and literals are
// worked out for the whole batch first, so a spec that Resolve rejects throws before a target is
// added.
std::vector<TargetId> Loop::AddTargets(const std::vector<TargetSpec>& specs) {
    // The settings change only with both locks held.
    std::lock_guard list(listMutex_);
    std::vector<TargetSettings> settings;
    std::vector<std::optional<Address>> literals;
    settings.reserve(specs.size());
    literals.reserve(specs.size());
    for (const TargetSpec& spec : specs) {
        settings.push_back(Resolve(spec, settings_.front()));
        literals.push_back(ParseLiteral(spec.host, settings.back().family));
    }
    std::lock_guard state(stateMutex_);
    std::vector<TargetId> ids;
    ids.reserve(specs.size());
    order_.reserve(order_.size() + specs.size());
    int64_t now = clock_.SteadyNanos();
    for (size_t i = 0; i < specs.size(); ++i) {
        uint32_t index = NewTarget(specs[i].host, literals[i], AddSettings(settings[i]));
        Target& target = pool_[index];
        // The mark that makes SetTargets leave this target alone when the list is replaced.
        target.added = true;
        target.due = SpreadDue(0, i, specs.size(), Spread(settings[i]));
        // Due times so far count from 0; a running loop needs them on its steady clock. Just the
        // new targets are pushed, so the schedule need not be rebuilt.
        if (running_) {
            target.due += now;
            target.scheduled = true;
            schedule_.Push(target.due, index);
        }
        order_.push_back(index);
        ids.push_back(target.id);
    }
    if (running_)
        Wake();
    return ids;
}

void Loop::RemoveTargets(const std::vector<TargetId>& ids) {
    std::unordered_set<TargetId> gone(ids.begin(), ids.end());
    std::lock_guard list(listMutex_);
    std::lock_guard state(stateMutex_);
    // remove_if runs the predicate once for each element, so a target is dropped once although the
    // predicate has side effects. Ids that match no target are ignored.
    auto kept = std::remove_if(order_.begin(), order_.end(), [&](uint32_t index) {
        if (!gone.contains(pool_[index].id))
            return false;
        DropTarget(index);
        return true;
    });
    if (kept == order_.end())
        return;
    order_.erase(kept, order_.end());
    if (running_) {
        // No dropped target may stay in the schedule.
        ScheduleAll(clock_.SteadyNanos());
        Wake();
    }
}

// Copies the figures under stateMutex_ and does the slower expanding after letting it go, while
// listMutex_ keeps the order fixed throughout.
void Loop::Snapshot(size_t first, size_t count, std::vector<TargetSnapshot>& out) const {
    struct Figures {
        TargetId id;
        Address address;
        bool resolvable;
        Counters counters;
    };
    std::lock_guard list(listMutex_);
    first = std::min(first, order_.size());
    // Clamping count to what remains avoids overflow in first + count. Of 10 targets, first 8 and
    // count 5 give 8 and 9; a first past the end gives an empty result.
    size_t end = first + std::min(count, order_.size() - first);
    std::vector<Figures> figures;
    std::vector<uint64_t> buckets;
    figures.reserve(end - first);
    {
        // Only plain copies while the loop waits.
        std::lock_guard state(stateMutex_);
        for (size_t i = first; i < end; ++i) {
            const Target& target = pool_[order_[i]];
            figures.push_back({target.id, target.address, !target.unresolved, target.counters});
        }
        buckets.reserve((end - first) * Buckets());
        for (size_t i = first; i < end; ++i) {
            auto start = histograms_.begin() + static_cast<ptrdiff_t>(order_[i] * Buckets());
            buckets.insert(buckets.end(), start, start + static_cast<ptrdiff_t>(Buckets()));
        }
    }
    out.resize(end - first);
    for (size_t i = 0; i < out.size(); ++i) {
        TargetSnapshot& snapshot = out[i];
        snapshot.id = figures[i].id;
        // Reading the host without stateMutex_ is allowed because its text changes only under
        // listMutex_, still held here.
        snapshot.host = pool_[order_[first + i]].host;
        snapshot.address = figures[i].address;
        snapshot.resolvable = figures[i].resolvable;
        snapshot.stats = Expand(figures[i].counters);
        // The mean is kept exactly enough that it gives the sum back.
        snapshot.rttSumMicros = std::llround(figures[i].counters.rttMean *
                                             static_cast<double>(figures[i].counters.received));
        // The copied buckets are packed by place in the result, not by pool slot as in
        // histograms_.
        auto start = buckets.begin() + static_cast<ptrdiff_t>(i * Buckets());
        snapshot.histogram.assign(start, start + static_cast<ptrdiff_t>(Buckets()));
    }
}

// Snapshot takes listMutex_ itself, so the lock is let go once the position is known. The position
// may be stale by then, hence the check of the id afterwards.
std::optional<TargetSnapshot> Loop::SnapshotOf(TargetId id) const {
    size_t position;
    {
        std::lock_guard list(listMutex_);
        auto found = std::find_if(order_.begin(), order_.end(),
                                  [&](uint32_t index) { return pool_[index].id == id; });
        if (found == order_.end())
            return std::nullopt;
        position = static_cast<size_t>(found - order_.begin());
    }
    std::vector<TargetSnapshot> one;
    Snapshot(position, 1, one);
    if (one.empty() || one.front().id != id)
        return std::nullopt; // the list changed in between
    return std::move(one.front());
}

} // namespace probe::detail
