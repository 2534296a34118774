// The built command on loopback: its exit statuses, each format read back,
// host files on standard input, and a loop stopped by a signal. Only
// literal loopback addresses are used: nothing is resolved or sent beyond
// this machine.

#include "tests/cli/Command.h"
#include "tests/cli/CsvReader.h"
#include "tests/cli/OutputLines.h"

#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using clitest::JsonLines;
using clitest::Lines;
using clitest::Result;
using clitest::RunProbe;
using clitest::Shown;
using nlohmann::json;

// Whether this process may ping at all, with either kind of socket.
bool MayPing(int family, int protocol) {
    // Either kind of socket is enough: an unprivileged process may get the datagram one where the
    // raw one is refused, and a process with CAP_NET_RAW gets the raw one.
    for (int type : {SOCK_DGRAM, SOCK_RAW}) {
        int fd = ::socket(family, type, protocol);
        // Zero is a valid descriptor, so success is tested as >= 0. The probe socket is closed at
        // once because only the permission to open it matters.
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    }
    return false;
}

// A macro rather than a function, because GTEST_SKIP returns from the function it stands in:
// inside a helper it would leave the helper and the test would run on. Both families must be open,
// even for a test that pings one of them. The do/while makes it a single statement that takes a
// semicolon.
#define REQUIRE_PING()                                                                             \
    do {                                                                                           \
        if (!MayPing(AF_INET, IPPROTO_ICMP) || !MayPing(AF_INET6, IPPROTO_ICMPV6))                 \
            GTEST_SKIP() << "this process may open no ICMP socket";                                \
    } while (0)

// No REQUIRE_PING here: a usage error is expected whether or not the process may ping. Each case
// pairs the arguments with the message, without the program name and the closing hint that the
// loop adds around it.
TEST(EndToEnd, BadUsageIsOneLineNamingTheOptionAndStatus3) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--bogus", "127.0.0.1"}, "unknown or ambiguous option '--bogus'"},
        {{"-c", "0", "127.0.0.1"}, "--count: '0' is not a whole number from 1 to 4294967295"},
        {{"-i", "x", "127.0.0.1"}, "--interval: 'x' is not a whole number from 1 to 86400000"},
        {{"-s", "70000", "127.0.0.1"}, "--size: '70000' is not a whole number from 0 to 65507"},
        {{"-o", "xml", "127.0.0.1"}, "--format: 'xml' is none of text, csv, json"},
        {{"-f", "/nonexistent/hosts"}, "--file: '/nonexistent/hosts': No such file or directory"},
        // What the message quotes is shown, never sent to the terminal raw.
        {{"-f", "/nonexistent/\x1b[2J"},
         "--file: '/nonexistent/\\x1b[2J': No such file or directory"},
        {{"10.99.0.0/24"}, "'10.99.0.0/24' is an address block: give -g to probe its addresses"},
        {{"-f", "/dev/null"}, "--file: '/dev/null': neither a regular file nor a pipe"},
        {{"-c", "3"}, "no host given: name one or use --file"},
    };
    for (const auto& [arguments, message] : cases) {
        Result result = RunProbe(arguments);
        EXPECT_EQ(result.status, 3) << Shown(result);
        // The whole of standard error is compared, so an extra line or a second message fails the
        // case as surely as a wrong one.
        EXPECT_EQ(result.err, "tarnwick-probe: " + message + "\nTry 'tarnwick-probe --help'.\n");
        EXPECT_EQ(result.out, "");
    }
}

TEST(EndToEnd, HelpAndVersionGoToStandardOutput) {
    Result help = RunProbe({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: tarnwick-probe [OPTIONS] [HOST...]"), std::string::npos);
    Result version = RunProbe({"--version"});
    EXPECT_EQ(version.status, 0);
    // regex_match has to cover the entire output, so the version is one line with its line end and
    // nothing before or after it.
    EXPECT_TRUE(std::regex_match(version.out, std::regex("tarnwick-probe [0-9.]+\n")))
        << version.out;
}

TEST(EndToEnd, JsonLinesOfEveryReplyThenTheSummaries) {
    REQUIRE_PING();
    // Two hosts with two requests each give four replies, and one summary per host follows: 4 + 2
    // = 6 objects.
    Result result = RunProbe({"-c", "2", "-i", "20", "-o", "json", "127.0.0.1", "::1"});
    ASSERT_EQ(result.status, 0) << Shown(result);
    std::vector<json> objects = JsonLines(result.out);
    ASSERT_EQ(objects.size(), 6u) << result.out;
    const std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    // Replies of the two hosts may interleave in any order, so sequence numbers are gathered by
    // host instead of being expected at fixed positions.
    std::map<std::string, std::set<int>> sequences;
    for (size_t index = 0; index < 4; ++index) {
        const json& reply = objects[index];
        SCOPED_TRACE(reply.dump());
        EXPECT_EQ(reply["type"], "reply");
        std::string host = reply["host"];
        EXPECT_EQ(reply["address"], host);
        EXPECT_EQ(reply["from"], host);
        EXPECT_EQ(reply["family"], host == "::1" ? "ipv6" : "ipv4");
        // No -s is given, so this pins the default payload size.
        EXPECT_EQ(reply["bytes"], 56);
        EXPECT_GT(reply["rtt_ms"].get<double>(), 0);
        EXPECT_LT(reply["rtt_ms"].get<double>(), 1000);
        EXPECT_EQ(reply["status"], 0);
        EXPECT_EQ(reply["status_text"], "No error");
        EXPECT_TRUE(std::regex_match(reply["time"].get<std::string>(), rfc3339));
        sequences[host].insert(reply["seq"].get<int>());
    }
    // Four replies must fill two sets of two: a repeated number would collapse in its set and
    // leave the other one missing.
    EXPECT_EQ(sequences["127.0.0.1"], (std::set<int>{0, 1}));
    EXPECT_EQ(sequences["::1"], (std::set<int>{0, 1}));
    // The summaries come in the order the hosts were named.
    for (size_t index = 4; index < 6; ++index) {
        const json& summary = objects[index];
        SCOPED_TRACE(summary.dump());
        EXPECT_EQ(summary["type"], "summary");
        EXPECT_EQ(summary["host"], index == 4 ? "127.0.0.1" : "::1");
        EXPECT_EQ(summary["sent"], 2);
        EXPECT_EQ(summary["received"], 2);
        EXPECT_EQ(summary["loss_percent"], 0.0);
        // Measured times differ from run to run, so the summary is checked by its ordering, min <=
        // avg <= max, and not by values.
        EXPECT_LE(summary["rtt_min_ms"].get<double>(), summary["rtt_avg_ms"].get<double>());
        EXPECT_LE(summary["rtt_avg_ms"].get<double>(), summary["rtt_max_ms"].get<double>());
        EXPECT_GE(summary["rtt_stddev_ms"].get<double>(), 0);
        EXPECT_EQ(summary["duplicates"], 0);
        EXPECT_EQ(summary["late"], 0);
    }
}

// The limited broadcast is refused before anything leaves: each request is
// an error, none is counted as sent, and the loss is still all of them.
TEST(EndToEnd, ARefusedDestinationIsAnErrorNeverSent) {
    REQUIRE_PING();
    Result result = RunProbe({"-c", "2", "-i", "20", "-o", "json", "255.255.255.255"});
    std::vector<json> objects = JsonLines(result.out);
    // One error object for each of the two requests, then the summary at index 2.
    ASSERT_EQ(objects.size(), 3u) << Shown(result);
    EXPECT_EQ(objects[0]["type"], "error");
    const json& summary = objects[2];
    SCOPED_TRACE(summary.dump());
    EXPECT_EQ(summary["sent"], 0);
    EXPECT_EQ(summary["errors"], 2);
    // With nothing sent, a loss worked out from the sent count would have no divisor; the two
    // errors count as lost requests, giving 100.
    EXPECT_EQ(summary["loss_percent"], 100.0);
}

TEST(EndToEnd, CsvReadsBackAsAHeaderAndOneRowPerLine) {
    REQUIRE_PING();
    Result result = RunProbe({"-c", "2", "-i", "20", "-s", "1000", "-o", "csv", "127.0.0.1"});
    ASSERT_EQ(result.status, 0) << Shown(result);
    std::vector<testcsv::Row> rows = testcsv::Read(result.out);
    // The header, two replies and one summary make four rows. Read throws on a stray quote or line
    // end and on a last row without CR LF, so getting here already shows the output is well
    // formed.
    ASSERT_EQ(rows.size(), 4u) << result.out;
    const testcsv::Row& header = rows[0];
    // Finds a field by its column name, so the test does not depend on the column order. An
    // unknown name gives the index header.size(), which lies past a row of the header's length,
    // and comes back as a readable "<no name>" instead of an out-of-range access.
    auto at = [&](size_t row, const std::string& name) {
        size_t column = size_t(std::find(header.begin(), header.end(), name) - header.begin());
        return column < rows[row].size() ? rows[row][column] : "<no " + name + ">";
    };
    for (size_t row = 1; row < rows.size(); ++row)
        EXPECT_EQ(rows[row].size(), header.size());
    EXPECT_EQ(at(1, "type"), "reply");
    EXPECT_EQ(at(1, "bytes"), "1000");
    EXPECT_EQ(at(1, "family"), "ipv4");
    EXPECT_GT(std::stod(at(1, "rtt_ms")), 0);
    EXPECT_EQ(at(3, "type"), "summary");
    EXPECT_EQ(at(3, "sent"), "2");
    EXPECT_EQ(at(3, "received"), "2");
    // Replies and summaries share one header, so a column that does not apply to a row stays as an
    // empty field and keeps the row's length.
    EXPECT_EQ(at(3, "bytes"), "");
}

TEST(EndToEnd, TextLinesForPeople) {
    REQUIRE_PING();
    // With no options this pins the defaults: one request, in text. One reply line and one summary
    // line are expected.
    Result result = RunProbe({"::1"});
    ASSERT_EQ(result.status, 0) << Shown(result);
    std::vector<std::string> lines = Lines(result.out);
    ASSERT_EQ(lines.size(), 2u) << result.out;
    EXPECT_TRUE(
        std::regex_match(lines[0], std::regex(R"(::1: seq=0 bytes=56 ttl=\d+ rtt=\d+\.\d{3} ms)")))
        << lines[0];
    // A single round trip has no spread, hence the literal 0.000 for the deviation while the other
    // three figures may be anything.
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex(R"(::1: 1 sent, 1 received, 0\.0% loss, rtt min/avg/max/stddev )"
                             R"(\d+\.\d{3}/\d+\.\d{3}/\d+\.\d{3}/0\.000 ms)")))
        << lines[1];
}

// Line ends of every kind, a comment, blanks and one host twice.
TEST(EndToEnd, HostsFromStandardInputEachProbedAsWritten) {
    REQUIRE_PING();
    // The input holds a comment, an address ended by CR LF, an empty line, an address with blanks
    // around it ended by a lone CR, and a repeated address ended by LF.
    Result result = RunProbe({"-q", "-o", "json", "-f", "-", "::1"},
                             "# loopback\r\n127.0.0.1\r\n\r\n  127.0.0.2\t\r127.0.0.1\n");
    ASSERT_EQ(result.status, 0) << Shown(result);
    std::vector<json> objects = JsonLines(result.out);
    std::vector<std::string> hosts;
    for (const json& object : objects) {
        EXPECT_EQ(object["type"], "summary"); // -q: nothing else
        hosts.push_back(object["host"]);
    }
    // The argument comes first although -f precedes it on the command line, then the file's hosts
    // in their order. The repeated address keeps its own summary.
    EXPECT_EQ(hosts, (std::vector<std::string>{"::1", "127.0.0.1", "127.0.0.2", "127.0.0.1"}));
    EXPECT_EQ(result.err, ""); // no progress line where standard error is no terminal
}

// A full disk is a failure, not a run whose hosts all answered.
TEST(EndToEnd, OutputThatCannotBeWrittenIsASystemFailure) {
    REQUIRE_PING();
    // Writes to /dev/full fail with ENOSPC. The shell is there for the redirection, since Command
    // itself would capture standard output; standard error still reaches the test, and the shell
    // passes on the probe's exit status.
    Result result =
        clitest::Command({"/bin/sh", "-c", clitest::ProbeCommand() + " -c 2 -i 10 ::1 > /dev/full"})
            .Finish();
    EXPECT_EQ(result.status, 4) << Shown(result);
    EXPECT_EQ(result.err, "tarnwick-probe: cannot write the output\n");
}

// script(1) gives the command a terminal for both its outputs.
TEST(EndToEnd, ProgressLineOnATerminalIsRewrittenAndClearedBeforeTheSummaries) {
    REQUIRE_PING();
    if (::access("/usr/bin/script", X_OK) != 0)
        GTEST_SKIP() << "script is not installed (package bsdutils)";
    std::string command = clitest::ProbeCommand() + " -q -c 3 -i 100 127.0.0.1 127.0.0.2 ::1";
    // -e makes script return the command's own exit status, -q drops its start and end messages,
    // and the typescript goes to /dev/null. Both outputs of the probe share the terminal, so
    // progress and summaries arrive together in result.out.
    Result result = clitest::Command({"/usr/bin/script", "-qec", command, "/dev/null"}).Finish();
    ASSERT_EQ(result.status, 0) << Shown(result);
    // Carriage return, then the terminal sequence that erases to the end of the line.
    const std::string erase = "\r\033[K";
    // rfind with position 0 can match only at the start, so this is a "starts with" test.
    EXPECT_EQ(result.out.rfind(erase + "tarnwick-probe: ", 0), 0u) << result.out;
    // Three hosts with three requests each make the total of 9.
    EXPECT_NE(result.out.find(" of 9 requests done, "), std::string::npos) << result.out;
    // The last progress line is erased, and the summaries stand alone.
    EXPECT_NE(result.out.find(erase + "127.0.0.1: 3 sent, 3 received"), std::string::npos)
        << result.out;
    // The search starts at the first summary, so the progress lines before it do not count; one
    // drawn after it would.
    EXPECT_EQ(result.out.find("tarnwick-probe: ", result.out.find("3 sent")), std::string::npos)
        << result.out;
}

// The parameter is the number of the signal that stops the run.
class Stopped : public testing::TestWithParam<int> {};

// The summaries of what was sent until the signal, and the status of it.
TEST_P(Stopped, LoopPrintsTheSummariesOnASignal) {
    REQUIRE_PING();
    clitest::Command command(
        {clitest::ProbeCommand(), "-l", "-i", "50", "-o", "json", "127.0.0.1", "::1"});
    // Waiting for a line instead of a fixed time makes sure the loop is running and its handling
    // of signals is reached in mid-run. The comma after the 2 keeps 20 and the like from matching.
    ASSERT_TRUE(command.WaitForOutput("\"seq\":2,", std::chrono::seconds(10)));
    command.Signal(GetParam());
    // A child that ignored the signal would be killed after ten seconds and report 128 + 9 = 137,
    // so the status check below also catches a loop that does not stop.
    Result result = command.Finish(std::chrono::seconds(10));
    ASSERT_EQ(result.status, 0) << Shown(result);
    std::vector<json> objects = JsonLines(result.out);
    // Must end the test on failure: with fewer than two objects, size() - 2 below would wrap round
    // to a huge index.
    ASSERT_GE(objects.size(), 2u);
    for (size_t index = objects.size() - 2; index < objects.size(); ++index) {
        const json& summary = objects[index];
        EXPECT_EQ(summary["type"], "summary") << summary.dump();
        EXPECT_GE(summary["sent"].get<int>(), 2);
        EXPECT_GE(summary["received"].get<int>(), 2);
    }
    EXPECT_EQ(objects[objects.size() - 2]["host"], "127.0.0.1");
    EXPECT_EQ(objects.back()["host"], "::1");
}

// A quiet run probes on its main thread: the signal stops it there.
TEST_P(Stopped, QuietLoopPrintsTheSummaryOnASignal) {
    REQUIRE_PING();
    clitest::Command command(
        {clitest::ProbeCommand(), "-l", "-q", "-i", "20", "-o", "json", "127.0.0.1"});
    // Nothing is written before the end: long enough for a few requests.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    command.Signal(GetParam());
    Result result = command.Finish(std::chrono::seconds(10));
    ASSERT_EQ(result.status, 0) << Shown(result);
    std::vector<json> objects = JsonLines(result.out);
    ASSERT_EQ(objects.size(), 1u) << result.out;
    EXPECT_EQ(objects[0]["type"], "summary");
    // 300 ms at a 20 ms interval has room for about 15 requests; asking for two leaves time for a
    // slow start.
    EXPECT_GE(objects[0]["sent"].get<int>(), 2);
    EXPECT_GE(objects[0]["received"].get<int>(), 2);
}

// Runs both Stopped tests once per signal, four tests in all, with the signal's name as the suffix
// in place of an index.
INSTANTIATE_TEST_SUITE_P(BySignal, Stopped, testing::Values(SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == SIGINT ? "SIGINT" : "SIGTERM";
                         });

// A count run stopped early reports what it had.
TEST(EndToEnd, CountRunStoppedEarlyStillSummarises) {
    REQUIRE_PING();
    // Left alone, 1000 requests 50 ms apart would take some 50 seconds, so ending within the wait
    // shows that the signal cut the run short.
    clitest::Command command(
        {clitest::ProbeCommand(), "-c", "1000", "-i", "50", "-o", "json", "127.0.0.1"});
    ASSERT_TRUE(command.WaitForOutput("\"seq\":1,", std::chrono::seconds(10)));
    command.Signal(SIGINT);
    Result result = command.Finish(std::chrono::seconds(10));
    EXPECT_EQ(result.status, 0) << Shown(result);
    std::vector<json> objects = JsonLines(result.out);
    ASSERT_FALSE(objects.empty());
    const json& summary = objects.back();
    EXPECT_EQ(summary["type"], "summary") << result.out;
    EXPECT_GE(summary["sent"].get<int>(), 2);
    EXPECT_LT(summary["sent"].get<int>(), 1000);
    // One line per request, but for one that was still on its way.
    size_t lines = objects.size() - 1;
    // With 5 outcome lines, sent may be 5, or 6 when the signal came while the last request was
    // unanswered.
    EXPECT_GE(summary["sent"].get<size_t>(), lines);
    EXPECT_LE(summary["sent"].get<size_t>(), lines + 1);
}

} // namespace
