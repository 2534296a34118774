#include "store/Maintenance.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace store {
namespace {

// Samples are written up to a second late, and a time-out is known only
// when it has passed: a bucket is closed this long after its end.
constexpr int64_t kGraceMs = 15'000;
// Rows read for aggregates, and rows removed, per transaction.
constexpr int64_t kReadBudget = 20'000;
constexpr int64_t kRemoveBudget = 5'000;

int64_t FloorTo(int64_t value, int64_t step) {
    return value >= 0 ? value / step * step : -((-value + step - 1) / step) * step;
}

} // namespace

// Makes one aggregate table from the samples, bucket after bucket, host
// after host within a bucket, a budget of rows at a time.
class Maintenance::Aggregator {
public:
    Aggregator(Database& db, const char* table, int64_t widthS)
        : widthMs_(widthS * 1000)
        , name_(table)
        , loadDone_(db, "SELECT time_s FROM progress WHERE name = ?1")
        , saveDone_(db, "INSERT OR REPLACE INTO progress(name, time_s) VALUES (?1, ?2)")
        , earliest_(db, "SELECT min((SELECT time_ms FROM sample WHERE host = h.id AND "
                        "time_ms >= ?1 ORDER BY time_ms LIMIT 1)) FROM host h")
        , hosts_(db, "SELECT id FROM host WHERE id > ?1 ORDER BY id")
        , rows_(db, "SELECT code % 4, rtt_us FROM sample WHERE host = ?1 AND time_ms >= ?2 AND "
                    "time_ms < ?3")
        , insert_(db, (std::string("INSERT OR REPLACE INTO ") + table +
                       "(host, time_s, sent, received, rtt_min_us, rtt_median_us, rtt_max_us, "
                       "rtt_mean_us) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)")
                          .c_str()) {}

    // Buckets before this time (ms) are complete.
    int64_t DoneMs() {
        if (!done_) {
            loadDone_.Bind(1, name_);
            done_ = loadDone_.Step() ? loadDone_.Integer(0) * 1000 : int64_t{-1};
            loadDone_.Reset();
        }
        return *done_;
    }

    void Step(int64_t nowMs, int64_t& budget) {
        int64_t closed = FloorTo(nowMs - kGraceMs, widthMs_);
        while (budget > 0) {
            if (DoneMs() >= 0 && DoneMs() + widthMs_ > closed)
                return;
            if (cursor_ == 0 && !SkipToSamples(closed))
                return;
            if (DoneMs() + widthMs_ > closed)
                return;
            if (!AggregateHosts(budget))
                return;
            Save(DoneMs() + widthMs_);
            cursor_ = 0;
        }
    }

private:
    // Moves the start past buckets without samples; false when no closed
    // bucket has any.
    bool SkipToSamples(int64_t closed) {
        earliest_.Bind(1, std::max<int64_t>(DoneMs(), 0));
        std::optional<int64_t> first;
        if (earliest_.Step() && !earliest_.IsNull(0))
            first = earliest_.Integer(0);
        earliest_.Reset();
        int64_t start = first ? FloorTo(*first, widthMs_) : closed;
        if (start > DoneMs())
            Save(std::min(start, closed));
        return first && DoneMs() < closed;
    }

    // The hosts of the bucket at DoneMs() from the cursor on; true once all
    // are done.
    bool AggregateHosts(int64_t& budget) {
        hosts_.Bind(1, cursor_);
        std::vector<int64_t> ids;
        while (hosts_.Step())
            ids.push_back(hosts_.Integer(0));
        for (int64_t id : ids) {
            if (budget <= 0)
                return false;
            budget -= AggregateHost(id);
            cursor_ = id;
        }
        return true;
    }

    int64_t AggregateHost(int64_t host) {
        int64_t start = DoneMs();
        rows_.Bind(1, host).Bind(2, start).Bind(3, start + widthMs_);
        int64_t rows = 0, sent = 0;
        rtts_.clear();
        while (rows_.Step()) {
            ++rows;
            int64_t kind = rows_.Integer(0);
            sent += kind != 3; // an unresolved name sent nothing
            if (kind == 0)
                rtts_.push_back(rows_.Integer(1));
        }
        if (rows == 0)
            return 1;
        insert_.Bind(1, host).Bind(2, start / 1000).Bind(3, sent).Bind(4, int64_t(rtts_.size()));
        if (rtts_.empty()) {
            for (int column = 5; column <= 8; ++column)
                insert_.BindNull(column);
        } else {
            auto middle = rtts_.begin() + rtts_.size() / 2;
            std::nth_element(rtts_.begin(), middle, rtts_.end());
            int64_t sum = 0;
            for (int64_t rtt : rtts_)
                sum += rtt;
            insert_.Bind(5, *std::min_element(rtts_.begin(), rtts_.end()))
                .Bind(6, *middle)
                .Bind(7, *std::max_element(rtts_.begin(), rtts_.end()))
                .Bind(8, (sum + int64_t(rtts_.size()) / 2) / int64_t(rtts_.size()));
        }
        insert_.Run();
        return rows;
    }

    void Save(int64_t doneMs) {
        saveDone_.Bind(1, name_).Bind(2, doneMs / 1000).Run();
        done_ = doneMs;
    }

    int64_t widthMs_;
    std::string name_;
    Statement loadDone_, saveDone_, earliest_, hosts_, rows_, insert_;
    std::optional<int64_t> done_;
    int64_t cursor_ = 0; // the last host done in the current bucket
    std::vector<int64_t> rtts_;
};

// Removes a table's rows older than a cutoff, host by host, a span of time
// at a time, and with them the rows of the tables alongside (statements
// taking the host and the bound); after a pass that found nothing it rests
// for a minute.
class Maintenance::Trimmer {
public:
    Trimmer(Database& db, const char* table, const char* column, int64_t unitMs, int64_t spanMs,
            std::initializer_list<const char*> alongside = {})
        : db_(db)
        , unitMs_(unitMs)
        , spanMs_(spanMs)
        , hosts_(db, "SELECT id FROM host WHERE id > ?1 ORDER BY id")
        , oldest_(db, (std::string("SELECT ") + column + " FROM " + table +
                       " WHERE host = ?1 ORDER BY " + column + " LIMIT 1")
                          .c_str())
        , remove_(db,
                  (std::string("DELETE FROM ") + table + " WHERE host = ?1 AND " + column + " < ?2")
                      .c_str()) {
        for (const char* sql : alongside)
            alongside_.push_back(std::make_unique<Statement>(db, sql));
    }

    void Step(int64_t nowMs, int64_t cutoffMs, int64_t& budget) {
        if (nowMs < restUntilMs_)
            return;
        hosts_.Bind(1, cursor_);
        std::vector<int64_t> ids;
        while (hosts_.Step())
            ids.push_back(hosts_.Integer(0));
        for (int64_t id : ids) {
            if (budget <= 0)
                return;
            int64_t removed = Trim(id, cutoffMs);
            budget -= removed + 1;
            removedInPass_ += removed;
            if (removed > 0 && budget <= 0)
                return; // the same host again next time: it may have more
            cursor_ = id;
        }
        if (removedInPass_ == 0)
            restUntilMs_ = nowMs + 60'000;
        cursor_ = 0;
        removedInPass_ = 0;
    }

private:
    int64_t Trim(int64_t host, int64_t cutoffMs) {
        oldest_.Bind(1, host);
        std::optional<int64_t> oldest;
        if (oldest_.Step())
            oldest = oldest_.Integer(0) * unitMs_;
        oldest_.Reset();
        if (!oldest || *oldest >= cutoffMs)
            return 0;
        int64_t until = std::min(cutoffMs, *oldest + spanMs_);
        int64_t bound = (until + unitMs_ - 1) / unitMs_;
        remove_.Bind(1, host).Bind(2, bound).Run();
        int64_t removed = db_.Changes();
        for (auto& statement : alongside_)
            statement->Bind(1, host).Bind(2, bound).Run();
        return removed;
    }

    Database& db_;
    int64_t unitMs_;
    int64_t spanMs_;
    Statement hosts_, oldest_, remove_;
    std::vector<std::unique_ptr<Statement>> alongside_;
    int64_t cursor_ = 0;
    int64_t removedInPass_ = 0;
    int64_t restUntilMs_ = 0;
};

Maintenance::Maintenance(Database& db, Retention retention)
    : retention_(retention)
    , minutes_(std::make_unique<Aggregator>(db, "minute", 60))
    , hours_(std::make_unique<Aggregator>(db, "hour", 3600))
    , trimSamples_(std::make_unique<Trimmer>(
          db, "sample", "time_ms", 1, 600'000,
          std::initializer_list<const char*>{
              "DELETE FROM error_source WHERE host = ?1 AND time_ms < ?2",
              // The address in force at the bound stays.
              "DELETE FROM host_address WHERE host = ?1 AND since_ms < (SELECT max(since_ms) "
              "FROM host_address WHERE host = ?1 AND since_ms <= ?2)"}))
    , trimMinutes_(std::make_unique<Trimmer>(db, "minute", "time_s", 1000, 6 * 3'600'000))
    , trimHours_(std::make_unique<Trimmer>(db, "hour", "time_s", 1000, 30 * 86'400'000LL)) {}

Maintenance::~Maintenance() = default;

void Maintenance::Step(int64_t nowMs) {
    using std::chrono::milliseconds;
    int64_t reads = kReadBudget;
    minutes_->Step(nowMs, reads);
    hours_->Step(nowMs, reads);
    // Samples go only once both aggregates have taken them.
    int64_t samplesCutoff = nowMs - milliseconds(retention_.samples).count();
    for (Aggregator* aggregate : {minutes_.get(), hours_.get()})
        if (aggregate->DoneMs() >= 0)
            samplesCutoff = std::min(samplesCutoff, aggregate->DoneMs());
        else
            samplesCutoff = std::numeric_limits<int64_t>::min();
    int64_t removals = kRemoveBudget;
    trimSamples_->Step(nowMs, samplesCutoff, removals);
    trimMinutes_->Step(nowMs, nowMs - milliseconds(retention_.minutes).count(), removals);
    trimHours_->Step(nowMs, nowMs - milliseconds(retention_.hours).count(), removals);
}

} // namespace store
