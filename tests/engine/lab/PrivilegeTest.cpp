// Without privilege no ICMP socket opens, so no TICMP can be made.

#include "tests/lab/Privilege.h"
#include "engine/ModuleLoader.h"
#include "engine/WinSock.h"
#include "tests/engine/lab/LabFixture.h"

#include <thread>

namespace enginelab {
namespace {

class WithoutPrivilege : public testing::TestWithParam<IcmpSocketPolicy> {};

TEST_P(WithoutPrivilege, NoHandleCanBeOpened) {
    TARNWICK_REQUIRE_LAB();
    lab::PingGroupRange closed("1 0");
    const int modules = platform::LoadedModuleCount();
    const int startups = platform::WinsockStartupCount();

    std::string outcome;
    platform::ScopedIcmpSocketPolicy policy(GetParam());
    std::thread([&] {
        lab::DropNetRawFromThisThread();
        try {
            TICMP icmp;
            outcome = "constructed";
        } catch (const TICMPException& error) {
            outcome = error.what();
        }
    }).join();

    EXPECT_EQ(outcome, "Unable to get ping handle");
    EXPECT_EQ(platform::LoadedModuleCount(), modules);
    EXPECT_EQ(platform::WinsockStartupCount(), startups);
}

INSTANTIATE_TEST_SUITE_P(EveryPolicy, WithoutPrivilege,
                         testing::Values(IcmpSocketPolicy::PreferDatagram,
                                         IcmpSocketPolicy::DatagramOnly, IcmpSocketPolicy::RawOnly),
                         testing::PrintToStringParamName());

} // namespace
} // namespace enginelab
