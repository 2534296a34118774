// The steps of one exchange as the echo entry point sees them, and the
// resolution of the target, over the fake layer: nothing is sent.

#include "engine/Icmp.h"
#include "tests/engine/FakePlatform.h"

#include <arpa/inet.h>
#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <ostream>

namespace {

const std::string kText = "Pinging from Vestra code written by T. Quorva";

class Exchange : public testing::Test {
protected:
    FakePlatform fake;
    TICMP icmp;

    std::vector<std::string> displayed;
    int requests = 0;
    std::vector<int32_t> replies;

    void SetUp() override {
        icmp.OnDisplay = [this](TICMP* sender, const std::string& msg) {
            EXPECT_EQ(sender, &icmp);
            displayed.push_back(msg);
        };
        icmp.OnEchoRequest = [this](TICMP* sender) {
            EXPECT_EQ(sender, &icmp);
            ++requests;
        };
        icmp.OnEchoReply = [this](TICMP* sender, int32_t status) {
            EXPECT_EQ(sender, &icmp);
            replies.push_back(status);
        };
        fake.Resolve = [](const char* name) -> std::optional<platform::HostEntry> {
            if (std::string(name) == "server")
                return platform::HostEntry{"server.example.lab", ::inet_addr("10.9.8.7")};
            if (std::string(name) == "everyone")
                return platform::HostEntry{"everyone", INADDR_NONE};
            platform::WSASetLastError(platform::WSAHOST_NOT_FOUND);
            return std::nullopt;
        };
    }

    // Sends one echo to 127.0.0.1 as set up so far; gives what reached the
    // platform.
    const FakePlatform::EchoCall& EchoToLoopback() {
        icmp.SetAddress("127.0.0.1");
        icmp.SendEcho();
        EXPECT_EQ(fake.echoes.size(), 1u);
        return fake.echoes.back();
    }
};

struct PayloadCase {
    int32_t size;
    std::string request;
    uint16_t requestSize;
    uint32_t replySize;
};

void PrintTo(const PayloadCase& payload, std::ostream* out) {
    *out << "Size" << payload.size;
}

class Payload : public Exchange, public testing::WithParamInterface<PayloadCase> {};

TEST_P(Payload, IsTheTextPaddedWithSpacesOrCut) {
    icmp.Size = GetParam().size;
    const auto& echo = EchoToLoopback();
    EXPECT_EQ(echo.Request, GetParam().request);
    EXPECT_EQ(echo.RequestSize, GetParam().requestSize);
    EXPECT_EQ(echo.ReplySize, GetParam().replySize);
    EXPECT_EQ(echo.ReplyHeadOnEntry, std::string(28, '\0'));
}

INSTANTIATE_TEST_SUITE_P(Sizes, Payload,
                         testing::Values(PayloadCase{56, kText + std::string(11, ' '), 56, 84},
                                         PayloadCase{45, kText, 45, 73},
                                         PayloadCase{10, kText.substr(0, 10), 10, 38},
                                         PayloadCase{0, "", 0, 28},
                                         PayloadCase{65536, "", 0, 65564}),
                         testing::PrintToStringParamName());

TEST_F(Exchange, SendsTheLowBytesOfTtlAndFlagsAndTheTimeout) {
    icmp.TTL = 300;
    icmp.Flags = 0x102;
    icmp.Timeout = 1234;
    const auto& echo = EchoToLoopback();
    EXPECT_EQ(echo.Options.Ttl, 44);
    EXPECT_EQ(echo.Options.Flags, 2);
    EXPECT_EQ(echo.Options.Tos, 0);
    EXPECT_EQ(echo.Options.OptionsSize, 0);
    EXPECT_EQ(echo.Options.OptionsData, 0u);
    EXPECT_EQ(echo.Timeout, 1234u);
    EXPECT_EQ(echo.Destination, ::inet_addr("127.0.0.1"));
}

TEST_F(Exchange, ReadsOptionsAfterTheRequestEventButSizeBeforeIt) {
    icmp.OnEchoRequest = [this](TICMP*) {
        icmp.TTL = 7;
        icmp.Flags = 2;
        icmp.Timeout = 99;
        icmp.Size = 5;
    };
    const auto& echo = EchoToLoopback();
    EXPECT_EQ(echo.Options.Ttl, 7);
    EXPECT_EQ(echo.Options.Flags, 2);
    EXPECT_EQ(echo.Timeout, 99u);
    EXPECT_EQ(echo.RequestSize, 56);
}

TEST_F(Exchange, KeepsTheReplyHeadTheLastErrorAndTheCount) {
    icmp.SetAddress("127.0.0.1");
    fake.Answer = [](void* reply, uint32_t) -> uint32_t {
        ICMP_ECHO_REPLY head{};
        head.Address = ::inet_addr("127.0.0.1");
        head.RoundTripTime = 3;
        head.DataSize = 56;
        head.Options.Ttl = 61;
        std::memcpy(reply, &head, sizeof head);
        platform::SetLastError(0);
        return 1;
    };
    EXPECT_EQ(icmp.SendEcho(), 1);
    EXPECT_EQ(icmp.LastStatus(), 0u);
    EXPECT_EQ(icmp.LastReply().RoundTripTime, 3u);
    EXPECT_EQ(icmp.LastReply().DataSize, 56);
    EXPECT_EQ(icmp.LastReply().Options.Ttl, 61);
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(replies, std::vector<int32_t>{1});

    fake.Answer = nullptr; // no reply: time-out
    EXPECT_EQ(icmp.SendEcho(), 0);
    EXPECT_EQ(icmp.LastStatus(), IP_REQ_TIMED_OUT);
    EXPECT_EQ(icmp.StatusText(), "Request timed out");
    EXPECT_EQ(icmp.LastReply().DataSize, 0);
    EXPECT_EQ(replies, (std::vector<int32_t>{1, 0}));
}

TEST_F(Exchange, AnExceptionFromAHandlerLeavesUnchanged) {
    icmp.SetAddress("127.0.0.1");
    icmp.OnEchoRequest = [](TICMP*) { throw std::runtime_error("from request"); };
    EXPECT_THROW(icmp.SendEcho(), std::runtime_error);
    EXPECT_TRUE(fake.echoes.empty());
    icmp.OnEchoRequest = nullptr;
    icmp.OnEchoReply = [](TICMP*, int32_t) { throw std::runtime_error("from reply"); };
    EXPECT_THROW(icmp.SendEcho(), std::runtime_error);
    EXPECT_EQ(icmp.LastStatus(), IP_REQ_TIMED_OUT);
}

// A negative time-out would be a wait of some 49 days as an unsigned count.
TEST_F(Exchange, NegativeSizeOrTimeoutIsABadRequestThatSendsNothing) {
    const std::pair<int32_t, int32_t> cases[] = {{-1, 1000}, {56, -1}, {56, INT32_MIN}};
    icmp.SetAddress("127.0.0.1");
    for (auto [size, timeout] : cases) {
        icmp.Size = size;
        icmp.Timeout = timeout;
        EXPECT_EQ(icmp.SendEcho(), 0);
        EXPECT_EQ(icmp.LastStatus(), IP_BAD_REQ) << size << " bytes, " << timeout << " ms";
    }
    EXPECT_TRUE(fake.echoes.empty());
    EXPECT_EQ(requests, 3);
    EXPECT_EQ(replies, (std::vector<int32_t>{0, 0, 0}));
}

TEST_F(Exchange, NumericAddressIsNeverLookedUp) {
    for (const char* text : {"127.000.000.001", "10.1", "0x7f.1"}) {
        icmp.SetAddress(text);
        icmp.SendEcho();
        EXPECT_EQ(icmp.ResolvedName(), text);
        EXPECT_TRUE(icmp.Resolved());
    }
    EXPECT_EQ(fake.lookups, 0);
    icmp.SetAddress("10.1");
    icmp.SendEcho();
    EXPECT_EQ(icmp.ResolvedIP(), "10.0.0.1");
    EXPECT_EQ(fake.echoes.back().Destination, ::inet_addr("10.0.0.1"));
}

TEST_F(Exchange, NameIsLookedUpOncePerAddress) {
    icmp.SetAddress("server");
    icmp.SendEcho();
    EXPECT_EQ(icmp.ResolvedName(), "server.example.lab");
    EXPECT_EQ(icmp.ResolvedIP(), "10.9.8.7");
    icmp.SetAddress("server"); // the same text keeps the resolved state
    fake.Resolve = nullptr;    // and a changed resolver is not asked again
    icmp.SendEcho();
    EXPECT_EQ(fake.lookups, 1);
    EXPECT_EQ(fake.echoes.size(), 2u);
    EXPECT_EQ(fake.echoes.back().Destination, ::inet_addr("10.9.8.7"));
    icmp.SetAddress("Server"); // letter case counts
    EXPECT_FALSE(icmp.Resolved());
}

TEST_F(Exchange, UnresolvableTargetIsReportedNotSent) {
    icmp.SetAddress("server");
    icmp.SendEcho();
    icmp.SetAddress("nowhere");
    EXPECT_EQ(icmp.ResolvedName(), "server.example.lab"); // until the new one resolves
    EXPECT_EQ(icmp.SendEcho(), 0);
    EXPECT_EQ(displayed,
              (std::vector<std::string>{"Unable to resolve nowhere", "Invalid host address"}));
    EXPECT_EQ(icmp.LastStatus(), IP_BAD_DESTINATION);
    EXPECT_EQ(icmp.ResolvedName(), "server.example.lab");
    EXPECT_EQ(icmp.ResolvedIP(), "10.9.8.7");
    EXPECT_EQ(icmp.DestinationIP(), INADDR_NONE);
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(replies.size(), 1u);
    icmp.SendEcho(); // a failed lookup is tried again
    EXPECT_EQ(fake.lookups, 3);
}

TEST_F(Exchange, NameResolvingToTheBroadcastIsAnInvalidHostEveryTime) {
    icmp.SetAddress("everyone");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(icmp.SendEcho(), 0);
        EXPECT_EQ(icmp.LastStatus(), IP_BAD_DESTINATION);
    }
    EXPECT_EQ(displayed,
              (std::vector<std::string>{"Invalid host address", "Invalid host address"}));
    EXPECT_EQ(fake.lookups, 1);
    EXPECT_EQ(requests, 0);
    EXPECT_TRUE(fake.echoes.empty());
}

TEST_F(Exchange, LastStatusStartsAtZeroEachTime) {
    icmp.SetAddress("127.0.0.1");
    icmp.OnEchoRequest = [this](TICMP*) { EXPECT_EQ(icmp.LastStatus(), 0u); };
    icmp.SendEcho();
    icmp.SendEcho();
    EXPECT_EQ(fake.echoes.size(), 2u);
}

struct StatusTextCase {
    uint32_t code;
    const char* text;
};

void PrintTo(const StatusTextCase& status, std::ostream* out) {
    *out << "Code" << status.code;
}

class StatusText : public testing::TestWithParam<StatusTextCase> {};

TEST_P(StatusText, NamesTheCode) {
    EXPECT_EQ(TICMP::StatusText(GetParam().code), GetParam().text);
}

const StatusTextCase kStatusTexts[] = {
    {0u, "No error"},
    {11001u, "Buffer too small"},
    {11002u, "Destination network unreachable"},
    {11003u, "Destination host unreachable"},
    {11004u, "Destination protocol unreachable"},
    {11005u, "Destination port unreachable"},
    {11006u, "No resources"},
    {11007u, "Bad option"},
    {11008u, "Hardware error"},
    {11009u, "Packet too big"},
    {11010u, "Request timed out"},
    {11011u, "Bad request"},
    {11012u, "Bad route"},
    {11013u, "TTL expired in transit"},
    {11014u, "TTL expired in reassembly"},
    {11015u, "Parameter problem"},
    {11016u, "Source quench"},
    {11017u, "Option too big"},
    {11018u, "Bad Destination"},
    {11019u, "Address deleted"},
    {11020u, "Spec MTU change"},
    {11021u, "MTU change"},
    {11050u, "General failure"},
    {11255u, "Pending"},
    {11022u, "ICMP error #11022"},
    // The command's and the monitor's table words this one; the echo
    // object keeps to its own.
    {11046u, "ICMP error #11046"},
    {11049u, "ICMP error #11049"},
    {11051u, "ICMP error #11051"},
    {11254u, "ICMP error #11254"},
    {11256u, "ICMP error #11256"},
    {1u, "ICMP error #1"},
    {11000u, "ICMP error #11000"},
    {4294967295u, "ICMP error #4294967295"},
};

INSTANTIATE_TEST_SUITE_P(Codes, StatusText, testing::ValuesIn(kStatusTexts),
                         testing::PrintToStringParamName());

} // namespace
