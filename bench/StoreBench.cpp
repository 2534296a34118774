// The history, side by side with its floors in one run:
//  - monitoring 1,000 hosts at 1 s with and without recording (CPU), in
//    turns; needs the sweep network of bench/run
//    (sudo bench/run build/default/bench/store_bench [--seconds=40]);
//  - bytes on disk a sample, recorded a second at a time;
//  - the write path against the same rows inserted in one transaction with
//    a prepared statement;
//  - a day of one host (86,400 samples) and a year of its hour aggregates
//    read from a cold file, against a bare SELECT of the same rows.

#include "bench/Goal.h"
#include "bench/Process.h"
#include "bench/Statistics.h"
#include "probe/Prober.h"
#include "store/Reader.h"
#include "store/Recorder.h"
#include "store/Schema.h"

#include <sqlite3.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A fixed origin keeps the made rows the same from run to run. 1,800,000,000 s is exactly 500,000
// hours after the epoch, so the hour rows MakeDay counts back from it fall on whole hours.
constexpr int64_t kDayStartMs = 1'800'000'000'000;

// Only the form with an equals sign is known, and the first match wins: "--seconds=40" matches the
// prefix "--seconds=" and atoi reads the "40" after it. Text that is no number gives 0, not the
// fallback.
int IntOption(int argc, char** argv, const char* name, int fallback) {
    std::string prefix = std::string("--") + name + "=";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
            return std::atoi(argv[i] + prefix.size());
    return fallback;
}

// A temporary directory that lives as long as the object and takes every database in it along when
// it goes. Hand it on by reference: a copy's destructor would delete the files under the original.
class Folder {
public:
    Folder() {
        // An array, not a pointer to a literal, because mkdtemp writes the final name over the X's
        // in place.
        char name[] = "/var/tmp/tarnwick-store-bench-XXXXXX";
        if (::mkdtemp(name) != nullptr)
            path_ = name;
    }
    ~Folder() { std::filesystem::remove_all(path_); }
    std::string File(const char* name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The addresses count up from one base, and MadeOutcome computes the same one from a host's index,
// so hosts[i] names the address of target i.
std::vector<std::string> SweepHosts(size_t count) {
    std::vector<std::string> hosts;
    for (size_t i = 0; i < count; ++i) {
        // The index is added before htonl, so that it carries from the last byte into the one
        // before: index 999 ends in the bytes 3 and 231.
        in_addr address{htonl((10u << 24 | 78u << 16) + uint32_t(i))};
        char text[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &address, text, sizeof text);
        hosts.emplace_back(text);
    }
    return hosts;
}

// ---- monitoring with and without recording ----------------------------

// Percent of a core the process used while monitoring the hosts for the
// time, after a warm-up; with a recorder, every outcome goes into it.
double MonitoringCpuPercent(const std::vector<std::string>& hosts, std::chrono::seconds time,
                            store::Recorder* recorder) {
    probe::Options options;
    options.interval = 1000ms;
    options.timeout = 900ms;
    options.rate = 0;
    options.count = 0;
    probe::Prober prober(options);
    std::vector<probe::TargetId> ids = prober.SetTargets(hosts);
    // hostOf turns an id into an index by subtracting this one, which holds only while the ids run
    // on without gaps in the order of hosts. The list must not be empty.
    probe::TargetId first = ids.front();
    // The prober runs in a thread of its own while this one drains it. The thread refers to
    // prober, so it has to be joined before prober goes out of scope.
    std::thread probing([&] { prober.Run(); });
    std::vector<probe::Outcome> batch;
    auto hostOf = [&](probe::TargetId id) -> std::string_view { return hosts[id - first]; };
    // The poll waits 100 ms at most, so the deadline is looked at even when no outcome comes. A
    // span can still run over by about that much, which is why the wall time is measured and not
    // taken from the argument.
    auto drainFor = [&](std::chrono::steady_clock::duration span) {
        auto until = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < until) {
            pollfd fd{prober.NotifyFd(), POLLIN, 0};
            ::poll(&fd, 1, 100);
            // Emptied on each pass, keeping its memory, so that no outcome of an earlier pass
            // reaches the recorder again.
            batch.clear();
            prober.Drain(batch);
            // Without a recorder the outcomes are drained all the same and dropped, so both kinds
            // of turn pay for draining and differ by the recording alone.
            if (recorder)
                recorder->Add(batch, hostOf);
        }
    };
    drainFor(2s);
    // This clock counts all threads of the process, so the probing thread is in the figure, and so
    // is any thread working for the recorder.
    double cpu = ProcessCpuSeconds();
    double wall = MonotonicMilliseconds();
    drainFor(time);
    cpu = ProcessCpuSeconds() - cpu;
    wall = MonotonicMilliseconds() - wall;
    // Run has to return before the join can, so the stop comes first.
    prober.Stop();
    probing.join();
    // Half a CPU second over 10 s of wall time gives 5. Several busy threads can take the figure
    // above 100.
    return 100.0 * cpu / (wall / 1000.0);
}

void CompareMonitoring(int seconds, const Folder& folder) {
    std::vector<std::string> hosts = SweepHosts(1000);
    // Both rounds record into this one file, so the second adds to what the first left there.
    std::string path = folder.File("monitoring.sqlite");
    std::vector<double> alone, recording;
    // The time is shared by four turns, each at least 3 s: 40 gives 10 s a turn, while 4 would
    // give 1 and is raised to 3. The warm-up of each turn comes on top.
    auto turn = std::chrono::seconds(std::max(seconds / 4, 3));
    for (int round = 0; round < 2; ++round) {
        alone.push_back(MonitoringCpuPercent(hosts, turn, nullptr));
        // Made after the turn without recording and gone at the end of the round, so no recorder
        // is alive while monitoring alone is measured.
        store::Recorder recorder(path, store::RecorderOptions{});
        recording.push_back(MonitoringCpuPercent(hosts, turn, &recorder));
    }
    std::printf("\nmonitoring 1,000 hosts at 1 s, %lld s a turn, two turns each (medians)\n",
                static_cast<long long>(turn.count()));
    PrintRatioLine("CPU, monitoring and recording", Median(recording), "monitoring alone",
                   Median(alone), "%", Goal::Record("the goal is on what recording adds"));
    // The difference in points of a core, not the ratio, is what is held to a goal: 4 % alone and
    // 5 % recording add 1. With two turns a side, each median is their mean.
    PrintFigure("added by recording, % of a core", Median(recording) - Median(alone), "%",
                Goal::AtMost(2));
}

// ---- writing -----------------------------------------------------------

probe::Outcome MadeOutcome(int64_t timeMs, uint32_t host, std::mt19937& random) {
    probe::Outcome outcome;
    outcome.target = host;
    outcome.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(timeMs));
    in_addr address{htonl((10u << 24 | 78u << 16) + host)};
    outcome.address = probe::Address::FromIPv4(address);
    // One outcome in fifty, on average, is a timeout and returns before the second draw. The raw
    // generator is used without a distribution, so a seed gives the same rows with any standard
    // library.
    if (random() % 50 == 0) {
        outcome.kind = probe::OutcomeKind::Timeout;
        outcome.status = 11010;
        return outcome;
    }
    // From 200 to 30,199 microseconds.
    outcome.rttMicros = 200 + int64_t(random() % 30'000);
    outcome.ttl = 64;
    outcome.from = outcome.address;
    return outcome;
}

// A second of each host's outcomes, at times spread over the second.
std::vector<probe::Outcome> Second(int64_t second, uint32_t hosts, std::mt19937& random) {
    std::vector<probe::Outcome> outcomes;
    // Host 7 in second 3 comes 3,007 ms after the start. One host's samples are thus 1,000 ms
    // apart and never share a time, and up to 1,000 hosts the batch is in order of time.
    for (uint32_t host = 0; host < hosts; ++host)
        outcomes.push_back(MadeOutcome(kDayStartMs + second * 1000 + host % 1000, host, random));
    return outcomes;
}

// Made outcomes carry the host's index as their target, so names[id] needs no offset here, unlike
// the ids a prober hands out.
std::vector<std::string> HostNames(uint32_t hosts) {
    return SweepHosts(hosts);
}

// Moves what is still in the write-ahead log into the database file and cuts the log to nothing.
// Call it once the recorder is gone, since another open connection can keep the checkpoint from
// finishing.
void Checkpoint(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// A query that fails to prepare leaves a null statement, which steps to an error, and the count is
// 0.
int64_t SamplesIn(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM sample", -1, &count, nullptr);
    int64_t samples = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int64(count, 0) : 0;
    sqlite3_finalize(count);
    sqlite3_close(db);
    return samples;
}

void BytesASample(const Folder& folder) {
    constexpr uint32_t kHosts = 1000;
    constexpr int kSeconds = 600;
    std::string path = folder.File("size.sqlite");
    std::vector<std::string> names = HostNames(kHosts);
    std::mt19937 random(7);
    {
        // The block ends the recorder before the checkpoint and the measuring of the file.
        store::Recorder recorder(path, store::RecorderOptions{});
        for (int second = 0; second < kSeconds; ++second) {
            recorder.Add(Second(second, kHosts, random),
                         [&](probe::TargetId id) -> std::string_view { return names[id]; });
            // Flushed each second, so that the file grows by small commits as in live use and not
            // by one bulk load.
            recorder.Flush();
        }
    }
    Checkpoint(path);
    // The whole file is divided by the samples, so the schema, the hosts and any other table count
    // too: 600,000 samples in 12 MB would be 20 B each.
    double bytes = double(std::filesystem::file_size(path)) / double(SamplesIn(path));
    std::printf("\n1,000 hosts for 10 minutes, a transaction a second\n");
    PrintFigure("on disk a sample, indexes included", bytes, "B", Goal::AtMost(24));
}

// The floor: the same rows into the same table in one transaction with one
// prepared statement, the host ids and the codes known beforehand.
double FloorInsertMs(const std::string& path, const std::vector<probe::Outcome>& rows) {
    // The caller has removed the file, so the table the INSERT needs must be made here, before the
    // clock starts.
    store::OpenForWriting(path, std::chrono::system_clock::now());
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // This setting belongs to the connection and not to the file, so it has to be made on this
    // one.
    sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    double began = MonotonicMilliseconds();
    // Without it every INSERT would be a transaction of its own, 300,000 of them.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO sample(host, time_ms, code, rtt_us, ttl) VALUES (?, ?, ?, "
                       "?, ?)",
                       -1, &insert, nullptr);
    for (const probe::Outcome& row : rows) {
        bool reply = row.kind == probe::OutcomeKind::Reply;
        // Targets count from 0 and host ids from 1.
        sqlite3_bind_int64(insert, 1, int64_t(row.target) + 1);
        sqlite3_bind_int64(
            insert, 2,
            std::chrono::duration_cast<std::chrono::milliseconds>(row.time.time_since_epoch())
                .count());
        // A reply is code 0, anything else its status times 4 plus 1: the made timeouts, with
        // status 11010, become 44041.
        sqlite3_bind_int64(insert, 3, reply ? 0 : int64_t(row.status) * 4 + 1);
        if (reply) {
            sqlite3_bind_int64(insert, 4, row.rttMicros);
            sqlite3_bind_int64(insert, 5, row.ttl);
        } else {
            // Bindings outlive sqlite3_reset, so without these a timeout would be stored with the
            // round trip and ttl of the reply before it.
            sqlite3_bind_null(insert, 4);
            sqlite3_bind_null(insert, 5);
        }
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    // Taken after the commit but before the close, whose possible checkpoint is not part of the
    // figure. RecorderInsertMs likewise reads the clock before its recorder is destroyed.
    double ms = MonotonicMilliseconds() - began;
    sqlite3_close(db);
    return ms;
}

double RecorderInsertMs(const std::string& path, const std::vector<probe::Outcome>& rows,
                        const std::vector<std::string>& names) {
    store::Recorder recorder(path, store::RecorderOptions{});
    recorder.Flush(); // opened, as a running recorder is
    double began = MonotonicMilliseconds();
    recorder.Add(rows, [&](probe::TargetId id) -> std::string_view { return names[id]; });
    // Inside the timed stretch, so that the figure covers the writing and not just the handing
    // over.
    recorder.Flush();
    return MonotonicMilliseconds() - began;
}

void CompareWriting(const Folder& folder) {
    constexpr uint32_t kHosts = 1000;
    constexpr int kSeconds = 300;
    std::vector<std::string> names = HostNames(kHosts);
    std::mt19937 random(11);
    std::vector<probe::Outcome> rows;
    // The rows are made once, outside both clocks, and both sides write the same ones.
    for (int second = 0; second < kSeconds; ++second) {
        std::vector<probe::Outcome> more = Second(second, kHosts, random);
        rows.insert(rows.end(), more.begin(), more.end());
    }
    std::vector<double> ours, floor;
    for (int round = 0; round < 4; ++round) {
        std::string a = folder.File("write-ours.sqlite"), b = folder.File("write-floor.sqlite");
        // Each round starts from new files, and a log left from the old database must not lie
        // beside the new one. Removing a file that is not there is no error, as in the first
        // round.
        for (const std::string& file : {a, b})
            for (const char* suffix : {"", "-wal", "-shm", "-lock"})
                std::filesystem::remove(file + suffix);
        // In turns, so that neither side always comes to a fresher disk.
        if (round % 2 == 0)
            ours.push_back(RecorderInsertMs(a, rows, names));
        floor.push_back(FloorInsertMs(b, rows));
        if (round % 2 != 0)
            ours.push_back(RecorderInsertMs(a, rows, names));
    }
    std::printf("\nwriting 300,000 samples of 1,000 hosts, four runs each in turns (medians)\n");
    PrintRatioLine("the recorder: queue, one transaction", Median(ours), "one prepared INSERT",
                   Median(floor), "ms", Goal::RatioAtMost(1.5));
}

// ---- reading -----------------------------------------------------------

void Evict(const std::string& path) {
    // Only clean pages can be dropped, so the file is synced first; offset and length 0 mean the
    // whole file. A missing log is passed over.
    for (const char* suffix : {"", "-wal"}) {
        int fd = ::open((path + suffix).c_str(), O_RDONLY);
        if (fd < 0)
            continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// Ten hosts' day at a request a second, and a year of hour aggregates for
// the one read.
void MakeDay(const std::string& path, const std::vector<std::string>& names) {
    std::mt19937 random(5);
    {
        store::RecorderOptions options;
        // Aggregates and retention as at the day's end; the rows are what counts here.
        options.clock = [] {
            return std::chrono::system_clock::time_point(std::chrono::milliseconds(kDayStartMs));
        };
        store::Recorder recorder(path, options);
        for (int second = 0; second < 86'400; ++second) {
            recorder.Add(Second(second, uint32_t(names.size()), random),
                         [&](probe::TargetId id) -> std::string_view { return names[id]; });
            // True at 3599, 7199 and so on to 86399, so the last of the 24 flushes falls on the
            // day's last second.
            if (second % 3600 == 3599)
                recorder.Flush();
        }
    }
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    // The values go by position and must follow the table's column order. The host is looked up by
    // name, so the recorder must have stored it before. REPLACE lets a row already there for the
    // same key give way.
    sqlite3_prepare_v2(db,
                       "INSERT OR REPLACE INTO hour VALUES ((SELECT id FROM host WHERE name = "
                       "?1), ?2, 3600, 3500, 300, 2000, 9000, 2500)",
                       -1, &insert, nullptr);
    for (int hour = 0; hour < 8760; ++hour) {
        sqlite3_bind_text(insert, 1, names[3].c_str(), -1, SQLITE_STATIC);
        // In seconds, where samples use milliseconds. The 8,760 hours of 365 days end one hour
        // before the day starts, so the range up to kDayStartMs, its end left out, takes in all of
        // them.
        sqlite3_bind_int64(insert, 2, kDayStartMs / 1000 - int64_t(8760 - hour) * 3600);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    Checkpoint(path);
}

// The bare way: open, one SELECT of the same rows, each column read.
double BareSelectMs(const std::string& path, const char* sql, int64_t host, int64_t from,
                    int64_t to, size_t& rows) {
    // Opening, preparing and closing are timed, as the Reader's making and destruction are on the
    // other side.
    double began = MonotonicMilliseconds();
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &select, nullptr);
    sqlite3_bind_int64(select, 1, host);
    sqlite3_bind_int64(select, 2, from);
    sqlite3_bind_int64(select, 3, to);
    std::vector<int64_t> values;
    rows = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
        // The values are kept, so that the floor also pays for storing what it reads. A NULL, as
        // in a timeout's round trip, reads as 0.
        for (int column = 0; column < sqlite3_column_count(select); ++column)
            values.push_back(sqlite3_column_int64(select, column));
        ++rows;
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    return MonotonicMilliseconds() - began;
}

void CompareReading(const Folder& folder) {
    std::string path = folder.File("day.sqlite");
    std::vector<std::string> names = HostNames(10);
    MakeDay(path, names);
    int64_t host = 4; // names[3], the fourth host made
    std::vector<double> daySamples, dayBare, yearOurs, yearBare;
    size_t dayRows = 0, dayBareRows = 0, yearRows = 0, yearBareRows = 0;
    int64_t dayEnd = kDayStartMs + 86'400'000;
    int64_t yearStart = kDayStartMs - 8760LL * 3'600'000;
    for (int round = 0; round < 5; ++round) {
        // Dropped before each of the four reads, since each would otherwise find the pages the one
        // before it brought in.
        Evict(path);
        double began = MonotonicMilliseconds();
        {
            store::Reader reader(path);
            std::vector<store::Sample> samples;
            reader.Samples(names[3], kDayStartMs, dayEnd, samples);
            dayRows = samples.size();
        }
        daySamples.push_back(MonotonicMilliseconds() - began);
        Evict(path);
        dayBare.push_back(BareSelectMs(path,
                                       "SELECT time_ms, code, rtt_us, ttl FROM sample WHERE "
                                       "host = ?1 AND time_ms >= ?2 AND time_ms < ?3",
                                       host, kDayStartMs, dayEnd, dayBareRows));
        Evict(path);
        began = MonotonicMilliseconds();
        {
            store::Reader reader(path);
            std::vector<store::Aggregate> buckets;
            reader.Aggregates(store::Level::Hour, names[3], yearStart, kDayStartMs, buckets);
            yearRows = buckets.size();
        }
        yearOurs.push_back(MonotonicMilliseconds() - began);
        Evict(path);
        // The hour table is asked in seconds, hence the divisions by 1000, while the Reader above
        // takes milliseconds.
        yearBare.push_back(BareSelectMs(path,
                                        "SELECT time_s, sent, received, rtt_min_us, "
                                        "rtt_median_us, rtt_max_us, rtt_mean_us FROM hour WHERE "
                                        "host = ?1 AND time_s >= ?2 AND time_s < ?3",
                                        host, yearStart / 1000, kDayStartMs / 1000, yearBareRows));
    }
    std::printf("\nreading one host from a cold file (page cache dropped), five runs (medians)\n");
    // Both sides should show 86,400 and 8,760 rows; if they differ, they did not do the same work
    // and the ratios mean nothing. The counts are those of the last round.
    std::printf("  rows: day %zu (bare %zu), year %zu (bare %zu)\n", dayRows, dayBareRows, yearRows,
                yearBareRows);
    PrintRatioLine("a day of samples, Reader", Median(daySamples), "bare SELECT", Median(dayBare),
                   "ms", Goal::RatioAtMost(2).AndAtMost(100));
    PrintRatioLine("a year of hour aggregates, Reader", Median(yearOurs), "bare SELECT",
                   Median(yearBare), "ms", Goal::RatioAtMost(2).AndAtMost(100));
}

} // namespace

// Monitoring comes last because it needs the sweep network: when it throws, the other figures are
// already printed. The exit code is 0 then too, and does not tell whether the goals were met.
int main(int argc, char** argv) {
    int seconds = IntOption(argc, argv, "seconds", 40);
    Folder folder;
    CompareWriting(folder);
    BytesASample(folder);
    CompareReading(folder);
    try {
        CompareMonitoring(seconds, folder);
    } catch (const std::exception& error) {
        std::printf("\nmonitoring: %s (run it under sudo bench/run)\n", error.what());
    }
    return 0;
}
