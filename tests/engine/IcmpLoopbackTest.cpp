// Real exchanges on the loopback interface, with each kind of socket that
// this process may open.

#include "engine/Icmp.h"
#include "engine/IcmpModule.h"
#include "tests/engine/SocketKinds.h"

#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

namespace {

using platform::IcmpSocketKind;

class Loopback : public testing::TestWithParam<IcmpSocketKind> {
protected:
    std::unique_ptr<TICMP> icmp;
    platform::HANDLE handle = platform::INVALID_HANDLE_VALUE;

    void SetUp() override {
        {
            platform::ScopedIcmpSocketPolicy onlyThisKind(platform::OnlyKind(GetParam()));
            try {
                icmp = std::make_unique<TICMP>();
            } catch (const TICMPException& error) {
                GTEST_SKIP() << "this process may not open that kind of ICMP socket ("
                             << error.what() << ")";
            }
            handle = platform::IcmpCreateFile();
        }
        ASSERT_NE(handle, platform::INVALID_HANDLE_VALUE);
        ASSERT_EQ(platform::IcmpHandleSocketKind(handle), GetParam());
        icmp->Timeout = 1000;
    }

    void TearDown() override {
        if (handle != platform::INVALID_HANDLE_VALUE)
            platform::IcmpCloseHandle(handle);
    }
};

TEST_P(Loopback, AnswersWithTheEchoedData) {
    for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
        icmp->SetAddress(address);
        for (int round = 0; round < 3; ++round) {
            ASSERT_EQ(icmp->SendEcho(), 1) << address << ": " << icmp->StatusText();
            const ICMP_ECHO_REPLY& reply = icmp->LastReply();
            EXPECT_EQ(icmp->LastStatus(), 0u);
            EXPECT_EQ(reply.Status, 0u);
            EXPECT_EQ(reply.Address, ::inet_addr(address));
            EXPECT_EQ(reply.DataSize, 56);
            EXPECT_EQ(reply.Options.Ttl, 64);
            EXPECT_LT(reply.RoundTripTime, 1000u);
        }
    }
}

TEST_P(Loopback, EchoesEverySize) {
    icmp->SetAddress("127.0.0.1");
    for (int32_t size : {0, 1, 10, 45, 1472, 9000, 65507}) {
        icmp->Size = size;
        ASSERT_EQ(icmp->SendEcho(), 1) << "size " << size << ": " << icmp->StatusText();
        EXPECT_EQ(icmp->LastReply().DataSize, size);
    }
    icmp->Size = 65508; // no longer fits an IP packet
    EXPECT_EQ(icmp->SendEcho(), 0);
    EXPECT_EQ(icmp->LastStatus(), IP_PACKET_TOO_BIG);
    icmp->Size = 56; // and the next exchange is judged on its own
    EXPECT_EQ(icmp->SendEcho(), 1);
}

TEST_P(Loopback, CopiesTheReplyBehindItsHead) {
    const char request[] = "0123456789";
    std::vector<uint8_t> reply(sizeof(ICMP_ECHO_REPLY) + 10);
    IP_OPTION_INFORMATION options{64, 0, IP_FLAG_DF, 0, 0};
    ASSERT_EQ(platform::IcmpSendEcho(handle, ::inet_addr("127.0.0.1"), request, 10, &options,
                                     reply.data(), reply.size(), 1000),
              1u);
    EXPECT_EQ(platform::GetLastError(), 0u);
    EXPECT_EQ(std::string(reply.begin() + sizeof(ICMP_ECHO_REPLY), reply.end()), "0123456789");
}

TEST_P(Loopback, RefusesAReplyThatDoesNotFit) {
    const char request[] = "0123456789";
    std::vector<uint8_t> reply(sizeof(ICMP_ECHO_REPLY) + 9);
    ASSERT_EQ(platform::IcmpSendEcho(handle, ::inet_addr("127.0.0.1"), request, 10, nullptr,
                                     reply.data(), reply.size(), 1000),
              0u);
    EXPECT_EQ(platform::GetLastError(), IP_BUF_TOO_SMALL);
    ASSERT_EQ(platform::IcmpSendEcho(handle, ::inet_addr("127.0.0.1"), request, 10, nullptr,
                                     reply.data(), 27, 1000),
              0u);
    EXPECT_EQ(platform::GetLastError(), IP_BUF_TOO_SMALL);
}

TEST_P(Loopback, RefusesDestinationsNobodyShouldAnswer) {
    for (const char* address : {"0.0.0.0", "0"}) {
        icmp->SetAddress(address);
        EXPECT_EQ(icmp->SendEcho(), 0) << address;
        EXPECT_EQ(icmp->LastStatus(), IP_BAD_DESTINATION) << address;
    }
    std::vector<uint8_t> reply(64);
    EXPECT_EQ(platform::IcmpSendEcho(handle, INADDR_BROADCAST, "x", 1, nullptr, reply.data(),
                                     reply.size(), 100),
              0u);
    EXPECT_EQ(platform::GetLastError(), IP_BAD_DESTINATION);
}

TEST_P(Loopback, RefusesAnUnknownHandleAndATtlOfZero) {
    std::vector<uint8_t> reply(64);
    EXPECT_EQ(platform::IcmpSendEcho(0xABCDEF, ::inet_addr("127.0.0.1"), "x", 1, nullptr,
                                     reply.data(), reply.size(), 100),
              0u);
    EXPECT_EQ(platform::GetLastError(), 6u);
    icmp->SetAddress("127.0.0.1");
    icmp->TTL = 256; // its low byte
    EXPECT_EQ(icmp->SendEcho(), 0);
    EXPECT_EQ(icmp->LastStatus(), IP_BAD_OPTION);
    icmp->TTL = 1;
    EXPECT_EQ(icmp->SendEcho(), 1);
}

INSTANTIATE_TEST_SUITE_P(Sockets, Loopback, enginetest::kBothSocketKinds,
                         enginetest::KindOnlyName());

} // namespace
