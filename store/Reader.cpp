#include "store/Reader.h"

#include "store/Schema.h"

namespace store {
namespace {

constexpr const char* kAggregates = " WHERE host = (SELECT id FROM host WHERE name = ?1) AND "
                                    "time_s >= ?2 AND time_s < ?3 ORDER BY time_s";

std::string AggregateQuery(const char* table) {
    return std::string("SELECT time_s, sent, received, rtt_min_us, rtt_median_us, rtt_max_us, "
                       "rtt_mean_us FROM ") +
           table + kAggregates;
}

int32_t MicrosOrNone(const Statement& row, int column) {
    return row.IsNull(column) ? -1 : int32_t(row.Integer(column));
}

// Aggregate buckets start on whole seconds: those starting in the range.
int64_t FirstSecond(int64_t ms) {
    return ms >= 0 ? (ms + 999) / 1000 : ms / 1000;
}

} // namespace

Reader::Reader(const std::string& path)
    : db_(OpenForReading(path))
    , samples_(*db_, "SELECT time_ms, code, rtt_us, ttl FROM sample WHERE host = "
                     "(SELECT id FROM host WHERE name = ?1) AND time_ms >= ?2 AND time_ms < ?3 "
                     "ORDER BY time_ms")
    , minutes_(*db_, AggregateQuery("minute").c_str())
    , hours_(*db_, AggregateQuery("hour").c_str()) {}

Reader::~Reader() = default;

void Reader::Samples(std::string_view host, int64_t fromMs, int64_t toMs,
                     std::vector<Sample>& out) {
    out.clear();
    samples_.Bind(1, host).Bind(2, fromMs).Bind(3, toMs);
    while (samples_.Step()) {
        Sample& sample = out.emplace_back();
        sample.timeMs = samples_.Integer(0);
        int64_t code = samples_.Integer(1);
        sample.kind = Kind(code % 4);
        sample.status = uint32_t(code / 4);
        sample.rttMicros = MicrosOrNone(samples_, 2);
        sample.ttl = samples_.IsNull(3) ? int16_t(-1) : int16_t(samples_.Integer(3));
    }
}

void Reader::Aggregates(Level level, std::string_view host, int64_t fromMs, int64_t toMs,
                        std::vector<Aggregate>& out) {
    out.clear();
    Statement& query = level == Level::Minute ? minutes_ : hours_;
    query.Bind(1, host).Bind(2, FirstSecond(fromMs)).Bind(3, FirstSecond(toMs));
    while (query.Step()) {
        Aggregate& bucket = out.emplace_back();
        bucket.timeMs = query.Integer(0) * 1000;
        bucket.sent = uint32_t(query.Integer(1));
        bucket.received = uint32_t(query.Integer(2));
        bucket.rttMinMicros = MicrosOrNone(query, 3);
        bucket.rttMedianMicros = MicrosOrNone(query, 4);
        bucket.rttMaxMicros = MicrosOrNone(query, 5);
        bucket.rttMeanMicros = MicrosOrNone(query, 6);
    }
}

} // namespace store
