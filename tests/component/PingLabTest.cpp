// The ping component with names that the lab's hosts file resolves, or
// fails to resolve, inside the lab's client namespace.

#include "LookupStates.h"

#include "component/Ping.h"
#include "tests/lab/Lab.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class LabLookupStateTest : public testing::TestWithParam<LookupCase> {};

TEST_P(LabLookupStateTest, FollowsTheStateTable) {
    TARNWICK_REQUIRE_LAB();
    RunLookupCase(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Lab, LabLookupStateTest, testing::ValuesIn(LookupCases(Resolver::Lab)),
                         LookupCaseName);

// Records the echo events of a component as text.
void Record(TPing& ping, std::vector<std::string>& fired) {
    ping.OnEchoRequest = [&](QObject* Sender, TObject* Icmp) {
        fired.push_back(Sender == &ping && Icmp != nullptr ? "request" : "request from elsewhere");
    };
    ping.OnEchoReply = [&](QObject* Sender, TObject*, int32_t Status) {
        fired.push_back((Sender == &ping ? "reply " : "reply from elsewhere ") +
                        std::to_string(Status));
    };
    ping.OnDisplay = [&](QObject*, TObject*, const std::string& Msg) {
        fired.push_back("display " + Msg);
    };
}

TEST(PingLabTest, EchoToANameFromTheHostsFile) {
    TARNWICK_REQUIRE_LAB();
    TPing ping;
    std::vector<std::string> fired;
    Record(ping, fired);
    ping.SetAddress("server.lab");

    EXPECT_EQ(ping.SendEcho(), 1);

    EXPECT_EQ(fired, (std::vector<std::string>{"request", "reply 1"}));
    EXPECT_EQ(ping.ResolvedName(), "server.lab");
    EXPECT_EQ(ping.ResolvedIP(), "10.77.2.2");
    EXPECT_EQ(ping.StatusText(), "No error");
}

TEST(PingLabTest, UnresolvableTargetFiresNoEchoEvent) {
    TARNWICK_REQUIRE_LAB();
    TPing ping;
    std::vector<std::string> fired;
    Record(ping, fired);
    ping.SetAddress("nosuch.lab");

    EXPECT_EQ(ping.SendEcho(), 0);

    EXPECT_EQ(fired, (std::vector<std::string>{"display Unable to resolve nosuch.lab",
                                               "display Invalid host address"}));
}

} // namespace
