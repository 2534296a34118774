/*
 * Turns outcomes and target snapshots into lists of named values, with null where a figure does
 * not apply. Each kind of record carries the same names in the same order whatever its input, and
 * only the values change. The CSV header rests on that: it is gathered by building both records
 * from empty inputs, so a new field gets its column without a second list to maintain.
 */
#include "cli/Records.h"

#include "engine/IcmpStatus.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace cli {
namespace {

Value Text(const std::string& text) {
    return text.empty() ? Value() : Value(text);
}

Value Family(const probe::Address& address) {
    return address.family == probe::Family::Any
               ? Value()
               : Value(std::string(probe::FamilyName(address.family)));
}

// Size and TTL are given for these kinds alone; for the others OutcomeRecord writes null.
bool CarriesEcho(probe::OutcomeKind kind) {
    using probe::OutcomeKind;
    return kind == OutcomeKind::Reply || kind == OutcomeKind::Late ||
           kind == OutcomeKind::Duplicate;
}

Value Reason(const probe::Outcome& outcome) {
    // The empty braces make a Value of its first alternative, which is null.
    if (outcome.kind != probe::OutcomeKind::Error)
        return {};
    return std::string(IcmpStatusReason(outcome.status));
}

uint64_t ErrorCount(const probe::Statistics& stats) {
    uint64_t errors = 0;
    for (uint64_t count : stats.errors)
        errors += count;
    return errors;
}

} // namespace

const char* OutcomeType(probe::OutcomeKind kind) {
    switch (kind) {
    case probe::OutcomeKind::Reply:
        return "reply";
    case probe::OutcomeKind::Timeout:
        return "timeout";
    case probe::OutcomeKind::Error:
        return "error";
    case probe::OutcomeKind::Unresolved:
        return "unresolved";
    case probe::OutcomeKind::Late:
        return "late";
    case probe::OutcomeKind::Duplicate:
        return "duplicate";
    }
    // Stands after the switch, not as a default, so that a compiler can still warn of a kind
    // without a case; a value outside the enumeration ends here.
    return "unknown";
}

std::string OutcomeStatusText(const probe::Outcome& outcome) {
    if (outcome.kind == probe::OutcomeKind::Unresolved)
        return "Unable to resolve";
    return IcmpStatusText(outcome.status);
}

std::string Rfc3339(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // Rounds down even before 1970, where a cast would round towards zero: -0.25 s becomes second
    // -1 and 750 ms, so the milliseconds stay within 0 to 999.
    auto seconds = floor<std::chrono::seconds>(time);
    auto millis = duration_cast<milliseconds>(time - seconds).count();
    std::time_t whole = system_clock::to_time_t(seconds);
    std::tm utc{};
    ::gmtime_r(&whole, &utc);
    char text[40];
    size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    // Continues where strftime stopped; the padding makes 7 ms ".007".
    std::snprintf(text + length, sizeof text - length, ".%03dZ", int(millis));
    return text;
}

// Any negative count gives null, not just -1; 1234 gives 1.234.
Value Millis(int64_t micros) {
    return micros < 0 ? Value() : Value(double(micros) / 1000.0);
}

// Has no null of its own, so a caller must first check that there is a figure. 1234.56 is rounded
// to 1235 and gives 1.235.
Value Millis(double micros) {
    return Value(std::round(micros) / 1000.0);
}

// Counts are cast to int64_t because Value has no unsigned alternative to take them.
Record OutcomeRecord(const probe::Outcome& outcome, const std::string& host) {
    bool echo = CarriesEcho(outcome.kind);
    return {
        {"type", std::string(OutcomeType(outcome.kind))},
        {"host", host},
        {"address", Text(outcome.address.ToString())},
        {"family", Family(outcome.address)},
        {"seq", int64_t(outcome.sequence)},
        {"bytes", echo ? Value(int64_t(outcome.bytes)) : Value()},
        // An error's TTL would be the ICMP packet's, not the reply's.
        {"ttl", echo && outcome.ttl != 0 ? Value(int64_t(outcome.ttl)) : Value()},
        {"rtt_ms", Millis(outcome.rttMicros)},
        {"status", int64_t(outcome.status)},
        {"status_text", OutcomeStatusText(outcome)},
        {"from", Text(outcome.from.ToString())},
        {"time", Rfc3339(outcome.time)},
        {"reason", Reason(outcome)},
        {"mtu", outcome.mtu != 0 ? Value(int64_t(outcome.mtu)) : Value()},
    };
}

Record SummaryRecord(const probe::TargetSnapshot& target,
                     std::chrono::system_clock::time_point time) {
    const probe::Statistics& stats = target.stats;
    // Mean and deviation go through the Millis() that never gives null, so this decides whether
    // they apply.
    bool replies = stats.received > 0;
    // Kept to three decimals: one loss in three gives 33.333.
    auto loss = std::round(stats.LossPercent() * 1000.0) / 1000.0;
    return {
        {"type", std::string("summary")},
        {"host", target.host},
        {"address", Text(target.address.ToString())},
        {"family", Family(target.address)},
        {"sent", int64_t(stats.sent)},
        {"received", int64_t(stats.received)},
        {"loss_percent", stats.HasLossFigure() ? Value(loss) : Value()},
        {"rtt_min_ms", Millis(stats.rttMinMicros)},
        {"rtt_avg_ms", replies ? Millis(stats.rttMeanMicros) : Value()},
        {"rtt_max_ms", Millis(stats.rttMaxMicros)},
        {"rtt_stddev_ms", replies ? Millis(stats.RttStddevMicros()) : Value()},
        {"duplicates", int64_t(stats.duplicates)},
        {"late", int64_t(stats.late)},
        {"errors", int64_t(ErrorCount(stats))},
        {"state", std::string(probe::StateName(stats.state))},
        {"time", Rfc3339(time)},
    };
}

const std::vector<std::string>& CsvColumns() {
    // Built on the first call and kept, so the returned reference stays valid; the language makes
    // this initialisation safe between threads.
    static const std::vector<std::string> columns = [] {
        // Columns added later come last, so that every earlier one keeps
        // its place for the scripts that read them by position.
        const std::vector<std::string> later = {"reason", "mtu"};
        std::vector<std::string> names;
        // A name keeps the place where it first appears. Those shared by both records, such as
        // "host" and "time", stand among the outcome's fields, and the summary adds just its own
        // after them.
        auto add = [&](const Record& record) {
            for (const Field& field : record)
                if (std::find(names.begin(), names.end(), field.name) == names.end() &&
                    std::find(later.begin(), later.end(), field.name) == later.end())
                    names.emplace_back(field.name);
        };
        // Only the names are used, so empty inputs will do. A field added to a record under some
        // condition could be missed here and have no column.
        add(OutcomeRecord(probe::Outcome{}, ""));
        add(SummaryRecord(probe::TargetSnapshot{}, {}));
        names.insert(names.end(), later.begin(), later.end());
        return names;
    }();
    return columns;
}

} // namespace cli
