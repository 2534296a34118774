// tarnwick-probe beside fping in the lab, for the scripts that move from
// one to the other: address blocks, the alive and unreachable lists, each
// host's round trips as SmokePing reads them, -x, retries on the lossy
// link, the source, interface and TOS of the requests on the wire, the
// totals, and what the command does with hostile names, a reader that
// leaves and a terminal on standard error.

#include "cli/Reports.h"
#include "tests/cli/Command.h"
#include "tests/cli/OutputLines.h"
#include "tests/lab/Capture.h"
#include "tests/lab/Lab.h"
#include "tests/lab/Process.h"
#include "tests/lab/Topology.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <unistd.h>

namespace {

namespace address = lab::address;
using clitest::Result;
using clitest::Shown;
using nlohmann::json;
using Arguments = std::vector<std::string>;

const std::string& Fping() {
    static const std::string path = lab::FindProgram("fping");
    return path;
}

#define REQUIRE_FPING()                                                                            \
    do {                                                                                           \
        TARNWICK_REQUIRE_LAB();                                                                    \
        if (Fping().empty())                                                                       \
            GTEST_SKIP() << "fping is not installed";                                              \
    } while (0)

Arguments Joined(Arguments first, const Arguments& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

Result Ours(const Arguments& arguments) {
    return clitest::RunProbe(arguments);
}

// fping without its default retries, as tarnwick-probe sends by default.
Result Theirs(const Arguments& arguments) {
    return clitest::Command(Joined({Fping(), "-r", "0"}, arguments)).Finish();
}

std::set<std::string> LineSet(const std::string& text) {
    std::vector<std::string> lines = clitest::Lines(text);
    return {lines.begin(), lines.end()};
}

const Arguments kMixed = {address::kServer, address::kDropped,         address::kHostUnreachable,
                          address::kNear,   address::kPortUnreachable, "10.78.0.7"};

TEST(Fping, AliveAndUnreachableListsAreFpings) {
    REQUIRE_FPING();
    struct Case {
        const char* option;
        std::set<std::string> hosts;
    };
    const Case cases[] = {
        {"-a", {address::kServer, address::kNear, "10.78.0.7"}},
        {"-u", {address::kDropped, address::kHostUnreachable, address::kPortUnreachable}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        Result ours = Ours(Joined({c.option, "-t", "300"}, kMixed));
        Result theirs = Theirs(Joined({c.option, "-t", "300"}, kMixed));
        EXPECT_EQ(LineSet(ours.out), c.hosts) << Shown(ours);
        EXPECT_EQ(LineSet(theirs.out), c.hosts) << Shown(theirs);
        EXPECT_EQ(ours.status, theirs.status) << Shown(ours) << Shown(theirs);
    }
}

// Blocks and ranges give fping's addresses: the server answers its whole
// sweep network, so every address made is alive.
TEST(Fping, GeneratedBlocksAndRangesAreFpings) {
    REQUIRE_FPING();
    const Arguments cases[] = {
        {"10.78.0.0/29"},             // network and broadcast left out
        {"10.78.3.4/31"},             // both kept
        {"10.78.3.4/32"},             // the one address
        {"10.78.0.254", "10.78.1.2"}, // a range across a boundary
    };
    for (const Arguments& block : cases) {
        SCOPED_TRACE(block.front());
        Result ours = Ours(Joined({"-a", "-t", "300", "-g"}, block));
        Result theirs = Theirs(Joined({"-a", "-t", "300", "-g"}, block));
        ASSERT_EQ(ours.status, 0) << Shown(ours);
        EXPECT_FALSE(LineSet(ours.out).empty());
        EXPECT_EQ(LineSet(ours.out), LineSet(theirs.out)) << Shown(ours) << Shown(theirs);
    }
    // fping makes IPv4 blocks only.
    Result six = Ours({"-a", "-t", "300", "-g", "fd77:78::/126"});
    EXPECT_EQ(LineSet(six.out),
              (std::set<std::string>{"fd77:78::", "fd77:78::1", "fd77:78::2", "fd77:78::3"}))
        << Shown(six);
}

// SmokePing's FPing probe: on standard error, lines "HOST : v v v" where
// each v is a round trip in ms or "-"; anything else is passed over.
std::map<std::string, std::vector<std::string>> SmokePingRead(const std::string& err) {
    static const std::regex line(R"(^\S+\s+:\s+[-\d].*)");
    std::map<std::string, std::vector<std::string>> times;
    for (const std::string& text : clitest::Lines(err)) {
        if (!std::regex_match(text, line))
            continue;
        std::istringstream words(text);
        std::string host, colon;
        words >> host >> colon;
        if (colon != ":")
            continue;
        for (std::string value; words >> value;)
            times[host].push_back(value);
    }
    return times;
}

// What fping's precision gives for the round trip a value stands for.
bool InFpingsPrecision(const std::string& value) {
    return value == "-" || cli::FpingMillis(std::llround(std::stod(value) * 1000.0)) == value;
}

TEST(Fping, RoundTripsPerHostReadAsSmokePingReadsFpings) {
    REQUIRE_FPING();
    const Arguments hosts = {address::kServer, address::kDropped, address::kDelayed};
    Result ours = Ours(Joined({"-C", "3", "-q", "-i", "100", "-t", "300"}, hosts));
    Result theirs = Theirs(Joined({"-C", "3", "-q", "-p", "100", "-t", "300"}, hosts));
    auto mine = SmokePingRead(ours.err);
    auto fpings = SmokePingRead(theirs.err);
    EXPECT_EQ(ours.status, theirs.status) << Shown(ours) << Shown(theirs);
    ASSERT_EQ(mine.size(), 3u) << Shown(ours);
    for (const auto& [host, values] : fpings) {
        SCOPED_TRACE(host);
        ASSERT_EQ(mine[host].size(), values.size()) << Shown(ours) << Shown(theirs);
        for (size_t i = 0; i < values.size(); ++i) {
            EXPECT_EQ(mine[host][i] == "-", values[i] == "-") << Shown(ours) << Shown(theirs);
            EXPECT_TRUE(InFpingsPrecision(mine[host][i])) << mine[host][i];
            EXPECT_TRUE(InFpingsPrecision(values[i])) << values[i];
        }
    }
    EXPECT_EQ(mine[address::kDropped], (std::vector<std::string>{"-", "-", "-"}));
    // The names are padded to one column, as fping pads them.
    EXPECT_NE(ours.err.find(std::string(address::kServer) + "  : "), std::string::npos) << ours.err;
}

TEST(Fping, ReachableSaysWhetherEnoughAnswered) {
    REQUIRE_FPING();
    const Arguments hosts = {address::kServer, address::kNear, address::kDropped};
    for (const char* enough : {"2", "3"}) {
        SCOPED_TRACE(enough);
        Result ours = Ours(Joined({"-x", enough, "-t", "300"}, hosts));
        Result theirs = Theirs(Joined({"-x", enough, "-t", "300"}, hosts));
        EXPECT_EQ(ours.status, std::string(enough) == "2" ? 0 : 1) << Shown(ours);
        EXPECT_EQ(ours.status, theirs.status) << Shown(theirs);
        ASSERT_FALSE(clitest::Lines(ours.out).empty());
        EXPECT_EQ(clitest::Lines(ours.out).back(), clitest::Lines(theirs.out).back());
    }
}

// fping's -s totals and ours, but for the times.
std::map<std::string, std::string> TotalsOf(const std::string& err) {
    static const std::regex line(R"(^\s+(\d+) ([a-zA-Z ()]+)$)");
    std::map<std::string, std::string> totals;
    std::smatch match;
    for (const std::string& text : clitest::Lines(err))
        if (std::regex_match(text, match, line))
            totals[match[2]] = match[1];
    return totals;
}

TEST(Fping, TotalsAreFpings) {
    REQUIRE_FPING();
    const Arguments hosts = {address::kServer, address::kNear, address::kDropped,
                             address::kHostUnreachable};
    Result ours = Ours(Joined({"--stats", "-q", "-t", "300"}, hosts));
    Result theirs = Theirs(Joined({"-s", "-q", "-t", "300"}, hosts));
    std::map<std::string, std::string> mine = TotalsOf(ours.err);
    EXPECT_EQ(mine.size(), 8u) << ours.err;
    EXPECT_EQ(mine["alive"], "2");
    EXPECT_EQ(mine, TotalsOf(theirs.err)) << ours.err << theirs.err;
}

TEST(Fping, TimestampsAsFpingsBeforeEachOutcome) {
    REQUIRE_FPING();
    static const std::regex stamped(R"(^\[(\d{10})\.\d{5,6}\] .*)");
    Result ours = Ours({"-D", "-c", "2", "-i", "50", address::kServer});
    Result theirs = Theirs({"-D", "-c", "2", "-p", "50", address::kServer});
    std::vector<std::string> lines = clitest::Lines(ours.out);
    ASSERT_EQ(lines.size(), 3u) << Shown(ours);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, stamped)) << lines[0];
    EXPECT_LE(std::abs(std::stoll(match[1]) - ::time(nullptr)), 60);
    EXPECT_TRUE(std::regex_match(lines[1], stamped)) << lines[1];
    EXPECT_TRUE(std::regex_match(clitest::Lines(theirs.out).at(0), stamped)) << theirs.out;
}

// A request's time-out in the lab's JSON "time" field, as milliseconds of
// the day.
int64_t MillisOfDay(const json& outcome) {
    std::string time = outcome["time"];
    int hours = std::stoi(time.substr(11, 2));
    int minutes = std::stoi(time.substr(14, 2));
    double seconds = std::stod(time.substr(17, 6));
    return int64_t(hours) * 3'600'000 + minutes * 60'000 + std::llround(seconds * 1000);
}

// One request in ten is lost on the way to the lossy address: with five
// retries, each of many targets answers, as with fping's.
TEST(Fping, RetriesCarryTheLossyLinkAsFpingsDo) {
    REQUIRE_FPING();
    const Arguments hosts(40, address::kLossy);
    Result ours = Ours(Joined({"--retry", "5", "-t", "200", "-o", "json"}, hosts));
    Result theirs =
        clitest::Command(Joined({Fping(), "-r", "5", "-t", "200", "-u"}, hosts)).Finish();
    EXPECT_EQ(ours.status, 0) << Shown(ours);
    EXPECT_EQ(theirs.status, 0) << Shown(theirs);
    EXPECT_EQ(theirs.out, "");
    uint64_t sent = 0;
    for (const json& object : clitest::JsonLines(ours.out)) {
        if (object["type"] != "summary")
            continue;
        EXPECT_EQ(object["received"], 1) << object.dump();
        EXPECT_EQ(object["state"], "answering") << object.dump();
        sent += object["sent"].get<uint64_t>();
    }
    EXPECT_GE(sent, hosts.size());
}

// Each retry waits 1.5 times the one before; a host that never answered
// ends "not answering", its requests numbered on.
TEST(Fping, RetriesBackOffAndTheSummarySaysNotAnswering) {
    TARNWICK_REQUIRE_LAB();
    Result result = Ours({"--retry", "2", "-t", "200", "-o", "json", address::kDropped});
    EXPECT_EQ(result.status, 1) << Shown(result);
    std::vector<json> objects = clitest::JsonLines(result.out);
    ASSERT_EQ(objects.size(), 4u) << result.out;
    for (int seq = 0; seq < 3; ++seq) {
        EXPECT_EQ(objects[seq]["type"], "timeout");
        EXPECT_EQ(objects[seq]["seq"], seq);
    }
    EXPECT_GE(MillisOfDay(objects[1]) - MillisOfDay(objects[0]), 295) << result.out;
    EXPECT_GE(MillisOfDay(objects[2]) - MillisOfDay(objects[1]), 445) << result.out;
    EXPECT_EQ(objects[3]["sent"], 3);
    EXPECT_EQ(objects[3]["state"], "not answering");

    // The first request's late reply comes while the retry waits: it is
    // still the host's, with its own number.
    Result late = Ours({"--retry", "1", "-t", "300", "-o", "json", address::kLateReply});
    std::vector<json> lateObjects = clitest::JsonLines(late.out);
    auto reply = std::find_if(lateObjects.begin(), lateObjects.end(),
                              [](const json& object) { return object["type"] == "late"; });
    ASSERT_NE(reply, lateObjects.end()) << late.out;
    EXPECT_EQ((*reply)["host"], address::kLateReply);
    EXPECT_EQ((*reply)["seq"], 0);

    // Fewer requests than --down-after, every one lost: the run says so.
    Result counted = Ours({"-c", "2", "-i", "100", "-t", "200", "-o", "json", address::kDropped});
    EXPECT_EQ(clitest::JsonLines(counted.out).back()["state"], "not answering") << counted.out;
}

// The client has two links: c0 to the router, c1 to the near host, which
// has no route back beyond its own link.
TEST(Fping, SourceAndInterfaceAsFpingsOnAClientWithTwoLinks) {
    REQUIRE_FPING();
    struct Case {
        Arguments option;
        bool answered;
        const char* source; // of the request the near host sees; null: none comes
    };
    const Case cases[] = {
        {{"-S", "10.77.3.2"}, true, "10.77.3.2"},
        {{"-S", address::kClient}, false, address::kClient},
        {{"-I", "c1"}, true, "10.77.3.2"},
        {{"-I", "c0"}, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option[0] + " " + c.option[1]);
        std::optional<lab::CapturedPacket> request;
        Result ours;
        {
            lab::Capture near("near");
            ours = Ours(Joined(c.option, {"-t", "300", address::kNear}));
            request = near.NextEchoRequest(std::chrono::milliseconds(300));
        }
        Result theirs = Theirs(Joined(c.option, {"-t", "300", address::kNear}));
        EXPECT_EQ(ours.status, c.answered ? 0 : 1) << Shown(ours);
        EXPECT_EQ(ours.status, theirs.status) << Shown(theirs);
        ASSERT_EQ(request.has_value(), c.source != nullptr);
        if (request) {
            EXPECT_EQ(request->Source, c.source);
        }
    }
}

TEST(Fping, TosOnTheWireAsFpingsSetsIt) {
    REQUIRE_FPING();
    lab::Capture near("near");
    for (const char* tos : {"184", "0"}) {
        SCOPED_TRACE(tos);
        Result ours = Ours({"-O", tos, "-t", "300", address::kNear});
        auto mine = near.NextEchoRequest(std::chrono::milliseconds(300));
        Result theirs = Theirs({"-O", tos, "-t", "300", address::kNear});
        auto fpings = near.NextEchoRequest(std::chrono::milliseconds(300));
        EXPECT_EQ(ours.status, 0) << Shown(ours);
        ASSERT_TRUE(mine && fpings);
        EXPECT_EQ(mine->Tos, std::stoi(tos));
        EXPECT_EQ(mine->Tos, fpings->Tos);
    }
}

// A host file can hold anything: what can be no name is unresolvable at
// once, and shown, never sent to the terminal.
TEST(Fping, HostileNamesAreShownAndNeverProbed) {
    TARNWICK_REQUIRE_LAB();
    std::string file = "esc\x1b[31mRED\nprinter/2\nserver\n";
    Result text = clitest::RunProbe({"-t", "300", "-f", "-", "bell\x07"}, file);
    EXPECT_EQ(text.status, 2) << Shown(text);
    EXPECT_EQ(text.out.find_first_of("\x1b\x07"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("esc\\x1b[31mRED: seq=0 Unable to resolve"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("bell\\x07: 0 sent"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("server (10.77.2.2): 1 sent, 1 received"), std::string::npos);

    // The machine formats keep the name as written, quoted their own way.
    Result machine = clitest::RunProbe({"-o", "json", "-t", "300", "-f", "-"}, file);
    std::set<std::string> unresolved;
    for (const json& object : clitest::JsonLines(machine.out))
        if (object["type"] == "unresolved")
            unresolved.insert(object["host"].get<std::string>());
    EXPECT_EQ(unresolved, (std::set<std::string>{"esc\x1b[31mRED", "printer/2"}));
}

// The reader leaves: with SIGPIPE ignored, as under systemd, or not, in
// every format and as the exporter, the run ends at the next write with
// status 4.
TEST(Fping, AReaderThatLeavesEndsTheRunWithStatus4) {
    TARNWICK_REQUIRE_LAB();
    struct Case {
        const char* trap;
        const char* options;
    };
    const Case cases[] = {
        {"trap '' PIPE; ", "-l"},
        {"", "-l"},
        {"trap '' PIPE; ", "-l -o json"},
        {"trap '' PIPE; ", "-c 1000 -o csv"},
        {"trap '' PIPE; ", "--listen 127.0.0.1:19376"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.trap) + c.options);
        std::string script = std::string(c.trap) + "timeout 10 " + clitest::ProbeCommand() + " " +
                             c.options + " -i 20 " + address::kServer +
                             " | head -n 1 >/dev/null; echo ${PIPESTATUS[0]}";
        Result result = clitest::Command({"/bin/bash", "-c", script}).Finish();
        EXPECT_EQ(result.out, "4\n") << Shown(result);
    }
}

// script(1) gives standard error a terminal; standard output goes to a
// file, outcomes and all, and the progress line still shows.
TEST(Fping, ProgressLineShowsWhenStandardOutputIsRedirected) {
    TARNWICK_REQUIRE_LAB();
    if (::access("/usr/bin/script", X_OK) != 0)
        GTEST_SKIP() << "script is not installed (package bsdutils)";
    const std::string erase = "\r\033[K";
    for (std::string hosts :
         {std::string(address::kServer) + " " + address::kNear, std::string(address::kServer)}) {
        SCOPED_TRACE(hosts);
        std::string command =
            clitest::ProbeCommand() + " -c 4 -i 150 -t 300 " + hosts + " >/dev/null";
        Result result =
            clitest::Command({"/usr/bin/script", "-qec", command, "/dev/null"}).Finish();
        ASSERT_EQ(result.status, 0) << Shown(result);
        EXPECT_NE(result.out.find(erase + "tarnwick-probe: "), std::string::npos) << result.out;
        EXPECT_NE(result.out.find(" requests done, "), std::string::npos) << result.out;
        // Cleared at the end: the terminal's line is left empty.
        EXPECT_EQ(result.out.substr(result.out.size() - erase.size()), erase) << result.out;
    }
}

} // namespace
