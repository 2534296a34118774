// The socket layer's choices that need no lab: which socket it falls back
// to, what it reserves before privilege goes, and the parameters it refuses.

#include "engine/Icmp.h"
#include "engine/IcmpModule.h"
#include "engine/Privilege.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fstream>
#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using platform::IcmpSocketPolicy;

// Runs body in a single-threaded child, whose failures come back as text.
std::string InChild(const std::function<void(std::vector<std::string>&)>& body) {
    int pipe[2];
    if (::pipe(pipe) != 0)
        return "pipe failed";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe[0]);
        std::vector<std::string> failures;
        body(failures);
        std::string text;
        for (const std::string& failure : failures)
            text += failure + "\n";
        (void)!::write(pipe[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(got));
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        text += "child ended abnormally\n";
    return text;
}

#define CHILD_EXPECT(failures, condition)                                                          \
    do {                                                                                           \
        if (!(condition))                                                                          \
            (failures).push_back(#condition);                                                      \
    } while (0)

// Out of descriptors, a raw socket would fail the same way: it is not tried,
// and the datagram socket's error is what the caller sees.
TEST(IcmpOpen, FallsBackToRawOnlyWhenTheDatagramSocketIsNotAllowed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a network namespace of its own";
    EXPECT_EQ(InChild([](std::vector<std::string>& failures) {
                  // Datagram sockets allowed, so that only the descriptors run out.
                  CHILD_EXPECT(failures, ::unshare(CLONE_NEWNET) == 0);
                  std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "0 2147483647";
                  rlimit none{0, 0};
                  ::setrlimit(RLIMIT_NOFILE, &none);
                  platform::HANDLE handle = platform::IcmpCreateFile();
                  platform::IcmpOpenFailure failure = platform::LastIcmpOpenFailure();
                  CHILD_EXPECT(failures, handle == platform::INVALID_HANDLE_VALUE);
                  CHILD_EXPECT(failures, platform::GetLastError() == EMFILE);
                  CHILD_EXPECT(failures, failure.DatagramError == EMFILE);
                  CHILD_EXPECT(failures, failure.RawError == 0);
                  CHILD_EXPECT(failures, !platform::IsPrivilegeProblem(failure));
              }),
              "");
}

// A raw socket opened before the capability goes serves the next handle;
// one more handle then gets a clear error instead of a raw socket.
TEST(IcmpOpen, ReservedRawSocketOutlivesTheCapability) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for raw sockets";
    EXPECT_EQ(InChild([](std::vector<std::string>& failures) {
                  platform::SetIcmpSocketPolicy(IcmpSocketPolicy::RawOnly);
                  CHILD_EXPECT(failures, platform::ReserveIcmpSockets(1) == 1);
                  platform::DropCapabilities();
                  {
                      TICMP icmp;
                      icmp.SetAddress("127.0.0.1");
                      icmp.Timeout = 1000;
                      CHILD_EXPECT(failures, icmp.SendEcho() == 1);
                  }
                  platform::HANDLE handle = platform::IcmpCreateFile();
                  platform::IcmpOpenFailure failure = platform::LastIcmpOpenFailure();
                  CHILD_EXPECT(failures, handle == platform::INVALID_HANDLE_VALUE);
                  CHILD_EXPECT(failures, failure.PrivilegeGivenUp);
                  CHILD_EXPECT(failures, platform::IsPrivilegeProblem(failure));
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
