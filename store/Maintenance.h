#pragma once

// What the writer does beside inserting, a bounded piece each transaction:
// per-minute and per-hour aggregates of closed buckets, and removing rows
// past their retention span, so that no transaction grows long.

#include "store/Sqlite.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace store {

// How long each kind of row is kept.
struct Retention {
    std::chrono::seconds samples = std::chrono::hours(48);
    std::chrono::seconds minutes = std::chrono::hours(24 * 31);
    std::chrono::seconds hours = std::chrono::hours(24 * 365 * 2);
};

class Maintenance {
public:
    Maintenance(Database& db, Retention retention);
    ~Maintenance();
    Maintenance(const Maintenance&) = delete;
    Maintenance& operator=(const Maintenance&) = delete;

    // One bounded step of aggregating and removing, inside the caller's
    // transaction; nowMs is the clock's time.
    void Step(int64_t nowMs);

private:
    class Aggregator;
    class Trimmer;
    Retention retention_;
    std::unique_ptr<Aggregator> minutes_;
    std::unique_ptr<Aggregator> hours_;
    std::unique_ptr<Trimmer> trimSamples_;
    std::unique_ptr<Trimmer> trimMinutes_;
    std::unique_ptr<Trimmer> trimHours_;
};

} // namespace store
