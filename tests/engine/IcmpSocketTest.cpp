// The socket layer's choices that need no lab: which socket it falls back
// to, what it reserves before privilege goes, and the parameters it refuses.

#include "engine/Icmp.h"
#include "engine/IcmpModule.h"
#include "engine/Privilege.h"
#include "tests/engine/InChild.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fstream>
#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using platform::IcmpSocketPolicy;

using enginetest::Check;
using enginetest::InChild;

// Out of descriptors, a raw socket would fail the same way: it is not tried,
// and the datagram socket's error is what the caller sees.
TEST(IcmpOpen, FallsBackToRawOnlyWhenTheDatagramSocketIsNotAllowed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a network namespace of its own";
    EXPECT_EQ(InChild([](std::string& failures) {
                  // Datagram sockets allowed, so that only the descriptors run out.
                  Check(failures, ::unshare(CLONE_NEWNET) == 0, "no network namespace of its own");
                  std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "0 2147483647";
                  // No descriptor left above those already open.
                  const int lowestFree = ::dup(0);
                  ::close(lowestFree);
                  rlimit limit{};
                  ::getrlimit(RLIMIT_NOFILE, &limit);
                  const rlim_t usual = limit.rlim_cur;
                  limit.rlim_cur = rlim_t(lowestFree);
                  ::setrlimit(RLIMIT_NOFILE, &limit);
                  platform::HANDLE handle = platform::IcmpCreateFile();
                  limit.rlim_cur = usual; // the sanitizers need descriptors of their own
                  ::setrlimit(RLIMIT_NOFILE, &limit);
                  platform::IcmpOpenFailure failure = platform::LastIcmpOpenFailure();
                  Check(failures, handle == platform::INVALID_HANDLE_VALUE, "a handle opened");
                  Check(failures, platform::GetLastError() == EMFILE,
                        "last error is not the datagram socket's");
                  Check(failures, failure.DatagramError == EMFILE, "datagram error not kept");
                  Check(failures, failure.RawError == 0, "a raw socket was tried");
                  Check(failures, !platform::IsPrivilegeProblem(failure),
                        "taken for a privilege problem");
              }),
              "");
}

// A raw socket opened before the capability goes serves the next handle;
// one more handle then gets a clear error instead of a raw socket.
TEST(IcmpOpen, ReservedRawSocketOutlivesTheCapability) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for raw sockets";
    EXPECT_EQ(InChild([](std::string& failures) {
                  platform::ScopedIcmpSocketPolicy rawOnly(IcmpSocketPolicy::RawOnly);
                  Check(failures, platform::ReserveIcmpSockets(1) == 1, "no raw socket reserved");
                  platform::DropCapabilities();
                  {
                      TICMP icmp;
                      icmp.SetAddress("127.0.0.1");
                      icmp.Timeout = 1000;
                      Check(failures, icmp.SendEcho() == 1, "no reply on the reserved socket");
                  }
                  platform::HANDLE handle = platform::IcmpCreateFile();
                  platform::IcmpOpenFailure failure = platform::LastIcmpOpenFailure();
                  Check(failures, handle == platform::INVALID_HANDLE_VALUE, "a handle opened");
                  Check(failures, failure.PrivilegeGivenUp, "not told that privilege was given up");
                  Check(failures, platform::IsPrivilegeProblem(failure),
                        "not taken for a privilege problem");
              }),
              "");
}

class OpenHandle : public testing::Test {
protected:
    void SetUp() override {
        handle = platform::IcmpCreateFile();
        if (handle == platform::INVALID_HANDLE_VALUE)
            GTEST_SKIP() << "this process may open no ICMP socket";
    }
    void TearDown() override { platform::IcmpCloseHandle(handle); }
    platform::HANDLE handle = platform::INVALID_HANDLE_VALUE;
};

// What a negative 32-bit time-out becomes is refused at once, not waited for.
TEST_F(OpenHandle, RefusesATimeoutThatNoWaitMeans) {
    std::vector<uint8_t> reply(sizeof(ICMP_ECHO_REPLY) + 8);
    for (uint32_t timeout : {0x80000000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(platform::IcmpSendEcho(handle, ::inet_addr("127.0.0.1"), nullptr, 0, nullptr,
                                         reply.data(), static_cast<uint32_t>(reply.size()),
                                         timeout),
                  0u);
        EXPECT_EQ(platform::GetLastError(), 87u) << timeout;
    }
    EXPECT_EQ(platform::IcmpSendEcho(handle, ::inet_addr("127.0.0.1"), nullptr, 0, nullptr,
                                     reply.data(), static_cast<uint32_t>(reply.size()), 0x7FFFFFFF),
              1u);
}

} // namespace
