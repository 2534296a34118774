/*
 * Keeps a failure count per host and turns it into the time of the next attempt.
 */
#include "probe/BackOff.h"

#include <algorithm>

namespace probe::detail {

int64_t BackOff::Failed(const std::string& host, int64_t now) {
    Failures& failures = failures_[host];
    ++failures.count;
    failures.lastNanos = now;
    if (failures.count == 1)
        return now;
    // The second failure waits 1 s, the third 2 s, the seventh 32 s cut to 30. Capping the shift
    // at 16 keeps the product within int64_t.
    int doublings = static_cast<int>(std::min<uint32_t>(failures.count - 2, 16));
    return now + std::min(kMostNanos, kFirstNanos << doublings);
}

void BackOff::Succeeded(const std::string& host) {
    failures_.erase(host);
}

void BackOff::ForgetOld(int64_t now) {
    if (now - sweptNanos_ < kMostNanos)
        return;
    sweptNanos_ = now;
    std::erase_if(failures_, [now](const auto& entry) {
        return now - entry.second.lastNanos > 2 * kMostNanos;
    });
}

} // namespace probe::detail
