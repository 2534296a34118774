// Without privilege no ICMP socket opens, so no TICMP can be made.

#include "tests/engine/lab/LabFixture.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace enginelab {
namespace {

// Sets who may open ICMP datagram sockets in this namespace, the lab's
// client, for the guard's life.
class PingGroupRange {
public:
    explicit PingGroupRange(const std::string& range)
        : original_(Read()) {
        Write(range);
    }
    ~PingGroupRange() { Write(original_); }

private:
    static constexpr const char* kPath = "/proc/sys/net/ipv4/ping_group_range";

    static std::string Read() {
        std::ifstream file(kPath);
        std::string range;
        if (!std::getline(file, range))
            ADD_FAILURE() << "cannot read " << kPath;
        return range;
    }

    static void Write(const std::string& range) {
        std::ofstream file(kPath);
        if (!(file << range).flush())
            ADD_FAILURE() << "cannot write " << kPath;
    }

    std::string original_;
};

// Capabilities belong to a thread: only the caller loses CAP_NET_RAW.
void DropNetRawFromThisThread() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    ASSERT_EQ(::syscall(SYS_capget, &header, data), 0) << std::strerror(errno);
    const uint32_t bit = 1u << (CAP_NET_RAW % 32);
    auto& word = data[CAP_NET_RAW / 32];
    word.effective &= ~bit;
    word.permitted &= ~bit;
    word.inheritable &= ~bit;
    ASSERT_EQ(::syscall(SYS_capset, &header, data), 0) << std::strerror(errno);
}

class WithoutPrivilege : public testing::TestWithParam<IcmpSocketPolicy> {};

TEST_P(WithoutPrivilege, NoHandleCanBeOpened) {
    TARNWICK_REQUIRE_LAB();
    PingGroupRange closed("1 0");
    platform::SetIcmpSocketPolicy(GetParam());
    const int modules = platform::LoadedModuleCount();
    const int startups = platform::WinsockStartupCount();

    std::string outcome;
    std::thread([&] {
        DropNetRawFromThisThread();
        try {
            TICMP icmp;
            outcome = "constructed";
        } catch (const TICMPException& error) {
            outcome = error.what();
        }
    }).join();
    platform::SetIcmpSocketPolicy(IcmpSocketPolicy::PreferDatagram);

    EXPECT_EQ(outcome, "Unable to get ping handle");
    EXPECT_EQ(platform::LoadedModuleCount(), modules);
    EXPECT_EQ(platform::WinsockStartupCount(), startups);
}

INSTANTIATE_TEST_SUITE_P(EveryPolicy, WithoutPrivilege,
                         testing::Values(IcmpSocketPolicy::PreferDatagram,
                                         IcmpSocketPolicy::DatagramOnly, IcmpSocketPolicy::RawOnly),
                         [](const testing::TestParamInfo<IcmpSocketPolicy>& info) {
                             switch (info.param) {
                             case IcmpSocketPolicy::DatagramOnly:
                                 return "DatagramOnly";
                             case IcmpSocketPolicy::RawOnly:
                                 return "RawOnly";
                             default:
                                 return "PreferDatagram";
                             }
                         });

} // namespace
} // namespace enginelab
