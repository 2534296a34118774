// tarnwick-probe's JSON Lines on every fault of the lab, on both kinds of
// socket: the type, status, text and sender of each outcome as the prober's
// lab tests expect them, and the status for a name the lab does not know.

#include "engine/IcmpStatus.h"
#include "tests/cli/Command.h"
#include "tests/cli/OutputLines.h"
#include "tests/lab/Lab.h"
#include "tests/lab/Privilege.h"
#include "tests/probe/lab/FaultCases.h"
#include "tests/support/CaseNames.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

namespace {

using clitest::Result;
using clitest::Shown;
using nlohmann::json;
using probelab::FaultCase;
using probelab::Setting;

// The suite's parameter. Only Raw changes anything: the fixture then closes datagram sockets to
// the command, while Datagram leaves the system as it is.
enum class Sockets { Datagram, Raw };

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of Sockets.
void PrintTo(Sockets sockets, std::ostream* out) {
    *out << support::KindName<Sockets::Raw>(sockets);
}

// The added options hold for a whole run, not for one host, so hosts with different settings can't
// share a command line. TtlOne, for example, ends the common list with --ttl 1; a setting not
// named here gets the common list alone.
std::vector<std::string> ArgumentsFor(Setting setting) {
    std::vector<std::string> arguments{"-o", "json", "-c", "1", "-t", "300", "-r", "0"};
    if (setting == Setting::TtlOne)
        arguments.insert(arguments.end(), {"--ttl", "1"});
    if (setting == Setting::TooBig)
        arguments.insert(arguments.end(), {"-s", std::to_string(probelab::kTooBigSize), "--df"});
    if (setting == Setting::Oversize)
        arguments.insert(arguments.end(), {"-s", std::to_string(probelab::kOversize), "--df"});
    return arguments;
}

const char* TypeOf(probe::OutcomeKind kind) {
    switch (kind) {
    case probe::OutcomeKind::Reply:
        return "reply";
    case probe::OutcomeKind::Timeout:
        return "timeout";
    default:
        return "error";
    }
}

// The first outcome of each host, by host as written.
std::map<std::string, json> FirstOutcomes(const std::string& out) {
    // try_emplace keeps the object already there, so a host's later lines don't replace its first.
    // A host with no outcome has no entry.
    std::map<std::string, json> first;
    for (json& object : clitest::JsonLines(out)) {
        if (object["type"] != "summary")
            first.try_emplace(object["host"].get<std::string>(), object);
    }
    return first;
}

class FaultsInJson : public testing::TestWithParam<Sockets> {
protected:
    void SetUp() override {
        TARNWICK_REQUIRE_LAB();
        // The command falls back to raw sockets where datagram ones are
        // not allowed; as root it may open them.
        if (GetParam() == Sockets::Raw)
            closed_ = std::make_unique<lab::PingGroupRange>("1 0");
    }

    // A member rather than a local of SetUp, so that the range stays closed while the test body
    // runs the command. Null for Datagram.
    std::unique_ptr<lab::PingGroupRange> closed_;
};

// One run per setting probes all its cases together, so each fault must also be told apart from
// its neighbours. Outcomes are found by target: two cases of one setting with the same target
// would both be checked against the first outcome.
TEST_P(FaultsInJson, EachFaultIsItsOwnOutcome) {
    for (Setting setting : probelab::kSettings) {
        std::vector<std::string> arguments = ArgumentsFor(setting);
        std::vector<const FaultCase*> cases;
        for (const FaultCase& fault : probelab::kCases)
            if (fault.setting == setting) {
                arguments.push_back(fault.target);
                cases.push_back(&fault);
            }
        Result result = clitest::RunProbe(arguments);
        // One host without a reply is enough for status 1: a reply beside a time-out gives 1,
        // replies alone give 0.
        bool allAnswer = std::all_of(cases.begin(), cases.end(), [](const FaultCase* fault) {
            return fault->kind == probe::OutcomeKind::Reply;
        });
        EXPECT_EQ(result.status, allAnswer ? 0 : 1) << Shown(result);
        std::map<std::string, json> first = FirstOutcomes(result.out);
        for (const FaultCase* fault : cases) {
            SCOPED_TRACE(fault->name);
            // Checked before the lookup below, because operator[] would insert a null object for a
            // missing host.
            ASSERT_EQ(first.count(fault->target), 1u) << Shown(result);
            const json& outcome = first[fault->target];
            EXPECT_EQ(outcome["type"], TypeOf(fault->kind));
            EXPECT_EQ(outcome["status"], fault->status);
            if (fault->kind != probe::OutcomeKind::Reply) {
                EXPECT_EQ(outcome["status_text"], IcmpStatusText(fault->status));
            }
            // A time-out has a status text but no reason; only an error has both.
            if (fault->kind == probe::OutcomeKind::Error) {
                EXPECT_EQ(outcome["reason"], IcmpStatusReason(fault->status));
                EXPECT_TRUE(outcome["ttl"].is_null()) << outcome.dump();
            } else {
                EXPECT_TRUE(outcome["reason"].is_null()) << outcome.dump();
            }
            // An mtu of 0 in the table means that none is expected, and the JSON then has null,
            // not 0.
            if (fault->mtu != 0) {
                EXPECT_EQ(outcome["mtu"], fault->mtu);
            } else {
                EXPECT_TRUE(outcome["mtu"].is_null()) << outcome.dump();
            }
            EXPECT_EQ(outcome["address"], fault->target);
            // Targets are literal addresses, and only IPv6 ones contain a colon.
            EXPECT_EQ(outcome["family"],
                      std::string(fault->target).find(':') == std::string::npos ? "ipv4" : "ipv6");
            if (fault->from != nullptr) {
                EXPECT_EQ(outcome["from"], fault->from);
            } else {
                EXPECT_TRUE(outcome["from"].is_null()) << outcome.dump();
            }
        }
    }
}

// The unknown name stands between two hosts that answer: it must neither stop them nor be hidden
// by their replies in the exit status.
TEST_P(FaultsInJson, NameTheLabLacksIsUnresolvedAndStatus2) {
    Result result = clitest::RunProbe({"-o", "json", "-t", "300", lab::name::kServer6,
                                       lab::name::kUnknown, lab::address::kServer});
    EXPECT_EQ(result.status, 2) << Shown(result);
    std::map<std::string, json> first = FirstOutcomes(result.out);
    // If a host is missing, operator[] yields null and the comparison fails without ending the
    // test.
    EXPECT_EQ(first[lab::name::kUnknown]["type"], "unresolved") << Shown(result);
    // Status 11018 as the echo engine gives it, so that a filter on a
    // non-zero status sees the name.
    EXPECT_EQ(first[lab::name::kUnknown]["status"], 11018) << Shown(result);
    EXPECT_EQ(first[lab::name::kServer6]["type"], "reply") << Shown(result);
    // The key is the name as given, while the address field holds what it resolved to.
    EXPECT_EQ(first[lab::name::kServer6]["address"], lab::address::v6::kServer);
    EXPECT_EQ(first[lab::address::kServer]["type"], "reply") << Shown(result);
}

INSTANTIATE_TEST_SUITE_P(BothSockets, FaultsInJson,
                         testing::Values(Sockets::Datagram, Sockets::Raw),
                         support::KindOnlyName<Sockets::Raw>());

} // namespace
