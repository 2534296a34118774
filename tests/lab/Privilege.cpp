/*
 * Changes who may ping from inside a test, through the group range for ICMP sockets or the
 * thread's raw-socket capability. The range is read before it is overwritten and written back by
 * the guard's destructor. Failures go to ADD_FAILURE, so the test runs on.
 */
#include "tests/lab/Privilege.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace lab {
namespace {

constexpr const char* kPingGroupRangePath = "/proc/sys/net/ipv4/ping_group_range";

std::string ReadPingGroupRange() {
    std::ifstream file(kPingGroupRangePath);
    std::string range;
    if (!std::getline(file, range))
        ADD_FAILURE() << "cannot read " << kPingGroupRangePath;
    return range;
}

void WritePingGroupRange(const std::string& range) {
    std::ofstream file(kPingGroupRangePath);
    // Flushing here makes a value the kernel rejects show in the stream's state.
    if (!(file << range).flush())
        ADD_FAILURE() << "cannot write " << kPingGroupRangePath;
}

} // namespace

PingGroupRange::PingGroupRange(const std::string& range)
    : original_(ReadPingGroupRange()) {
    WritePingGroupRange(range);
}

PingGroupRange::~PingGroupRange() {
    WritePingGroupRange(original_);
}

void DropNetRawFromThisThread() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) {
        ADD_FAILURE() << "capget: " << std::strerror(errno);
        return;
    }
    // CAP_NET_RAW is 13, so this is bit 13 of word 0.
    const uint32_t bit = 1u << (CAP_NET_RAW % 32);
    auto& word = data[CAP_NET_RAW / 32];
    // The effective set must stay within the permitted one, so both lose the bit.
    word.effective &= ~bit;
    word.permitted &= ~bit;
    word.inheritable &= ~bit;
    if (::syscall(SYS_capset, &header, data) != 0)
        ADD_FAILURE() << "capset: " << std::strerror(errno);
}

} // namespace lab
