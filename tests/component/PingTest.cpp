// The ping component over real echo exchanges with loopback, its life with
// its owner, and what it does when its parts cannot be had.

#include "component/Ping.h"
#include "component/AsyncLookup.h"
#include "engine/IcmpModule.h"
#include "engine/WinSock.h"
#include "tests/component/PlainWindows.h"

#include <QObject>
#include <QPointer>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* kLoopback = "127.0.0.1";

bool IsAllZero(const ICMP_ECHO_REPLY& reply) {
    const std::array<char, sizeof reply> zero{};
    return std::memcmp(&reply, zero.data(), sizeof reply) == 0;
}

std::string ClassNameOf(platform::HWND window) {
    std::array<char, 64> name{};
    platform::GetClassNameA(window, name.data(), name.size());
    return name.data();
}

TEST(PingEchoTest, EventsCarryTheComponentAndItsOwnEchoObject) {
    TPing ping;
    ping.SetAddress(kLoopback);
    ping.SetTTL(300);
    std::vector<std::string> fired;
    TObject* requestIcmp = nullptr;
    TObject* replyIcmp = nullptr;
    ping.OnEchoRequest = [&](QObject* Sender, TObject* Icmp) {
        fired.push_back("request");
        requestIcmp = Icmp;
        EXPECT_EQ(Sender, &ping);
        // The settings live in the echo object, not in the component.
        auto* icmp = dynamic_cast<TICMP*>(Icmp);
        ASSERT_NE(icmp, nullptr);
        EXPECT_EQ(icmp->TTL, 300);
        EXPECT_EQ(icmp->Address(), kLoopback);
        icmp->Size = 20;
    };
    ping.OnEchoReply = [&](QObject* Sender, TObject* Icmp, int32_t Status) {
        fired.push_back("reply " + std::to_string(Status));
        replyIcmp = Icmp;
        EXPECT_EQ(Sender, &ping);
    };

    EXPECT_EQ(ping.SendEcho(), 1);

    EXPECT_EQ(fired, (std::vector<std::string>{"request", "reply 1"}));
    EXPECT_NE(requestIcmp, nullptr);
    EXPECT_EQ(requestIcmp, replyIcmp);
    EXPECT_EQ(ping.TTL(), 300);
    EXPECT_EQ(ping.Size(), 20);
    EXPECT_EQ(ping.ResolvedIP(), kLoopback);
    EXPECT_EQ(ping.StatusText(), "No error");
}

TEST(PingEchoTest, SameExchangeWithAndWithoutHandlers) {
    TPing bare;
    TPing handled;
    handled.OnEchoRequest = [](QObject*, TObject*) {};
    handled.OnEchoReply = [](QObject*, TObject*, int32_t) {};
    handled.OnDisplay = [](QObject*, TObject*, const std::string&) {};
    for (TPing* ping : {&bare, &handled}) {
        EXPECT_TRUE(IsAllZero(ping->LastReply()));
        EXPECT_EQ(ping->StatusText(), "No error");
        ping->SetAddress(kLoopback);
        ping->SetSize(32);
    }

    EXPECT_EQ(bare.SendEcho(), 1);
    EXPECT_EQ(handled.SendEcho(), 1);

    for (TPing* ping : {&bare, &handled}) {
        SCOPED_TRACE(ping == &bare ? "without handlers" : "with handlers");
        EXPECT_EQ(ping->StatusText(), "No error");
        EXPECT_EQ(ping->ResolvedIP(), kLoopback);
        EXPECT_EQ(ping->LastReply().Address, ::inet_addr(kLoopback));
        EXPECT_EQ(ping->LastReply().DataSize, 32);
    }
}

TEST(PingLifeTest, OwnerDestroysTheComponentAndItsWindow) {
    const int startups = platform::WinsockStartupCount();
    auto owner = std::make_unique<QObject>();
    QPointer<TPing> ping = new TPing(owner.get());
    const platform::HWND window = ping->WindowHandle();
    ASSERT_NE(window, 0u);
    EXPECT_EQ(ClassNameOf(window), kPingWindowClassName);

    owner.reset();

    EXPECT_TRUE(ping.isNull());
    EXPECT_FALSE(platform::IsWindow(window));
    EXPECT_EQ(platform::WinsockStartupCount(), startups);
}

TEST(PingLifeTest, EchoObjectThatCannotBeSetUpLeavesTheConstructor) {
    platform::Operations operations = platform::RealOperations();
    operations.LoadLibraryA = [](const char*) -> platform::HMODULE { return 0; };
    platform::ScopedOperations missingModule(operations);
    const int startups = platform::WinsockStartupCount();
    QObject owner;

    try {
        new TPing(&owner);
        ADD_FAILURE() << "constructed without its echo object";
    } catch (const TICMPException& error) {
        EXPECT_STREQ(error.what(), "Unable to register icmp.dll");
    }

    EXPECT_TRUE(owner.children().isEmpty());
    EXPECT_EQ(platform::WinsockStartupCount(), startups);
}

// Takes every window the process may have, and gives them back.
class AllWindowsTaken {
public:
    AllWindowsTaken() {
        while (windows_.size() <= static_cast<size_t>(platform::kWindowQuota)) {
            const platform::HWND window = CreatePlainWindow();
            if (window == 0)
                break;
            windows_.push_back(window);
        }
        failure_ = platform::GetLastError();
    }
    ~AllWindowsTaken() {
        for (platform::HWND window : windows_)
            platform::DestroyWindow(window);
    }
    uint32_t Failure() const { return failure_; }

private:
    std::vector<platform::HWND> windows_;
    uint32_t failure_ = 0;
};

TEST(PingLifeTest, WithoutItsWindowOnlyTheNameLookupIsLost) {
    platform::Operations operations = platform::RealOperations();
    operations.gethostbyname = [](const char* name) -> std::optional<platform::HostEntry> {
        ADD_FAILURE() << "resolved " << name;
        return std::nullopt;
    };
    platform::ScopedOperations noResolver(operations);
    AllWindowsTaken taken;
    ASSERT_EQ(taken.Failure(), platform::ERROR_NOT_ENOUGH_QUOTA);

    TPing ping;

    EXPECT_EQ(ping.WindowHandle(), 0u);
    ping.SetAddress(kLoopback);
    EXPECT_EQ(ping.SendEcho(), 1);
    ping.StartNameLookup(kLoopback);
    EXPECT_EQ(ping.LookupResult(), kLoopback);
    try {
        ping.StartNameLookup("unstarted.test");
        ADD_FAILURE() << "a lookup started without a window to report to";
    } catch (const Exception& error) {
        EXPECT_STREQ(error.what(), "unstarted.test: can't start DNS lookup, error #10022");
    }
    EXPECT_EQ(ping.LookupHandle(), 0u);
    EXPECT_EQ(ping.LookupResult(), "");
}

} // namespace
