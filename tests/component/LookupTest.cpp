// The lookup's states with a resolver of the test's own, and components
// destroyed while their lookups are still on their way.

#include "LookupStates.h"
#include "tests/support/Gate.h"

#include "component/AsyncLookup.h"
#include "component/Ping.h"
#include "tests/component/PlainWindows.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

class LookupStateTest : public testing::TestWithParam<LookupCase> {};

TEST_P(LookupStateTest, FollowsTheStateTable) {
    RunLookupCase(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Offline, LookupStateTest, testing::ValuesIn(LookupCases(Resolver::Fake)),
                         LookupCaseName);

// Answers "host-N.test" with 192.0.2.N once let through, after a random
// pause of up to mostPause; lets everything through when made open.
class GatedResolver {
public:
    explicit GatedResolver(bool open, std::chrono::microseconds mostPause = kDefaultPause)
        : gate_(open)
        , mostPause_(mostPause) {}

    platform::Operations Operations() {
        platform::Operations operations = platform::RealOperations();
        operations.gethostbyname = [this](const char* name) { return Resolve(name); };
        return operations;
    }

    void Open() { gate_.Open(); }

private:
    // Varies how far each lookup gets before its component goes.
    static constexpr auto kDefaultPause = std::chrono::microseconds(300);

    std::optional<platform::HostEntry> Resolve(const std::string& name) {
        gate_.Wait();
        if (mostPause_.count() > 0) {
            thread_local std::minstd_rand random(
                std::hash<std::thread::id>()(std::this_thread::get_id()));
            std::this_thread::sleep_for(std::chrono::microseconds(random() % mostPause_.count()));
        }
        const int number = std::stoi(name.substr(name.find('-') + 1));
        return platform::HostEntry{name, htonl(0xC0000200u + number)};
    }

    support::Gate gate_;
    const std::chrono::microseconds mostPause_;
};

// Runs the test's resolver for its lifetime; every lookup thread has
// left it before it goes.
class ResolverInPlace {
public:
    explicit ResolverInPlace(GatedResolver& resolver)
        : resolver_(resolver)
        , operations_(resolver.Operations()) {}
    ~ResolverInPlace() {
        resolver_.Open();
        platform::WaitForLookupThreads();
    }

private:
    GatedResolver& resolver_;
    platform::ScopedOperations operations_;
};

void DeliverQueued() {
    QCoreApplication::processEvents();
}

// A window of the test's own, which lets every message go by.
class PlainWindow {
public:
    PlainWindow()
        : handle_(CreatePlainWindow()) {
        EXPECT_NE(handle_, 0u);
    }
    ~PlainWindow() { platform::DestroyWindow(handle_); }
    platform::HWND Handle() const { return handle_; }

private:
    platform::HWND handle_ = 0;
};

void SpinFor(std::chrono::nanoseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
    }
}

// Cancels at all moments of the lookup: an accepted cancel must leave the
// buffer untouched and post nothing; a refused one must find the completion
// wholly done, its entry written and its message queued.
TEST(LookupCancelTest, CancelStopsTheLookupUntouchedOrFindsItDone) {
    constexpr int kEnoughOfEach = 100;
    constexpr auto kStep = std::chrono::microseconds(2);
    constexpr int kMostAttempts = 20000;
    constexpr char kUntouched = '\x5A';
    GatedResolver resolver(true, std::chrono::microseconds(0));
    ResolverInPlace inPlace(resolver);
    PlainWindow window;
    std::array<char, 1025> buffer;
    int accepted = 0;
    int refused = 0;
    // Waits a little longer after each accepted cancel and a little less
    // after each refused one, so that the cancels keep coming at the very
    // moment the lookup completes, on any machine.
    auto wait = std::chrono::nanoseconds(0);
    for (int attempt = 0;
         attempt < kMostAttempts && (accepted < kEnoughOfEach || refused < kEnoughOfEach);
         ++attempt) {
        buffer.fill(kUntouched);
        const platform::HANDLE task = platform::WSAAsyncGetHostByName(
            window.Handle(), WM_NAME_LOOKUP_DONE, "host-9.test", buffer.data(), buffer.size());
        ASSERT_NE(task, 0u);
        SpinFor(wait);
        const bool cancelled = platform::WSACancelAsyncRequest(task) == 0;
        wait = cancelled ? wait + kStep : std::max(wait - kStep, std::chrono::nanoseconds(0));
        platform::MSG queued{};
        const bool posted = platform::PeekMessageA(&queued, window.Handle(), WM_NAME_LOOKUP_DONE,
                                                   WM_NAME_LOOKUP_DONE);
        if (cancelled) {
            ++accepted;
            platform::WaitForLookupThreads();
            ASSERT_FALSE(platform::PeekMessageA(&queued, window.Handle(), 0, 0));
            ASSERT_TRUE(std::all_of(buffer.begin(), buffer.end(),
                                    [&](char byte) { return byte == kUntouched; }));
        } else {
            ++refused;
            ASSERT_EQ(platform::WSAGetLastError(), platform::WSAEALREADY);
            ASSERT_TRUE(posted);
            ASSERT_EQ(queued.wParam, task);
            ASSERT_EQ(platform::FirstHostAddress(buffer.data()), htonl(0xC0000209u));
        }
        platform::WaitForLookupThreads();
        DeliverQueued();
    }
    EXPECT_GE(accepted, kEnoughOfEach);
    EXPECT_GE(refused, kEnoughOfEach);
}

TEST(LookupDestructionTest, ComponentDestroyedWhileResolvingFiresNothing) {
    GatedResolver resolver(false);
    ResolverInPlace inPlace(resolver);
    int fired = 0;
    auto ping = std::make_unique<TPing>();
    ping->OnDnsLookupDone = [&](QObject*, uint16_t) { ++fired; };
    ping->StartNameLookup("host-1.test");
    const platform::HWND window = ping->WindowHandle();

    ping.reset();
    resolver.Open();
    platform::WaitForLookupThreads();
    DeliverQueued();

    EXPECT_EQ(fired, 0);
    EXPECT_FALSE(platform::IsWindow(window));
}

TEST(LookupDestructionTest, ComponentDestroyedWithItsCompletionQueuedFiresNothing) {
    GatedResolver resolver(true);
    ResolverInPlace inPlace(resolver);
    int fired = 0;
    auto ping = std::make_unique<TPing>();
    ping->OnDnsLookupDone = [&](QObject*, uint16_t) { ++fired; };
    ping->StartNameLookup("host-2.test");
    platform::WaitForLookupThreads();
    platform::MSG queued;
    ASSERT_TRUE(platform::PeekMessageA(&queued, ping->WindowHandle(), WM_NAME_LOOKUP_DONE,
                                       WM_NAME_LOOKUP_DONE));

    ping.reset();
    DeliverQueued();

    EXPECT_EQ(fired, 0);
}

// Components whose lookups are resolving, queued or delivered are destroyed
// at random moments; those left must each get exactly their own answer.
TEST(LookupDestructionTest, ManyComponentsDestroyedWithLookupsInFlight) {
    constexpr int kRounds = 60;
    constexpr int kComponents = 16;
    GatedResolver resolver(true);
    ResolverInPlace inPlace(resolver);
    std::minstd_rand random(7);
    for (int round = 0; round < kRounds; ++round) {
        struct Watched {
            std::vector<std::string> answers;
            std::unique_ptr<TPing> ping;
        };
        std::vector<Watched> watched(kComponents);
        for (int index = 0; index < kComponents; ++index) {
            Watched& one = watched[index];
            one.ping = std::make_unique<TPing>();
            one.ping->OnDnsLookupDone = [&one](QObject*, uint16_t Error) {
                one.answers.push_back(std::to_string(Error) + " " + one.ping->LookupResult());
            };
            const std::string name = "host-" + std::to_string(index) + ".test";
            one.ping->StartNameLookup(name);
            if (random() % 4 == 0)
                one.ping->StartNameLookup(name);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 400));
        if (random() % 2 == 0)
            DeliverQueued();
        for (Watched& one : watched)
            if (random() % 2 == 0)
                one.ping.reset();
        platform::WaitForLookupThreads();
        DeliverQueued();

        for (int index = 0; index < kComponents; ++index) {
            if (!watched[index].ping)
                continue;
            const std::string expected = "0 192.0.2." + std::to_string(index);
            ASSERT_EQ(watched[index].answers, std::vector<std::string>{expected})
                << "round " << round << ", component " << index;
        }
    }
}

} // namespace
