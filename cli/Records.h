#pragma once

// The fields of outcomes and summaries as the csv and json formats give
// them: one list of names and values, so that both formats always agree.

#include "probe/Prober.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace cli {

// Null where a field does not apply (no RTT for a time-out, say).
using Value = std::variant<std::monostate, std::string, int64_t, double>;

struct Field {
    const char* name;
    Value value;
};
using Record = std::vector<Field>;

// "reply", "timeout", "error", "unresolved", "late", "duplicate".
const char* OutcomeType(probe::OutcomeKind kind);

// The engine's text for the outcome's status; "Unable to resolve" for a name
// that did not resolve, as the engine reports it.
std::string OutcomeStatusText(const probe::Outcome& outcome);

// RFC 3339 in UTC with milliseconds: "2026-12-31T10:33:57.123Z".
std::string Rfc3339(std::chrono::system_clock::time_point time);

// Milliseconds, rounded to the microsecond, from microseconds; null for -1.
Value Millis(int64_t micros);
Value Millis(double micros);

Record OutcomeRecord(const probe::Outcome& outcome, const std::string& host);
Record SummaryRecord(const probe::TargetSnapshot& target,
                     std::chrono::system_clock::time_point time);

// Every field name of both records, in CSV column order.
const std::vector<std::string>& CsvColumns();

} // namespace cli
