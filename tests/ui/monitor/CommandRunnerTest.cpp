// The command on state change run off the GUI thread: a few at a time and
// in order, merged past a bound, ended with all it started at its time
// limit, and every failure reported.

#include "ui/monitor/CommandRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using monitor::CommandLimits;
using monitor::CommandRunner;

// Runs real shell scripts from a temporary folder through a CommandRunner and judges it by the
// files they leave and by the lines it reports. Submitted runs end on their own time, so each test
// polls Idle through WaitFor before it looks at results. The runner reports from its own thread,
// which is why the gathered lines are kept under a lock. In each test the runner is declared after
// the folder and the reports, so it is destroyed before what it uses.
class Folder {
public:
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "tarnwick-commands-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in the string itself, so pattern holds the
        // real path once it succeeds.
        path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~Folder() {
        std::error_code ignored;
        // The overload with an error code is used because an exception leaving a destructor would
        // end the program.
        fs::remove_all(path_, ignored);
    }
    // A copy would remove the folder while the first object still uses it.
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    // An executable shell script of that body.
    std::string Script(const std::string& name, const std::string& body) const {
        fs::path file = path_ / name;
        // The unnamed stream is closed at the end of this statement. That matters because Linux
        // refuses to execute a file that is still open for writing.
        std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(file, fs::perms::owner_all);
        return file.string();
    }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

// A file that cannot be opened gives an empty list, not an error.
std::vector<std::string> Lines(const std::string& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // The condition is tried once more after the deadline, so a change during the last sleep
        // still counts.
        if (std::chrono::steady_clock::now() > deadline)
            return done();
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The reports, gathered from the runner's thread.
class Reports {
public:
    // The returned function holds a pointer to this object, which must outlive the runner that
    // calls it.
    CommandRunner::Report Sink() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        };
    }
    // Returns a copy made under the lock. Has and All go through it and take no lock themselves,
    // as locking the mutex twice in one thread would hang.
    std::vector<std::string> Lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool Has(const std::string& part) const {
        std::vector<std::string> lines = Lines();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        });
    }
    std::string All() const {
        std::string all;
        for (const std::string& line : Lines())
            all += line + "\n";
        return all;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// 40 hosts going down at once, a command that sleeps: never more than two
// runs at a time, every host passed on exactly once and in order, most of
// them in merged runs.
TEST(CommandRunnerTest, RunsAFewAtATimeInOrderAndMergesPastTheBound) {
    Folder folder;
    std::string out = folder.File("runs");
    // $$ is the shell's process id, which gives each run a file of its own. The .done name appears
    // after the sleep, so the test counts finished runs and no half-written ones.
    std::string script = folder.Script(
        "record",
        "out=$1; shift; echo \"$*\" >> \"$out.$$\"; sleep 0.3; mv \"$out.$$\" \"$out.$$.done\"");
    Reports reports;
    CommandRunner runner(reports.Sink(), CommandLimits{2, 4, 1 << 17, 1000});
    for (int i = 0; i < 40; ++i)
        runner.Submit({script, out}, 10s, {"10.0.0." + std::to_string(i), "not answering"});
    ASSERT_TRUE(WaitFor([&] { return runner.Idle(); }, 20s)) << reports.All();
    EXPECT_LE(runner.MostRunning(), 2u);
    EXPECT_GE(runner.MostRunning(), 1u);

    std::vector<std::vector<std::string>> runs;
    for (const auto& entry : fs::directory_iterator(fs::path(out).parent_path())) {
        if (entry.path().extension() != ".done")
            continue;
        std::istringstream words(Lines(entry.path().string()).at(0));
        std::vector<std::string> hosts;
        for (std::string host, not_, answering; words >> host >> not_ >> answering;)
            hosts.push_back(host);
        runs.push_back(hosts);
    }
    // Directory entries come in no set order, so the runs are sorted by the number after the seven
    // characters "10.0.0."; as text, 10 would come before 2. The order within a run is left alone,
    // so the check below also tests that.
    std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) {
        return std::stoi(a.front().substr(7)) < std::stoi(b.front().substr(7));
    });
    std::vector<std::string> all;
    for (const auto& run : runs)
        all.insert(all.end(), run.begin(), run.end());
    ASSERT_EQ(all.size(), 40u) << reports.All();
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(all[i], "10.0.0." + std::to_string(i));
    EXPECT_LT(runs.size(), 12u) << "the queue was not merged";
    EXPECT_TRUE(reports.Has("state changes to one run of the command")) << reports.All();
}

// A hung command and what it started are ended at the limit, and said so;
// a missing program and a failing one are reported.
TEST(CommandRunnerTest, EndsAHungRunWithItsChildrenAndReportsFailures) {
    Folder folder;
    std::string pids = folder.File("pids");
    // Writes the ids of the background sleep and of the shell itself, then renames the file so
    // that it appears complete. The wait keeps the shell alive until it is ended.
    std::string hang =
        folder.Script("hang", "sleep 60 & echo $! > \"$1.tmp\"; echo $$ >> \"$1.tmp\"; "
                              "mv \"$1.tmp\" \"$1\"; wait");
    std::string fail = folder.Script("fail", "exit 3");
    Reports reports;
    CommandRunner runner(reports.Sink());
    runner.Submit({hang, pids}, 1s, {"printer", "not answering"});
    runner.Submit({fail}, 10s, {"gateway", "answering"});
    runner.Submit({folder.File("missing")}, 10s, {"server", "unresolvable"});
    ASSERT_TRUE(WaitFor([&] { return runner.Idle(); }, 10s)) << reports.All();

    std::vector<std::string> started = Lines(pids);
    ASSERT_EQ(started.size(), 2u);
    // Signal 0 is not delivered and merely tells whether the process exists. An ended process
    // still exists until it is reaped, hence the wait of up to 5 s.
    for (const std::string& pid : started)
        EXPECT_TRUE(WaitFor([&] { return ::kill(std::stoi(pid), 0) != 0; }, 5s))
            << pid << " still runs";
    EXPECT_TRUE(reports.Has("for printer ran longer than 1 s and was ended")) << reports.All();
    EXPECT_TRUE(reports.Has("for gateway exited with status 3")) << reports.All();
    EXPECT_TRUE(reports.Has("Cannot start the command on state change " + folder.File("missing") +
                            ": No such file or directory"))
        << reports.All();
}

// Beyond the queue's bound changes are dropped with one report, not one each.
TEST(CommandRunnerTest, SaysOnceThatItIsBehind) {
    Folder folder;
    std::string slow = folder.Script("slow", "sleep 0.5");
    Reports reports;
    CommandRunner runner(reports.Sink(), CommandLimits{1, 100, 1 << 17, 3});
    // Twenty changes arrive almost at once while a run takes half a second, so they pile up faster
    // than they can be passed on.
    for (int i = 0; i < 20; ++i)
        runner.Submit({slow}, 10s, {"h" + std::to_string(i), "not answering"});
    ASSERT_TRUE(WaitFor([&] { return runner.Idle(); }, 15s)) << reports.All();
    std::vector<std::string> lines = reports.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.find("is behind") != std::string::npos;
                            }),
              1)
        << reports.All();
}

} // namespace
