// --record in the lab: a counted run's every outcome in the history's view,
// and a loop killed at once that loses at most the last two seconds.

#include "tests/cli/Command.h"
#include "tests/lab/Lab.h"
#include "tests/lab/Topology.h"
#include "tests/store/StoreFixture.h"

#include <csignal>
#include <gtest/gtest.h>
#include <thread>

namespace {

namespace address = lab::address;
using clitest::Result;
using clitest::Shown;
using storetest::Count;
using storetest::Query;

// Three requests to each of four targets make twelve rows, which the query folds into one line per
// host and outcome. A missing or doubled row shows as a count other than 3.
TEST(Record, ACountedRunKeepsEveryOutcomeInTheSamplesView) {
    TARNWICK_REQUIRE_LAB();
    storetest::TempFolder folder;
    std::string path = folder.File("history.sqlite");
    Result result =
        clitest::RunProbe({"--record", path, "-q", "-c", "3", "-i", "200", "-t", "300", "server",
                           address::kDropped, address::kHostUnreachable, "no-such-host.invalid"});
    ASSERT_EQ(result.status, 2) << Shown(result);
    EXPECT_EQ(result.err, "") << Shown(result);
    // Neither address nor source is in GROUP BY, so SQLite takes them from some row of the group.
    // The line is determinate because a host's rows agree on both. The expected order is that of
    // the host strings: the numeric addresses come before "no-such-host.invalid" and "server".
    EXPECT_EQ(Query(path, "SELECT host, address, outcome, count(*), source FROM samples "
                          "GROUP BY host, outcome ORDER BY host"),
              (std::vector<std::string>{
                  std::string(address::kDropped) + "|" + address::kDropped + "|timeout|3|NULL",
                  std::string(address::kHostUnreachable) + "|" + address::kHostUnreachable +
                      "|error|3|" + address::kRouter,
                  "no-such-host.invalid|NULL|unresolved|3|NULL",
                  std::string("server|") + address::kServer + "|reply|3|NULL",
              }));
}

TEST(Record, AHistoryOfALaterVersionIsRefusedBeforeAnythingIsSent) {
    TARNWICK_REQUIRE_LAB();
    storetest::TempFolder folder;
    std::string path = folder.File("history.sqlite");
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // A user_version of 9 stands for the later version, and no table is needed for the refusal.
    sqlite3_exec(db, "PRAGMA application_id = 1416785527; PRAGMA user_version = 9", nullptr,
                 nullptr, nullptr);
    sqlite3_close(db);
    std::string before = storetest::Contents(path);
    Result result = clitest::RunProbe({"--record", path, "-c", "1", "server"});
    EXPECT_EQ(result.status, 4) << Shown(result);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("tarnwick-probe: History: " + path +
                              " was written by a later version of Tarnwick"),
              std::string::npos)
        << Shown(result);
    EXPECT_EQ(storetest::Contents(path), before);
}

// Uses the wall clock, not a steady one, because the result is set against time_ms in the
// database.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST(Record, ALoopOrAnExporterKilledLosesAtMostTheLastTwoSeconds) {
    TARNWICK_REQUIRE_LAB();
    storetest::TempFolder folder;
    std::string path = folder.File("history.sqlite");
    const std::vector<std::string> modes[] = {{"-l"}, {"--listen", "127.0.0.1:9464"}};
    // Both modes record into the same file, so the second run's replies come on top of the
    // first's. This carries the count over.
    int64_t kept = 0;
    for (const auto& mode : modes) {
        std::vector<std::string> argv{
            clitest::ProbeCommand(), "--record", path, "-q", "-i", "50", "server"};
        argv.insert(argv.end(), mode.begin(), mode.end());
        clitest::Command command(argv);
        // At one request per 50 ms, 3300 ms give about 66. Losing the last 2000 ms still leaves
        // about 26, which is above the 20 asked for below.
        std::this_thread::sleep_for(std::chrono::milliseconds(3300));
        // Taken before the signal, so that the time the process needs to die does not count as
        // lost.
        int64_t killedMs = NowMs();
        command.Signal(SIGKILL);
        Result result = command.Finish();
        EXPECT_EQ(result.status, 128 + SIGKILL) << Shown(result);
        EXPECT_EQ(Query(path, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
        // The newest row must be this mode's own: the earlier run's rows are over 3300 ms old by
        // now and would fail the limit.
        EXPECT_LE(killedMs - Count(path, "SELECT max(time_ms) FROM sample"), 2000) << mode[0];
        int64_t now = Count(path, "SELECT count(*) FROM samples WHERE outcome = 'reply'");
        EXPECT_GT(now, kept + 20) << mode[0];
        kept = now;
    }
}

} // namespace
