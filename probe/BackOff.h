#pragma once

// When to ask again for a name that did not resolve: at once after its
// first failure, then after a wait that doubles from a second up to half a
// minute; its success ends that.

#include <cstdint>
#include <string>
#include <unordered_map>

namespace probe::detail {

class BackOff {
public:
    static constexpr int64_t kFirstNanos = 1'000'000'000;
    static constexpr int64_t kMostNanos = 30 * kFirstNanos;

    // Counts a failure of host at now; returns when to ask again.
    int64_t Failed(const std::string& host, int64_t now);
    void Succeeded(const std::string& host);
    // Forgets the names nobody asked for long after the longest wait, so
    // that the table does not grow with every name ever tried.
    void ForgetOld(int64_t now);

private:
    struct Failures {
        uint32_t count;
        int64_t lastNanos;
    };
    std::unordered_map<std::string, Failures> failures_;
    int64_t sweptNanos_ = 0;
};

} // namespace probe::detail
