// tarnwick-probe --path on the lab's five-hop path (a silent hop, a lossy
// stretch, a split, a hop that limits its answers, a delayed last link),
// on both kinds of socket and both families, and beside mtr on the same
// path at the same time.

#include "tests/cli/Command.h"
#include "tests/cli/OutputLines.h"
#include "tests/lab/Lab.h"
#include "tests/lab/Privilege.h"
#include "tests/lab/Topology.h"
#include "tests/support/CaseNames.h"

#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

namespace {

using clitest::Result;
using clitest::Shown;
using nlohmann::json;

enum class Sockets { Datagram, Raw };

struct Hops {
    const char* family;
    const char* hop1;
    const char* hop3a;
    const char* hop3b;
    const char* hop4;
    const char* hop4Other;
    const char* far;
};

const Hops kIpv4{"ipv4",
                 lab::address::path::kHop1,
                 lab::address::path::kHop3a,
                 lab::address::path::kHop3b,
                 lab::address::path::kHop4,
                 lab::address::path::kHop4Other,
                 lab::address::path::kFar};
const Hops kIpv6{"ipv6",
                 lab::address::v6::path::kHop1,
                 lab::address::v6::path::kHop3a,
                 lab::address::v6::path::kHop3b,
                 lab::address::v6::path::kHop4,
                 lab::address::v6::path::kHop4Other,
                 lab::address::v6::path::kFar};

constexpr int kRounds = 20;

std::vector<std::string> PathArguments(const std::string& format, const std::string& host) {
    return {"--path", "-o", format, "-c", std::to_string(kRounds), "-i", "100", "-t", "500", host};
}

// Who answered at a hop: the most frequent and the others.
std::set<std::string> Answered(const json& hop) {
    std::set<std::string> answered;
    if (!hop["from"].is_null())
        answered.insert(hop["from"].get<std::string>());
    for (const json& other : hop["others"])
        answered.insert(other.get<std::string>());
    return answered;
}

class PathCase : public testing::TestWithParam<std::tuple<Sockets, bool>> {
protected:
    void SetUp() override {
        TARNWICK_REQUIRE_LAB();
        // As root the command falls back to raw sockets where datagram
        // ones are not allowed.
        if (std::get<0>(GetParam()) == Sockets::Raw)
            closed_ = std::make_unique<lab::PingGroupRange>("1 0");
    }
    const Hops& hops() const { return std::get<1>(GetParam()) ? kIpv6 : kIpv4; }

    std::unique_ptr<lab::PingGroupRange> closed_;
};

TEST_P(PathCase, EveryHopIsSeenAsItBehaves) {
    Result result = clitest::RunProbe(PathArguments("json", hops().far));
    ASSERT_EQ(result.status, 0) << Shown(result);
    std::vector<json> records = clitest::JsonLines(result.out);
    ASSERT_EQ(records.size(), 5u) << result.out;
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i]["type"], "hop");
        EXPECT_EQ(records[i]["hop"], i + 1);
        EXPECT_EQ(records[i]["address"], hops().far);
        EXPECT_EQ(records[i]["family"], hops().family);
        EXPECT_EQ(records[i]["sent"], kRounds) << records[i];
        EXPECT_EQ(records[i]["reached"], i == 4);
    }
    EXPECT_EQ(records[0]["from"], hops().hop1);
    EXPECT_EQ(records[0]["name"], "hop1.lab");
    EXPECT_EQ(records[0]["loss_percent"], 0.0);
    EXPECT_TRUE(records[1]["from"].is_null()) << records[1];
    EXPECT_EQ(records[1]["received"], 0);

    EXPECT_EQ(Answered(records[2]), (std::set<std::string>{hops().hop3a, hops().hop3b}))
        << records[2];
    // IPv6 answers from the side a request came in by, IPv4 from the side
    // towards the client.
    std::set<std::string> hop4{hops().hop4, hops().hop4Other};
    for (const std::string& address : Answered(records[3]))
        EXPECT_TRUE(hop4.count(address)) << records[3];
    EXPECT_EQ(records[3]["name"], "hop4.lab") << records[3];
    EXPECT_EQ(records[3]["own_icmp_limit"], true) << records[3];
    EXPECT_EQ(records[4]["own_icmp_limit"], false) << records[4];
    EXPECT_EQ(records[4]["from"], hops().far);
    EXPECT_EQ(records[4]["name"], "far.lab");
    // Both ways through the wire, give or take its timer's tick.
    EXPECT_GE(records[4]["rtt_min_ms"].get<double>(), 1.8 * lab::kDelay.count());
    EXPECT_LT(records[0]["rtt_max_ms"].get<double>(), lab::kDelay.count());
}

INSTANTIATE_TEST_SUITE_P(
    BothSocketsBothFamilies, PathCase,
    testing::Combine(testing::Values(Sockets::Datagram, Sockets::Raw), testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param) == Sockets::Raw ? "Raw" : "Datagram") +
               (std::get<1>(info.param) ? "IPv6" : "IPv4");
    });

class Path : public testing::Test {
protected:
    void SetUp() override { TARNWICK_REQUIRE_LAB(); }
};

TEST_F(Path, TheTableShowsEachHopAndNamesOnlyWhereAsked) {
    std::vector<std::string> arguments = PathArguments("text", lab::name::kFar);
    arguments.insert(arguments.begin(), "-4");
    Result named = clitest::RunProbe(arguments);
    ASSERT_EQ(named.status, 0) << Shown(named);
    std::string expectedTitle =
        std::string("Path to ") + lab::name::kFar + " (" + lab::address::path::kFar + ")";
    EXPECT_NE(named.out.find(expectedTitle), std::string::npos) << named.out;
    for (const char* text : {"Hop  Address", "Loss %", "StDev", "hop1.lab", "  2  no answer",
                             "own ICMP limit", "destination"})
        EXPECT_NE(named.out.find(text), std::string::npos) << text << "\n" << named.out;

    std::vector<std::string> numeric = PathArguments("csv", lab::address::path::kFar);
    numeric.insert(numeric.begin(), "-n");
    Result plain = clitest::RunProbe(numeric);
    ASSERT_EQ(plain.status, 0) << Shown(plain);
    EXPECT_EQ(plain.out.find(".lab"), std::string::npos) << plain.out;
    EXPECT_EQ(clitest::Lines(plain.out).size(), 6u) << plain.out; // the header and five hops
}

TEST_F(Path, AHostNotReachedOrNotResolvedSaysSoInTheExitStatus) {
    // The router drops requests for it: the path ends at the router.
    Result dropped = clitest::RunProbe({"--path", "-o", "json", "-c", "2", "-i", "50", "-t", "300",
                                        "--max-ttl", "4", lab::address::kDropped});
    EXPECT_EQ(dropped.status, 1) << Shown(dropped);
    std::vector<json> records = clitest::JsonLines(dropped.out);
    ASSERT_EQ(records.size(), 2u) << dropped.out;
    EXPECT_EQ(records[0]["from"], lab::address::kRouter);
    EXPECT_TRUE(records[1]["from"].is_null());
    EXPECT_EQ(records[1]["reached"], false);

    Result unknown = clitest::RunProbe({"--path", "-c", "1", lab::name::kUnknown});
    EXPECT_EQ(unknown.status, 2) << Shown(unknown);
    EXPECT_NE(unknown.err.find(lab::name::kUnknown), std::string::npos) << unknown.err;
}

// mtr's report of the same path, taken at the same time.
json MtrReport(clitest::Command& mtr) {
    Result result = mtr.Finish(std::chrono::seconds(30));
    EXPECT_EQ(result.status, 0) << Shown(result);
    return json::parse(result.out)["report"]["hubs"];
}

TEST_F(Path, AgreesWithMtrOnTheSamePath) {
    if (::system("command -v mtr >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "mtr is not installed";
    clitest::Command mtr({"/bin/sh", "-c",
                          std::string("exec mtr -r -n -j -c ") + std::to_string(kRounds) +
                              " -i 0.1 " + lab::address::path::kFar});
    Result ours = clitest::RunProbe(PathArguments("json", lab::address::path::kFar));
    json theirs = MtrReport(mtr);
    ASSERT_EQ(ours.status, 0) << Shown(ours);
    std::vector<json> hops = clitest::JsonLines(ours.out);
    ASSERT_EQ(theirs.size(), hops.size()) << theirs;
    for (size_t i = 0; i < hops.size(); ++i) {
        SCOPED_TRACE("hop " + std::to_string(i + 1));
        const json& hub = theirs[i];
        std::set<std::string> answered = Answered(hops[i]);
        std::string host = hub["host"];
        // hop4's few answers a second go to whoever asks first: either
        // may get none of them.
        bool limited = i == 3;
        if (host == "???") {
            EXPECT_TRUE(answered.empty() || limited) << hub;
        } else if (!answered.empty() || !limited) {
            EXPECT_TRUE(answered.count(host)) << hub;
        }
        if (limited)
            continue;
        // Twenty rounds each: a difference of loss within what chance allows.
        EXPECT_NEAR(hops[i]["loss_percent"].get<double>(), hub["Loss%"].get<double>(), 35.0) << hub;
    }
    double ourAverage = hops.back()["rtt_avg_ms"];
    double theirAverage = theirs.back()["Avg"];
    EXPECT_NEAR(ourAverage, theirAverage, 1.0);
}

} // namespace
