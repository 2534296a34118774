#pragma once

// The history's rows as the recorder takes them and the reader gives them.

#include "probe/Prober.h"

#include <cstdint>
#include <optional>

namespace store {

// Stored as these numbers; the samples view names them.
enum class Kind : uint8_t { Reply = 0, Timeout = 1, Error = 2, Unresolved = 3 };

struct Sample {
    int64_t timeMs = 0;     // Unix time
    int32_t rttMicros = -1; // -1 unless a reply
    Kind kind = Kind::Reply;
    int16_t ttl = -1; // of a reply; -1 for none
    uint32_t status = 0;
};

// One bucket of a host's minute or hour aggregates.
struct Aggregate {
    int64_t timeMs = 0; // the bucket's start
    uint32_t sent = 0;
    uint32_t received = 0;
    // -1 where no reply came
    int32_t rttMinMicros = -1;
    int32_t rttMedianMicros = -1;
    int32_t rttMaxMicros = -1;
    int32_t rttMeanMicros = -1;
};

// What an outcome is as a sample; none for late and duplicate replies,
// which were counted already.
std::optional<Kind> KindOf(probe::OutcomeKind kind);

} // namespace store
