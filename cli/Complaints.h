#pragma once

// Notes on what a server refused or cut, which clients can make happen as
// often as they like: said at once the first time, then at most every few
// seconds for each kind, with how often it happened since.

#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <utility>

namespace cli {

inline constexpr std::chrono::seconds kComplaintGap{10};

// Says what happened of one kind at once, then at most every few seconds
// with how often it happened since.
class Complaints {
public:
    explicit Complaints(std::function<void(const std::string&)> sink)
        : sink_(std::move(sink)) {
        if (!sink_)
            sink_ = [](const std::string& line) { std::cerr << line << '\n'; };
    }

    void Say(const std::string& kind, const std::string& line) {
        Kind& k = kinds_[kind];
        ++k.since;
        auto now = std::chrono::steady_clock::now();
        if (k.said && now - k.last < kComplaintGap)
            return;
        sink_(k.said && k.since > 1
                  ? line + " (" + std::to_string(k.since) + " times since the last note)"
                  : line);
        k.said = true;
        k.last = now;
        k.since = 0;
    }

private:
    struct Kind {
        bool said = false;
        std::chrono::steady_clock::time_point last;
        uint64_t since = 0;
    };
    std::function<void(const std::string&)> sink_;
    std::map<std::string, Kind> kinds_;
};

} // namespace cli
