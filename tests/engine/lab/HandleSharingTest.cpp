// Who may use a handle at once: one exchange at a time, and a close from
// another thread never pulls the socket from under a running exchange.

#include "tests/engine/lab/LabFixture.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace enginelab {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class HandleSharing : public testing::TestWithParam<IcmpSocketKind> {
protected:
    void SetUp() override {
        TARNWICK_REQUIRE_LAB();
        SocketKindChoice choice(GetParam());
        handle = platform::IcmpCreateFile();
        ASSERT_NE(handle, platform::INVALID_HANDLE_VALUE);
    }

    // An exchange with nobody answering, on its own thread.
    std::thread WaitingExchange(std::atomic<uint32_t>& status) {
        return std::thread([this, &status] {
            std::vector<uint8_t> reply(sizeof(ICMP_ECHO_REPLY) + 64);
            platform::IcmpSendEcho(handle, Ip(address::kDropped), nullptr, 0, nullptr, reply.data(),
                                   static_cast<uint32_t>(reply.size()), 800);
            status = platform::GetLastError();
        });
    }

    uint32_t Exchange(const char* target) {
        std::vector<uint8_t> reply(sizeof(ICMP_ECHO_REPLY) + 64);
        platform::IcmpSendEcho(handle, Ip(target), nullptr, 0, nullptr, reply.data(),
                               static_cast<uint32_t>(reply.size()), 1000);
        return platform::GetLastError();
    }

    platform::HANDLE handle = platform::INVALID_HANDLE_VALUE;
};

TEST_P(HandleSharing, SecondExchangeOnABusyHandleFailsAtOnce) {
    std::atomic<uint32_t> first{0};
    std::thread waiting = WaitingExchange(first);
    std::this_thread::sleep_for(200ms);
    auto start = Clock::now();
    EXPECT_EQ(Exchange(address::kServer), platform::ERROR_BUSY);
    EXPECT_LT(Clock::now() - start, 100ms);
    waiting.join();
    EXPECT_EQ(first, IP_REQ_TIMED_OUT);
    EXPECT_EQ(Exchange(address::kServer), IP_SUCCESS); // free again
    platform::IcmpCloseHandle(handle);
}

TEST_P(HandleSharing, CloseDuringAnExchangeLetsItFinish) {
    std::atomic<uint32_t> first{0};
    std::thread waiting = WaitingExchange(first);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(platform::IcmpCloseHandle(handle), 1);
    // The descriptor stays the exchange's: a new handle cannot reuse it.
    platform::HANDLE other = platform::IcmpCreateFile();
    EXPECT_NE(other, handle);
    waiting.join();
    EXPECT_EQ(first, IP_REQ_TIMED_OUT);
    EXPECT_EQ(Exchange(address::kServer), 6u); // ERROR_INVALID_HANDLE
    platform::IcmpCloseHandle(other);
}

INSTANTIATE_TEST_SUITE_P(Sockets, HandleSharing, kBothSocketKinds, KindOnlyName{});

} // namespace
} // namespace enginelab
