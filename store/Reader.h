#pragma once

// Reads a history for charts and exports: a host's samples or aggregates in
// a range of time, on a read-only connection of its own.

#include "store/Sample.h"
#include "store/Sqlite.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace store {

enum class Level : uint8_t { Minute, Hour };

class Reader {
public:
    // Throws Error where path is no history this version can read.
    explicit Reader(const std::string& path);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The host's samples from fromMs up to (not including) toMs, oldest
    // first, into out (cleared first).
    void Samples(std::string_view host, int64_t fromMs, int64_t toMs, std::vector<Sample>& out);
    // The buckets that start in [fromMs, toMs), oldest first.
    void Aggregates(Level level, std::string_view host, int64_t fromMs, int64_t toMs,
                    std::vector<Aggregate>& out);

private:
    std::unique_ptr<Database> db_;
    Statement samples_;
    Statement minutes_;
    Statement hours_;
};

} // namespace store
