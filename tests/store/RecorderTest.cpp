// The history with real SQLite: what the views show, aggregates and
// retention as a faked clock moves, and the faults a file meets.

#include "store/Recorder.h"
#include "StoreFixture.h"
#include "store/Reader.h"
#include "store/Schema.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace storetest {
namespace {

using namespace std::chrono_literals;
using store::RecorderState;

// 1,800,000,000 s is exactly 500,000 hours, so a minute and an hour bucket both begin here and the
// counts expected below need not allow for a partial first bucket.
constexpr int64_t kStart = 1'800'000'000'000; // a whole hour, in Unix ms

// Either pointer may be null, which leaves the recorder's own default in place. The tests declare
// the clock and the log before the recorder, so both outlive it.
store::RecorderOptions Options(FakeClock* clock, LogLines* log) {
    store::RecorderOptions options;
    options.period = 60s; // the tests run transactions with Flush()
    if (clock)
        options.clock = clock->Function();
    if (log)
        options.log = log->Function();
    return options;
}

// Six outcomes go in and five rows come out of the samples view. The recorder sits in a block of
// its own, so it has ended before the file is queried.
TEST(HistoryViews, ShowEveryOutcomeWithTheDocumentedColumns) {
    TempFolder folder;
    std::string path = folder.File("history.sqlite");
    {
        store::Recorder recorder(path, Options(nullptr, nullptr));
        recorder.Add("router 1", Reply(kStart, 1234));
        recorder.Add("router 1", Timeout(kStart + 1000));
        probe::Outcome error = Timeout(kStart + 2000);
        error.kind = probe::OutcomeKind::Error;
        error.status = 11003;
        error.from = V4("10.0.0.254");
        recorder.Add("router 1", error);
        probe::Outcome unresolved;
        unresolved.kind = probe::OutcomeKind::Unresolved;
        unresolved.status = 11018;
        unresolved.time = AtMs(kStart + 3000);
        recorder.Add("nowhere.invalid", unresolved);
        // The name moved to another address.
        recorder.Add("router 1", Reply(kStart + 4000, 500, "10.0.0.2"));
        // A late reply must not appear among the rows: its time, kStart + 3500, would put it
        // between the unresolved row and the last reply. Its host has rows on both sides, so the
        // kind alone keeps it out.
        probe::Outcome late = Reply(kStart + 3500, 1500000);
        late.kind = probe::OutcomeKind::Late;
        recorder.Add("router 1", late);
        ASSERT_EQ(recorder.Flush(), RecorderState::Recording);
    }
    std::vector<std::string> names;
    std::vector<std::string> rows = Query(path, "SELECT * FROM samples ORDER BY time", &names);
    EXPECT_EQ(names, (std::vector<std::string>{"host", "address", "time", "outcome", "rtt_ms",
                                               "ttl", "status", "source"}));
    // Times are Unix seconds and round trips milliseconds, so 1234 us reads 1.234. The source is
    // NULL except for the error, which came from another address than the one probed.
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "router 1|10.0.0.1|1800000000.0|reply|1.234|64|0|NULL",
                        "router 1|10.0.0.1|1800000001.0|timeout|NULL|NULL|11010|NULL",
                        "router 1|10.0.0.1|1800000002.0|error|NULL|NULL|11003|10.0.0.254",
                        "nowhere.invalid|NULL|1800000003.0|unresolved|NULL|NULL|11018|NULL",
                        "router 1|10.0.0.2|1800000004.0|reply|0.5|64|0|NULL",
                    }));
    // DISTINCT folds the five rows into one only if each column has the same type in all of them.
    // Columns that are NULL in some rows, such as rtt_ms, are left out for that reason.
    EXPECT_EQ(Query(path, "SELECT DISTINCT typeof(host), typeof(time), typeof(outcome), "
                          "typeof(status) FROM samples"),
              std::vector<std::string>{"text|real|text|integer"});
    // Only the column names are compared here; the values are checked in the aggregate tests.
    for (const char* view : {"minutes", "hours"}) {
        std::vector<std::string> columns;
        Query(path, std::string("SELECT * FROM ") + view, &columns);
        EXPECT_EQ(columns,
                  (std::vector<std::string>{"host", "time", "sent", "received", "rtt_min_ms",
                                            "rtt_median_ms", "rtt_max_ms", "rtt_mean_ms"}))
            << view;
    }
    // WAL mode is stored in the database file, so a fresh connection sees what the recorder set.
    EXPECT_EQ(Query(path, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
}

TEST(HistoryViews, OutcomesOfTargetsWithoutAHostAreNotKept) {
    TempFolder folder;
    std::string path = folder.File("history.sqlite");
    {
        store::Recorder recorder(path, Options(nullptr, nullptr));
        probe::Outcome host = Reply(kStart, 700), hop = Reply(kStart, 300, "10.0.0.254");
        host.target = 1;
        hop.target = 2; // a traced path's hop, which the list names not
        // The views returned point at string literals, so they stay valid however long the
        // recorder looks at them. The empty name for target 2 is what marks its outcome as not to
        // be kept.
        recorder.Add({host, hop}, [](probe::TargetId id) -> std::string_view {
            return id == 1 ? "router 1" : "";
        });
        recorder.Flush();
    }
    EXPECT_EQ(Query(path, "SELECT host, address FROM samples"),
              std::vector<std::string>{"router 1|10.0.0.1"});
}

// Flushes until the count the query gives stays put; the maintenance works
// a bounded step a transaction.
int64_t SettledCount(store::Recorder& recorder, const std::string& path, const std::string& sql) {
    // No real count is -2, so the first round cannot match and at least two flushes are made. With
    // counts of 7200, 3600 and 3600 the third round returns 3600. A count that still changes after
    // 300 rounds is returned as it last stood, for the caller's check to judge.
    int64_t count = -2;
    for (int round = 0; round < 300; ++round) {
        recorder.Flush();
        int64_t now = Count(path, sql);
        if (now == count)
            return count;
        count = now;
    }
    return count;
}

// Two hours of one host at a request a second, every tenth lost.
void AddTwoHours(store::Recorder& recorder) {
    // Each minute sends 60 and loses the 6 at seconds 0, 10, 20, 30, 40 and 50. The round trip
    // grows by 10 us a second and starts over each minute, so all minutes have the same figures.
    for (int64_t i = 0; i < 7200; ++i)
        recorder.Add("a", i % 10 == 0 ? Timeout(kStart + i * 1000)
                                      : Reply(kStart + i * 1000, 1000 + (i % 60) * 10));
}

TEST(HistoryAggregates, FollowTheClockAndRetentionRemovesOldRows) {
    TempFolder folder;
    std::string path = folder.File("history.sqlite");
    FakeClock clock;
    // One minute past the end of the second hour, so both hours and all 120 minutes are over and
    // can be aggregated.
    clock.ms = kStart + 2 * 3'600'000 + 60'000;
    store::Recorder recorder(path, Options(&clock, nullptr));
    AddTwoHours(recorder);
    ASSERT_EQ(SettledCount(recorder, path, "SELECT count(*) FROM hour"), 2);
    EXPECT_EQ(SettledCount(recorder, path, "SELECT count(*) FROM minute"), 120);
    // The 54 replies come at seconds 1 to 59 without the tens. Their least is 1010 us and their
    // greatest 1590. The middle two, the 27th and 28th, are 1290 and 1310, of which the upper is
    // the median. The seconds add up to 1620, or 30 on average, which gives a mean of 1300 us.
    EXPECT_EQ(Query(path, "SELECT time, sent, received, rtt_min_ms, rtt_median_ms, rtt_max_ms, "
                          "rtt_mean_ms FROM minutes WHERE host = 'a' ORDER BY time LIMIT 1"),
              std::vector<std::string>{"1800000000.0|60|54|1.01|1.31|1.59|1.3"});
    // Each hour loses 360 of its 3,600 requests, leaving 3,240.
    EXPECT_EQ(Query(path, "SELECT sent, received, rtt_min_ms, rtt_max_ms FROM hours"),
              (std::vector<std::string>{"3600|3240|1.01|1.59", "3600|3240|1.01|1.59"}));

    store::Reader reader(path);
    std::vector<store::Sample> samples;
    // The range includes its start but not its end: seconds 1 to 60 are 60 samples, and the one at
    // kStart + 61,000 is left out. Second 60 is a multiple of ten, hence the time-out at the back.
    reader.Samples("a", kStart + 1000, kStart + 61'000, samples);
    ASSERT_EQ(samples.size(), 60u);
    EXPECT_EQ(samples.front().timeMs, kStart + 1000);
    EXPECT_EQ(samples.front().rttMicros, 1010);
    EXPECT_EQ(samples.back().timeMs, kStart + 60'000);
    EXPECT_EQ(samples.back().kind, store::Kind::Timeout);
    std::vector<store::Aggregate> buckets;
    // Buckets go by their start time. The one at kStart lies 1 ms before the range and the one at
    // kStart + 600,000 is its excluded end, so those of minutes 1 to 9 remain.
    reader.Aggregates(store::Level::Minute, "a", kStart + 1, kStart + 600'000, buckets);
    ASSERT_EQ(buckets.size(), 9u); // the first starts before the range
    EXPECT_EQ(buckets.front().timeMs, kStart + 60'000);
    EXPECT_EQ(buckets.front().rttMedianMicros, 1310);
    // The vector still holds nine buckets from the call above, so this also checks that a query
    // without a match empties it.
    reader.Aggregates(store::Level::Hour, "nobody", kStart, kStart + 7'200'000, buckets);
    EXPECT_TRUE(buckets.empty());

    // Samples go after 48 hours, minutes after 31 days, hours after two years.
    struct Step {
        int64_t nowMs;
        int64_t samples, minutes, hours;
    };
    // At 49 hours the sample limit falls on kStart + 1 h, and the 3,600 samples from there on
    // stay, the one exactly at the limit included. At 32 days the limit for minutes is a day after
    // kStart, past both hours of data. The last step is 731 days on. The times must rise, since
    // rows once removed do not come back.
    const Step steps[] = {
        {kStart + 49 * 3'600'000, 3600, 120, 2},
        {kStart + 32 * 86'400'000LL, 0, 0, 2},
        {kStart + (2 * 365 + 1) * 86'400'000LL, 0, 0, 0},
    };
    for (const Step& step : steps) {
        clock.ms = step.nowMs;
        EXPECT_EQ(SettledCount(recorder, path, "SELECT count(*) FROM sample"), step.samples);
        EXPECT_EQ(SettledCount(recorder, path, "SELECT count(*) FROM minute"), step.minutes);
        EXPECT_EQ(SettledCount(recorder, path, "SELECT count(*) FROM hour"), step.hours);
    }
}

TEST(HistoryAggregates, RetentionSpansAreSettings) {
    TempFolder folder;
    std::string path = folder.File("history.sqlite");
    FakeClock clock;
    clock.ms = kStart + 2 * 3'600'000 + 60'000;
    store::RecorderOptions options = Options(&clock, nullptr);
    options.retention.samples = 1h;
    options.retention.minutes = 90min;
    store::Recorder recorder(path, options);
    AddTwoHours(recorder);
    // Both hours must be there although the first hour's samples are already older than the one
    // hour kept: they have to be aggregated before they are removed.
    EXPECT_EQ(SettledCount(recorder, path, "SELECT count(*) FROM hour"), 2);
    // Kept: samples of the last hour and minutes of the last 90 (of 121).
    EXPECT_EQ(SettledCount(recorder, path, "SELECT count(*) FROM sample"), 3540);
    // The clock stands at minute 121, so the limit for samples is minute 61: 7200 - 3660 leaves
    // 3540. The limit for minutes is minute 31, and buckets 31 to 119 are 89.
    EXPECT_EQ(SettledCount(recorder, path, "SELECT count(*) FROM minute"), 89);
}

// A child records a sample every 2 ms until it is killed; the parent kills
// it after a while and returns the time of the kill.
int64_t RecordUntilKilled(const std::string& path, std::chrono::milliseconds after) {
    pid_t child = ::fork();
    if (child == 0) {
        // Opened after the fork, since an SQLite connection must not be carried from one process
        // into another. The loop below never ends, so the child cannot fall through into the
        // parent's part.
        store::Recorder recorder(path, store::RecorderOptions{});
        for (;;) {
            auto now = std::chrono::system_clock::now();
            recorder.Add("h", Reply(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        now.time_since_epoch())
                                        .count(),
                                    500));
            std::this_thread::sleep_for(2ms);
        }
    }
    std::this_thread::sleep_for(after);
    // Read before the signal is sent, so the delay of the kill itself is not counted as lost
    // recording.
    auto killed = std::chrono::system_clock::now();
    ::kill(child, SIGKILL);
    // Waiting for the child makes sure it is gone, and its file locks with it, before the caller
    // opens the file or starts the next child on it.
    int status = 0;
    ::waitpid(child, &status, 0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(killed.time_since_epoch()).count();
}

TEST(HistoryFaults, KilledWhileRecordingLosesAtMostTheLastTwoSeconds) {
    TempFolder folder;
    std::string path = folder.File("history.sqlite");
    for (auto after : {2700ms, 3300ms}) {
        int64_t killedMs = RecordUntilKilled(path, after);
        // Opening the file after the kill makes SQLite recover from the write-ahead log the child
        // left behind; the check then covers the recovered database.
        EXPECT_EQ(Query(path, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
        int64_t lastMs = Count(path, "SELECT max(time_ms) FROM sample");
        EXPECT_LE(killedMs - lastMs, 2000) << "after " << after.count() << " ms";
    }
    // The second run went on in the file the first one left.
    EXPECT_GT(Count(path, "SELECT count(*) FROM sample"), 1000);
}

TEST(HistoryFaults, FilesThatAreNoHistoryAreMovedAsideAndANewOneBegun) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
    };
    // The stream is a temporary, closed at the end of the statement, so the text is in the file
    // before anything else opens it. An existing file is truncated first.
    auto writeText = [](const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    };
    const Case cases[] = {
        {"text", [&](const std::string& path) { writeText(path, "192.0.2.1\n192.0.2.2\n"); }},
        {"another program's database",
         [](const std::string& path) {
             // A sound SQLite database, but with a table that is not the history's: being readable
             // is not enough to be taken for a history.
             sqlite3* db = nullptr;
             sqlite3_open(path.c_str(), &db);
             sqlite3_exec(db, "CREATE TABLE notes(text); INSERT INTO notes VALUES('x')", nullptr,
                          nullptr, nullptr);
             sqlite3_close(db);
         }},
        {"a history with a damaged page",
         [&](const std::string& path) {
             {
                 store::Recorder recorder(path, store::RecorderOptions{});
                 for (int i = 0; i < 5000; ++i)
                     recorder.Add("host " + std::to_string(i % 7), Reply(kStart + i * 1000, 900));
                 recorder.Flush();
             }
             sqlite3* db = nullptr;
             sqlite3_open(path.c_str(), &db);
             // Moves everything from the write-ahead log into the main file and gives the log up.
             // Otherwise intact copies of pages could be read from the log, and the bytes damaged
             // below would not count.
             sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode = DELETE",
                          nullptr, nullptr, nullptr);
             sqlite3_close(db);
             std::string bytes = Contents(path);
             // Makes sure the range overwritten next, bytes 20,480 to 28,671, lies inside the
             // file. The start of the file is left intact, so it still looks like an SQLite
             // database and only its content gives the damage away.
             ASSERT_GT(bytes.size(), 8 * 4096u);
             for (size_t i = 5 * 4096; i < 7 * 4096; ++i)
                 bytes[i] = char(0x5A ^ i);
             writeText(path, bytes);
         }},
        {"a history with a damaged header",
         [&](const std::string& path) {
             { store::Recorder(path, store::RecorderOptions{}).Flush(); }
             std::string bytes = Contents(path);
             // The first 100 bytes are SQLite's database header; the pages behind it are left as
             // they were.
             for (size_t i = 0; i < 100; ++i)
                 bytes[i] = char(0xA5 ^ i);
             writeText(path, bytes);
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TempFolder folder;
        std::string path = folder.File("history.sqlite");
        test.make(path);
        std::string before = Contents(path);
        LogLines log;
        FakeClock clock;
        {
            store::Recorder recorder(path, Options(&clock, &log));
            recorder.Add("a", Reply(kStart, 800));
            EXPECT_EQ(recorder.Flush(), RecorderState::Recording);
        }
        // The stamp is kStart in UTC. The name can be foretold only because the recorder runs on
        // the fake clock.
        std::string aside = folder.File("history.sqlite.2027-01-15T080000Z.unreadable");
        // The old file has to survive byte for byte, so that whatever it was can still be
        // recovered by hand.
        EXPECT_EQ(Contents(aside), before);
        EXPECT_EQ(log.Containing("moved it to " + aside + " and began a new one"), 1u) << log.All();
        EXPECT_EQ(Query(path, "SELECT host, rtt_ms FROM samples"),
                  std::vector<std::string>{"a|0.8"});
    }
}

TEST(HistoryFaults, AnEmptyFileIsTakenAsANewHistory) {
    TempFolder folder;
    std::string path = folder.File("history.sqlite");
    // Creates a file of zero bytes, which SQLite itself takes for an empty database. So nothing is
    // moved aside, unlike with the files of the test above.
    std::ofstream(path).flush();
    LogLines log;
    {
        store::Recorder recorder(path, Options(nullptr, &log));
        recorder.Add("a", Reply(kStart, 800));
        EXPECT_EQ(recorder.Flush(), RecorderState::Recording);
    }
    EXPECT_EQ(log.Containing("moved"), 0u) << log.All();
    EXPECT_EQ(Count(path, "SELECT count(*) FROM samples"), 1);
}

TEST(HistoryFaults, AHistoryOfALaterVersionIsRefusedAndLeftAsItIs) {
    TempFolder folder;
    std::string path = folder.File("history.sqlite");
    {
        store::Recorder recorder(path, store::RecorderOptions{});
        recorder.Add("a", Reply(kStart, 800));
        recorder.Flush();
    }
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // The journal mode is changed first so that no write-ahead log is left: the main file then
    // holds everything, and comparing its bytes is enough. It also means that a -wal file found
    // later could only come from the refused recorder.
    sqlite3_exec(db, "PRAGMA journal_mode = DELETE; PRAGMA user_version = 7", nullptr, nullptr,
                 nullptr);
    sqlite3_close(db);
    std::string before = Contents(path);

    LogLines log;
    {
        store::Recorder recorder(path, Options(nullptr, &log));
        recorder.Add("a", Reply(kStart + 1000, 800));
        EXPECT_EQ(recorder.Flush(), RecorderState::Refused);
        EXPECT_NE(recorder.Refusal().find("later version"), std::string::npos);
    }
    EXPECT_EQ(log.Containing("later version of Tarnwick (history layout 7; this one reads up to "
                             "1): not recording, the file is left as it is"),
              1u)
        << log.All();
    // Compared after the refused recorder has ended, so its closing must not write either. The
    // sample it was given is not recorded.
    EXPECT_EQ(Contents(path), before);
    EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
    EXPECT_THROW(store::Reader{path}, store::LaterVersion);
}

TEST(HistoryFaults, ASecondRecorderReadsUntilTheFirstEndsThenRecords) {
    TempFolder folder;
    std::string path = folder.File("history.sqlite");
    LogLines firstLog, secondLog;
    // Held by pointer so that the test can end this recorder midway, while the second one lives
    // on.
    auto first = std::make_unique<store::Recorder>(path, Options(nullptr, &firstLog));
    first->Add("a", Reply(kStart, 800));
    ASSERT_EQ(first->Flush(), RecorderState::Recording);

    store::Recorder second(path, Options(nullptr, &secondLog));
    second.Add("b", Reply(kStart, 900));
    EXPECT_EQ(second.Flush(), RecorderState::Waiting);
    EXPECT_EQ(secondLog.Containing("another process records into " + path +
                                   ": this one only reads it, and records once that one ends"),
              1u)
        << secondLog.All();
    // It reads what the first one records.
    first->Add("a", Reply(kStart + 1000, 800));
    first->Flush();
    std::vector<store::Sample> samples;
    // The reader works while the first recorder still has the file open and the second one waits
    // for it.
    store::Reader(path).Samples("a", kStart, kStart + 2000, samples);
    EXPECT_EQ(samples.size(), 2u);

    // Ending the first recorder frees the file. The second one takes it over at its next flush,
    // without being made anew.
    first.reset();
    second.Add("b", Reply(kStart + 1000, 900));
    EXPECT_EQ(second.Flush(), RecorderState::Recording);
    EXPECT_EQ(secondLog.Containing("now recording into " + path), 1u) << secondLog.All();
    // Only one of the second recorder's two samples is expected: what it was given while waiting
    // is not written later. This differs from a full disk, where samples are kept until there is
    // room.
    EXPECT_EQ(Query(path, "SELECT host, count(*) FROM samples GROUP BY host ORDER BY host"),
              (std::vector<std::string>{"a|2", "b|1"}));
    EXPECT_EQ(Query(path, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

// A small tmpfs of the test's own; skipped where mounting is not allowed.
class SmallDisk {
public:
    // Mounts over the given folder, which must exist. A failed mount is only noted, for the test
    // to skip and the destructor to leave alone.
    explicit SmallDisk(const std::string& folder)
        : folder_(folder) {
        mounted_ = ::mount("tarnwick-test", folder.c_str(), "tmpfs", 0, "size=1m") == 0;
    }
    ~SmallDisk() {
        // MNT_DETACH takes the mount out of the tree even if a file on it is still open.
        if (mounted_)
            ::umount2(folder_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }
    // Fills what is left with one file.
    void Fill() {
        // A short write still counts as progress; the loop ends once write() gives 0 or -1, when
        // nothing more fits. The descriptor is closed afterwards, since a removed file that is
        // still open would keep its space and Free() would free nothing.
        int fd = ::open((folder_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char> block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
    }
    void Free() { std::filesystem::remove(folder_ + "/filler"); }

private:
    std::string folder_;
    bool mounted_ = false;
};

TEST(HistoryFaults, AFullDiskPausesRecordingWithOneLineUntilThereIsRoom) {
    TempFolder folder;
    // Declared after the folder and before the recorders, so on the way out the recorders end
    // first, then the mount goes, then the folder.
    SmallDisk disk(folder.Path());
    if (!disk.Mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    std::string path = folder.File("history.sqlite");
    LogLines log;
    store::Recorder recorder(path, Options(nullptr, &log));
    // Flushing with nothing added creates the history while there is still room, so that what
    // follows meets a full disk in an open file.
    ASSERT_EQ(recorder.Flush(), RecorderState::Recording);
    disk.Fill();
    // Counts on through all rounds, so the 9,000 samples have distinct times and the count in the
    // file can be compared with it at the end.
    int64_t added = 0;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 3000; ++i, ++added)
            recorder.Add("host " + std::to_string(i % 50), Reply(kStart + added * 10, 700));
        EXPECT_EQ(recorder.Flush(), RecorderState::Paused);
    }
    // Three flushes fail but only one line is logged: the change to paused is reported, not each
    // attempt.
    EXPECT_EQ(log.Containing("is full: recording paused (probing goes on)"), 1u) << log.All();
    disk.Free();
    // A single flush after room is made has to write the whole backlog, as the count is taken
    // right after it.
    EXPECT_EQ(recorder.Flush(), RecorderState::Recording);
    EXPECT_EQ(log.Containing("now recording into " + path), 1u) << log.All();
    // What came while the disk was full was kept and written.
    EXPECT_EQ(Count(path, "SELECT count(*) FROM sample"), added);
    EXPECT_EQ(Query(path, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});

    // A history begun on a full disk waits for room too.
    disk.Fill();
    std::string second = folder.File("second.sqlite");
    LogLines secondLog;
    store::Recorder late(second, Options(nullptr, &secondLog));
    late.Add("a", Reply(kStart, 800));
    // With no room even to create the database, the recorder must pause rather than take the file
    // for unreadable or give up, and must keep its sample for the flush after Free().
    EXPECT_EQ(late.Flush(), RecorderState::Paused) << secondLog.All();
    disk.Free();
    EXPECT_EQ(late.Flush(), RecorderState::Recording) << secondLog.All();
    EXPECT_EQ(Count(second, "SELECT count(*) FROM samples"), 1);
}

} // namespace
} // namespace storetest
