// Nothing of one exchange leaks into another: late, duplicate, corrupt and
// foreign answers, leftover errors and another process's pings.

#include "tests/engine/lab/LabFixture.h"
#include "tests/lab/Capture.h"
#include "tests/lab/Flood.h"
#include "tests/lab/Packet.h"

#include <chrono>
#include <csignal>
#include <pthread.h>
#include <thread>
#include <time.h>

namespace enginelab {
namespace {

using support::PrintTo;

using namespace std::chrono_literals;

struct Step {
    const char* target;
    int32_t ttl;
    int32_t flags;
    int32_t size;
    int32_t timeout;
    int32_t replies;
    uint32_t status;
    const char* answeredBy; // nullptr: nobody
};

// Each outcome differs from the one before it, so that whatever an exchange
// left behind would show in the next.
const Step kChain[] = {
    {address::kServer, 64, 0, 56, 1000, 1, IP_SUCCESS, address::kServer},
    {address::kNetUnreachable, 64, 0, 56, 1000, 0, IP_DEST_NET_UNREACHABLE, address::kRouter},
    {address::kServer, 64, 0, 56, 1000, 1, IP_SUCCESS, address::kServer},
    {address::kDropped, 64, 0, 56, 300, 0, IP_REQ_TIMED_OUT, nullptr},
    {address::kServer, 64, 0, 32, 1000, 1, IP_SUCCESS, address::kServer},
    {address::kPortUnreachable, 64, 0, 56, 1000, 0, IP_DEST_PORT_UNREACHABLE, address::kRouter},
    {address::kDropped, 64, 0, 56, 300, 0, IP_REQ_TIMED_OUT, nullptr},
    {address::kServer, 1, 0, 56, 1000, 0, IP_TTL_EXPIRED_TRANSIT, address::kRouter},
    {address::kHostUnreachable, 64, 0, 56, 1000, 0, IP_DEST_HOST_UNREACHABLE, address::kRouter},
    {address::kServer, 64, IP_FLAG_DF, 1000, 1000, 0, IP_PACKET_TOO_BIG, address::kRouter},
    {address::kServer, 64, 0, 1000, 1000, 1, IP_SUCCESS, address::kServer},
    {address::kProtocolUnreachable, 64, 0, 56, 1000, 0, IP_DEST_PROT_UNREACHABLE, address::kRouter},
    {address::kServer, 64, 0, 56, 1000, 1, IP_SUCCESS, address::kServer},
};

class Isolation : public LabTest<IcmpSocketKind> {
protected:
    void RunChain() {
        for (size_t index = 0; index < std::size(kChain); ++index) {
            const Step& step = kChain[index];
            SCOPED_TRACE(testing::Message() << "step " << index << ": " << step.target);
            icmp->TTL = step.ttl;
            icmp->Flags = step.flags;
            icmp->Size = step.size;
            EXPECT_EQ(Ping(step.target, step.timeout), step.replies);
            EXPECT_EQ(icmp->LastStatus(), step.status) << icmp->StatusText();
            EXPECT_EQ(icmp->LastReply().Address, step.answeredBy ? Ip(step.answeredBy) : 0u);
            if (step.replies == 1) {
                EXPECT_EQ(icmp->LastReply().DataSize, step.size);
            }
        }
    }

    static auto EchoReplyFrom(const char* source) {
        return [source](const lab::CapturedPacket& packet) {
            return packet.IsEchoReply() && packet.Source == source;
        };
    }
};

TEST_P(Isolation, EachExchangeIsJudgedOnItsOwn) {
    RunChain();
}

TEST_P(Isolation, FloodFromAnotherProcessChangesNoResult) {
    lab::Flood flood(address::kServer);
    RunChain();
    lab::Flood::Counts counts = flood.Stop();
    EXPECT_GT(counts.Received, 0);
}

TEST_P(Isolation, LateReplyIsNotTakenByTheNextExchange) {
    // The second exchange is still waiting when the first one's reply comes
    // back; each gives up before its own reply could.
    constexpr int32_t kFirst = 300;
    constexpr int32_t kSecond = 500;
    static_assert(kFirst < lab::kLateDelay.count() && kSecond < lab::kLateDelay.count());
    static_assert(kFirst + kSecond > lab::kLateDelay.count());
    EXPECT_EQ(Ping(address::kLateReply, kFirst), 0);
    EXPECT_EQ(icmp->LastStatus(), IP_REQ_TIMED_OUT);
    EXPECT_EQ(Ping(address::kLateReply, kSecond), 0);
    EXPECT_EQ(icmp->LastStatus(), IP_REQ_TIMED_OUT);

    // Waiting long enough takes the reply to this very request, which is
    // as late as the others, and not the second one's, which comes first.
    ASSERT_EQ(Ping(address::kLateReply, 3000), 1) << icmp->StatusText();
    EXPECT_GE(icmp->LastReply().RoundTripTime, lab::kLateDelay.count() - 10);
}

// Keeps the thread it interrupts from running for a while: a signal whose
// handler sleeps.
class HeldUp {
public:
    HeldUp(std::chrono::milliseconds after, std::chrono::milliseconds pause) {
        struct sigaction action {};
        action.sa_handler = [](int) {
            timespec rest{0, pausedNanos};
            ::nanosleep(&rest, nullptr);
        };
        ::sigaction(SIGUSR1, &action, &previous_);
        pausedNanos = std::chrono::nanoseconds(pause).count();
        interrupter_ = std::thread([target = ::pthread_self(), after] {
            std::this_thread::sleep_for(after);
            ::pthread_kill(target, SIGUSR1);
        });
    }
    ~HeldUp() {
        interrupter_.join();
        ::sigaction(SIGUSR1, &previous_, nullptr);
    }

private:
    static inline long pausedNanos = 0;
    struct sigaction previous_ {};
    std::thread interrupter_;
};

TEST_P(Isolation, ReplyAfterTheTimeoutIsLateThoughReadLate) {
    // The reply comes 100 ms after the time-out, while the thread is held up
    // until 250 ms after it: it is queued by the time the thread reads again.
    constexpr int32_t kTimeout = 500;
    static_assert(kTimeout < lab::kLateDelay.count());
    {
        HeldUp heldUp(400ms, 350ms);
        EXPECT_EQ(Ping(address::kLateReply, kTimeout), 0);
    }
    EXPECT_EQ(icmp->LastStatus(), IP_REQ_TIMED_OUT);
    // One in time still counts, from when it came.
    ASSERT_EQ(Ping(address::kLateReply, 3000), 1) << icmp->StatusText();
    EXPECT_GE(icmp->LastReply().RoundTripTime, lab::kLateDelay.count() - 10);
    EXPECT_LT(icmp->LastReply().RoundTripTime, lab::kLateDelay.count() + 500);
}

TEST_P(Isolation, DuplicateReplyIsNotTakenByTheNextExchange) {
    lab::Capture capture("client");
    // A duplicate of the exchange before would show that one's size.
    for (int32_t size : {56, 20, 30}) {
        icmp->Size = size;
        ASSERT_EQ(Ping(address::kDuplicateReply), 1) << icmp->StatusText();
        EXPECT_EQ(icmp->LastReply().DataSize, size);
    }
    int replies = 0;
    while (capture.Next(300ms, EchoReplyFrom(address::kDuplicateReply)))
        ++replies;
    EXPECT_EQ(replies, 6) << "every request was answered twice";
}

TEST_P(Isolation, LateIcmpErrorIsNotTakenByLaterExchanges) {
    lab::Capture capture("client");
    auto errorArrives = [&] {
        return capture.Next(lab::kLateDelay + 2s, [](const lab::CapturedPacket& packet) {
            return packet.IsIcmp(lab::packet::kDestinationUnreachable) &&
                   packet.Source == address::kLateUnreachable;
        });
    };
    // As with late replies: the second exchange is waiting when the error
    // about the first request arrives.
    EXPECT_EQ(Ping(address::kLateUnreachable, 300), 0);
    EXPECT_EQ(icmp->LastStatus(), IP_REQ_TIMED_OUT);
    EXPECT_EQ(Ping(address::kLateUnreachable, 500), 0);
    EXPECT_EQ(icmp->LastStatus(), IP_REQ_TIMED_OUT);
    ASSERT_TRUE(errorArrives());
    // The error about the second request arrives between exchanges, and
    // waits on the socket.
    ASSERT_TRUE(errorArrives());

    EXPECT_EQ(Ping(address::kServer), 1) << icmp->StatusText();
    EXPECT_EQ(icmp->LastStatus(), IP_SUCCESS);
    EXPECT_EQ(Ping(address::kDropped, 300), 0);
    EXPECT_EQ(icmp->LastStatus(), IP_REQ_TIMED_OUT);

    // Waiting long enough, the error about this very request is taken.
    EXPECT_EQ(Ping(address::kLateUnreachable, 3000), 0);
    EXPECT_EQ(icmp->LastStatus(), IP_DEST_HOST_UNREACHABLE) << icmp->StatusText();
    EXPECT_EQ(icmp->LastReply().Address, Ip(address::kLateUnreachable));
}

INSTANTIATE_TEST_SUITE_P(BothSockets, Isolation, kBothSocketKinds, KindOnlyName());

struct ForeignReplyCase {
    const char* name;
    const char* target;
    const char* repliedFrom;
};

const ForeignReplyCase kForeignReplyCases[] = {
    {"WrongChecksum", address::kBadChecksumReply, address::kBadChecksumReply},
    {"WrongSource", address::kWrongSourceReply, address::kEcho},
    {"OtherIdentifier", address::kOtherIdentifierReply, address::kOtherIdentifierReply},
};

using ForeignReply = LabTest<std::tuple<IcmpSocketKind, ForeignReplyCase>>;

TEST_P(ForeignReply, IsNoReply) {
    const ForeignReplyCase& foreign = std::get<1>(GetParam());
    lab::Capture capture("client");
    EXPECT_EQ(Ping(foreign.target, 300), 0);
    EXPECT_EQ(icmp->LastStatus(), IP_REQ_TIMED_OUT);
    EXPECT_TRUE(capture.Next(1s, [&](const lab::CapturedPacket& packet) {
        return packet.IsEchoReply() && packet.Source == foreign.repliedFrom;
    })) << "the answer came, and was not taken";
}

INSTANTIATE_TEST_SUITE_P(BothSockets, ForeignReply,
                         testing::Combine(kBothSocketKinds, testing::ValuesIn(kForeignReplyCases)),
                         CaseName());

} // namespace
} // namespace enginelab
