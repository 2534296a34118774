// Filtered hosts and requests too big for the path, as tarnwick-probe's text
// names them beside what ping and fping print in the same lab, on both
// families: the same class of error, the same sender and the MTU ping gives.

#include "tests/cli/Command.h"
#include "tests/lab/Lab.h"
#include "tests/lab/Process.h"
#include "tests/lab/Topology.h"
#include "tests/probe/lab/FaultCases.h"

#include <gtest/gtest.h>
#include <regex>
#include <thread>

namespace {

using clitest::Result;
using clitest::Shown;
namespace address = lab::address;

struct Case {
    const char* name;
    const char* target;
    uint16_t size;     // 0: the default, without don't-fragment
    const char* ours;  // our line, after "TARGET: seq=0 "
    const char* ping;  // a regular expression on ping's output
    const char* fping; // and on fping's; nullptr where it names no error
};

// ping names a filter by the code it sent ("Packet filtered" for 13) and a
// refused send by its errno; fping 5.1 names only ICMPv4 errors, and
// counts the rest as losses without a word.
const Case kCases[] = {
    {"AdminProhibited", address::kAdminProhibited, 0,
     "Communication administratively prohibited from 10.77.1.1", "From 10.77.1.1 .*Packet filtered",
     "Communication Administratively Prohibited\\) from 10.77.1.1"},
    {"AdminProhibited6", address::v6::kAdminProhibited, 0,
     "Communication administratively prohibited from fd77:1::1",
     "From fd77:1::1 .*Administratively prohibited", nullptr},
    {"ProhibitRoute", address::kProhibitedRoute, 0, "Communication administratively prohibited",
     "check your local firewall rules", nullptr},
    {"ProhibitRoute6", address::v6::kProhibitedRoute, 0,
     "Communication administratively prohibited", "Permission denied", nullptr},
    {"TooBig", address::kServer, probelab::kTooBigSize, "Packet too big from 10.77.1.1 mtu=600",
     "From 10.77.1.1 .*mtu = 600\\)", "Fragmentation Needed\\) from 10.77.1.1"},
    {"TooBig6", address::v6::kServer, probelab::kTooBigSize,
     "Packet too big from fd77:1::1 mtu=1280", "From fd77:1::1 .*Packet too big: mtu=1280\\b",
     nullptr},
    {"LocalTooBig", address::kNear, probelab::kOversize, "Packet too big mtu=1500",
     "message too long, mtu=1500\\b", nullptr},
    {"LocalTooBig6", address::v6::kNear, probelab::kOversize, "Packet too big mtu=1500",
     "message too long, mtu: 1500\\b", nullptr},
};

// The path MTU one program's "packet too big" taught the client expires
// within a clock tick (see Topology.h); the next program waits that long, so
// that its request too meets the router.
void LetThePathMtuExpire() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

Result RunPeer(std::vector<std::string> argv) {
    argv[0] = lab::FindProgram(argv[0]);
    clitest::Command command(argv);
    return command.Finish(std::chrono::seconds(10));
}

bool Says(const Result& result, const char* pattern) {
    return std::regex_search(result.out + result.err, std::regex(pattern, std::regex::icase));
}

TEST(PeerWording, ErrorsAreNamedAsPingAndFpingNameThem) {
    TARNWICK_REQUIRE_LAB();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string size = std::to_string(c.size);
        std::vector<std::string> ping{"ping", "-n", "-c", "1", "-W", "1"};
        std::vector<std::string> fping{"fping", "-c", "1", "-t", "500"};
        std::vector<std::string> ours{"-c", "1", "-t", "500"};
        if (c.size != 0) {
            ping.insert(ping.end(), {"-M", "do", "-s", size});
            fping.insert(fping.end(), {"-M", "-b", size});
            ours.insert(ours.end(), {"--df", "-s", size});
        }
        ping.push_back(c.target);
        fping.push_back(c.target);
        ours.push_back(c.target);

        Result pinged = RunPeer(ping);
        EXPECT_TRUE(Says(pinged, c.ping)) << Shown(pinged);
        LetThePathMtuExpire();
        Result fpinged = RunPeer(fping);
        EXPECT_TRUE(Says(fpinged, c.fping != nullptr ? c.fping : "1/0/100%")) << Shown(fpinged);
        LetThePathMtuExpire();
        Result probed = clitest::RunProbe(ours);
        std::string line = std::string(c.target) + ": seq=0 " + c.ours + "\n";
        EXPECT_NE(probed.out.find(line), std::string::npos) << Shown(probed);
        // Nobody answered: every program says so in its exit status.
        EXPECT_NE(pinged.status, 0);
        EXPECT_NE(fpinged.status, 0);
        EXPECT_EQ(probed.status, 1) << Shown(probed);
    }
}

} // namespace
