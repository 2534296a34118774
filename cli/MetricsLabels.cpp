#include "cli/MetricsLabels.h"

#include "cli/Metrics.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace cli {
namespace {

void AppendEscapedLabel(std::string& out, std::string_view name, std::string_view escaped) {
    if (!out.empty())
        out += ',';
    out += name;
    out += "=\"";
    out += escaped;
    out += '"';
}

} // namespace

void MetricsLabels::Update(const std::vector<probe::TargetSnapshot>& targets, const Extra& extra) {
    bool sameExtra = extra == extra_;
    if (!sameExtra) {
        extra_ = extra;
        extraText_.clear();
        for (const auto& [name, value] : extra) {
            extraText_ += ',';
            extraText_ += name;
            extraText_ += "=\"";
            AppendLabelValue(extraText_, value);
            extraText_ += '"';
        }
    }
    bool sameHosts = SameHosts(targets);
    if (!sameHosts)
        SetHostValues(targets);
    for (size_t i = 0; i < targets.size(); ++i) {
        Target& target = targets_[i];
        if (sameHosts && sameExtra && target.address == targets[i].address)
            continue;
        SetSeries(target, targets[i].address);
    }
}

bool MetricsLabels::SameHosts(const std::vector<probe::TargetSnapshot>& targets) const {
    if (targets.size() != targets_.size())
        return false;
    for (size_t i = 0; i < targets.size(); ++i)
        if (targets[i].host != targets_[i].host)
            return false;
    return true;
}

// Each target's host label, escaped and made unique: two names that differ
// only in bytes that are no UTF-8 escape alike, and two series with the
// same labels would make Prometheus drop one. A repeat gains "~2", "~3"...
void MetricsLabels::SetHostValues(const std::vector<probe::TargetSnapshot>& targets) {
    targets_.assign(targets.size(), {});
    // The next suffix to try for each escaped name, so that many names
    // escaping alike do not take time that grows with their square.
    std::unordered_map<std::string, int> next;
    std::unordered_set<std::string> taken;
    next.reserve(targets.size());
    taken.reserve(targets.size());
    for (size_t i = 0; i < targets.size(); ++i) {
        Target& target = targets_[i];
        target.host = targets[i].host;
        std::string escaped;
        AppendLabelValue(escaped, target.host);
        std::string value = escaped;
        int& n = next.try_emplace(escaped, 2).first->second;
        while (!taken.insert(value).second)
            value = escaped + "~" + std::to_string(n++);
        target.hostValue = std::move(value);
    }
}

void MetricsLabels::SetSeries(Target& target, const probe::Address& address) const {
    target.address = address;
    target.hostSeries.clear();
    AppendEscapedLabel(target.hostSeries, "host", target.hostValue);
    target.hostSeries += extraText_;
    target.series.clear();
    if (address.family == probe::Family::Any)
        return;
    AppendEscapedLabel(target.series, "host", target.hostValue);
    std::string text;
    AppendLabelValue(text, address.ToString());
    AppendEscapedLabel(target.series, "address", text);
    AppendEscapedLabel(target.series, "family", probe::FamilyName(address.family));
    target.series += extraText_;
}

} // namespace cli
