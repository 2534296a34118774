#include "LookupStates.h"
#include "tests/support/Gate.h"

#include "component/AsyncLookup.h"
#include "component/Ping.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

using Kind = LookupStep::Kind;

LookupStep Step(Kind kind) {
    LookupStep step{};
    step.kind = kind;
    return step;
}
LookupStep Start(std::string name) {
    LookupStep step = Step(Kind::Start);
    step.name = std::move(name);
    return step;
}
LookupStep OtherStart(std::string name) {
    LookupStep step = Start(std::move(name));
    step.other = true;
    return step;
}
LookupStep Cancel() {
    return Step(Kind::Cancel);
}
LookupStep AwaitQueued() {
    return Step(Kind::AwaitQueued);
}
LookupStep Deliver() {
    return Step(Kind::Deliver);
}
LookupStep Release() {
    return Step(Kind::Release);
}
LookupStep Post(uint32_t message, bool pendingHandle, int32_t lParam = 0) {
    LookupStep step = Step(Kind::Post);
    step.message = message;
    step.pendingHandle = pendingHandle;
    step.lParam = lParam;
    return step;
}
LookupStep Send(uint32_t message) {
    LookupStep step = Step(Kind::Send);
    step.message = message;
    return step;
}

constexpr Resolver Fake = Resolver::Fake;
constexpr Resolver Lab = Resolver::Lab;

// The names the fake resolver knows: see FakeResolver.
const std::vector<LookupCase>& AllCases() {
    static const std::vector<LookupCase> cases = {
        {"DottedAddressAnsweredInsideTheCall",
         Fake,
         {Start("10.1")},
         {"start 10.1: done 0 -> idle 10.0.0.1", "settle: -> idle 10.0.0.1"}},
        {"DottedAddressWhilePendingDropsTheLookup",
         Fake,
         {Start("slow.test"), Start("192.168.1.10")},
         {"start slow.test: -> pending", "start 192.168.1.10: done 0 -> idle 192.168.1.10",
          "settle: -> idle 192.168.1.10"}},
        {"AllOnesAddressIsLookedUpAsAName",
         Lab,
         {Start("255.255.255.255")},
         {"start 255.255.255.255: -> pending", "settle: done 0 -> idle 255.255.255.255"}},
        {"NameFromTheHostsFileCompletesThroughTheLoop",
         Lab,
         {Start("server.lab")},
         {"start server.lab: -> pending", "settle: done 0 -> idle 10.77.2.2"}},
        {"UnknownNameGivesItsCodeOnce",
         Lab,
         {Start("nosuch.lab")},
         {"start nosuch.lab: -> pending", "settle: done 11001 -> idle"}},
        {"FailedLookupGivesTheResolversCodeOnce",
         Fake,
         {Start("missing.test")},
         {"start missing.test: -> pending", "settle: done 11004 -> idle"}},
        {"CompletionCodeIsTheHighWordUnsigned",
         Fake,
         {Start("slow.test"), Post(WM_NAME_LOOKUP_DONE, true, static_cast<int32_t>(0xFFFF1234u))},
         {"start slow.test: -> pending", "post 0x0402 (pending handle): done 65535 -> idle",
          "settle: -> idle"}},
        {"RestartWhileResolvingForgetsTheOldLookup",
         Fake,
         {Start("slow.test"), Start("first.test"), AwaitQueued(), Release(), Deliver()},
         {"start slow.test: -> pending", "start first.test: -> pending", "await queued: -> pending",
          "release: -> pending", "deliver: done 0 -> idle 192.0.2.1", "settle: -> idle 192.0.2.1"}},
        {"RestartAfterTheOldCompletionWasQueuedIgnoresIt",
         Fake,
         {Start("first.test"), AwaitQueued(), Start("slow.test"), Deliver()},
         {"start first.test: -> pending", "await queued: -> pending", "start slow.test: -> pending",
          "deliver: -> pending", "settle: done 0 -> idle 192.0.2.3"}},
        {"CancelWithNothingPendingDoesNothing",
         Fake,
         {Cancel()},
         {"cancel: -> idle", "settle: -> idle"}},
        {"CancelWhilePendingReportsTheInterruption",
         Fake,
         {Start("10.1"), Start("slow.test"), Cancel()},
         {"start 10.1: done 0 -> idle 10.0.0.1", "start slow.test: -> pending",
          "cancel: done 10004 -> idle", "settle: -> idle"}},
        {"CancelIsRefusedOnceTheCompletionIsQueued",
         Fake,
         {Start("first.test"), AwaitQueued(), Cancel()},
         {"start first.test: -> pending", "await queued: -> pending",
          "cancel: raised \"WSACancelAsyncRequest failed, error #10037\" -> pending",
          "settle: done 0 -> idle 192.0.2.1"}},
        {"TwoComponentsGetTheirOwnCompletions",
         Fake,
         {Start("first.test"), OtherStart("second.test")},
         {"start first.test: -> pending | other idle",
          "other start second.test: -> pending | other pending",
          "settle: done 0, other done 0 -> idle 192.0.2.1 | other idle 192.0.2.2"}},
        {"CompletionWhileIdleChangesNothing",
         Fake,
         {Post(WM_NAME_LOOKUP_DONE, false)},
         {"post 0x0402 (handle 0): -> idle", "settle: -> idle"}},
        {"OtherMessagesGetTheDefaultProcessing",
         Fake,
         {Start("slow.test"), Post(platform::WM_USER + 1, true), Send(platform::WM_QUERYENDSESSION),
          Send(platform::WM_USER + 1)},
         {"start slow.test: -> pending", "post 0x0401 (pending handle): -> pending",
          "send 0x0011: result 1 (default) -> pending",
          "send 0x0401: result 0 (default) -> pending", "settle: done 0 -> idle 192.0.2.3"}},
    };
    return cases;
}

uint32_t Address(const char* dotted) {
    return ::inet_addr(dotted);
}

// Answers a few made-up names at once; "slow.test" only once released.
class FakeResolver {
public:
    platform::Operations Operations() {
        platform::Operations operations = platform::RealOperations();
        operations.gethostbyname = [this](const char* name) { return Resolve(name); };
        return operations;
    }

    void Release() { released_.Open(); }

private:
    std::optional<platform::HostEntry> Resolve(const std::string& name) {
        static const std::map<std::string, uint32_t> answers = {
            {"first.test", Address("192.0.2.1")},
            {"second.test", Address("192.0.2.2")},
            {"slow.test", Address("192.0.2.3")},
        };
        if (name == "slow.test")
            released_.Wait();
        if (name == "missing.test") {
            platform::WSASetLastError(platform::WSANO_DATA);
            return std::nullopt;
        }
        auto found = answers.find(name);
        if (found == answers.end()) {
            ADD_FAILURE() << "the fake resolver was asked for " << name;
            platform::WSASetLastError(platform::WSANO_RECOVERY);
            return std::nullopt;
        }
        return platform::HostEntry{name, found->second};
    }

    support::Gate released_;
};

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : ", ") + part;
    return text;
}

// Drives the two components of a case and records what they fired.
class TwoComponentHarness {
public:
    TwoComponentHarness(FakeResolver& resolver, bool showOther)
        : resolver_(resolver)
        , showOther_(showOther) {
        for (Side& side : sides_) {
            side.ping = std::make_unique<TPing>();
            side.ping->OnDnsLookupDone = [&side](QObject* Sender, uint16_t Error) {
                EXPECT_EQ(Sender, side.ping.get());
                side.fired.push_back(Error);
            };
            EXPECT_EQ(ClassName(side.ping->WindowHandle()), kPingWindowClassName);
        }
        EXPECT_NE(sides_[0].ping->WindowHandle(), sides_[1].ping->WindowHandle());
    }

    std::string Run(const LookupStep& step) {
        Side& side = sides_[step.other ? 1 : 0];
        std::vector<std::string> effects;
        const std::string label = (step.other ? "other " : "") + Perform(step, side.ping, effects);
        return Line(label, effects);
    }

    // Delivers what is queued, lets the slow lookups go, waits for every
    // lookup thread and delivers what they posted.
    std::string Settle() {
        DeliverQueued();
        resolver_.Release();
        platform::WaitForLookupThreads();
        DeliverQueued();
        return Line("settle", {});
    }

private:
    struct Side {
        std::unique_ptr<TPing> ping;
        std::vector<uint16_t> fired;
    };

    static std::string ClassName(platform::HWND window) {
        char name[64] = {};
        platform::GetClassNameA(window, name, sizeof name);
        return name;
    }

    static void DeliverQueued() { QCoreApplication::processEvents(); }

    // Does the step; gives its label and adds what it raised or returned.
    std::string Perform(const LookupStep& step, const std::unique_ptr<TPing>& ping,
                        std::vector<std::string>& effects) {
        switch (step.kind) {
        case Kind::Start:
            Guarded([&] { ping->StartNameLookup(step.name); }, effects);
            return "start " + step.name;
        case Kind::Cancel:
            Guarded([&] { ping->CancelNameLookup(); }, effects);
            return "cancel";
        case Kind::AwaitQueued:
            if (!AwaitCompletionQueued(ping->WindowHandle()))
                effects.push_back("timed out");
            return "await queued";
        case Kind::Deliver:
            DeliverQueued();
            return "deliver";
        case Kind::Release:
            resolver_.Release();
            platform::WaitForLookupThreads();
            return "release";
        case Kind::Post:
            platform::PostMessageA(ping->WindowHandle(), step.message,
                                   step.pendingHandle ? ping->LookupHandle() : 0, step.lParam);
            DeliverQueued();
            return "post " + Hex(step.message) +
                   (step.pendingHandle ? " (pending handle)" : " (handle 0)");
        case Kind::Send:
            effects.push_back(SendResult(ping->WindowHandle(), step.message));
            return "send " + Hex(step.message);
        }
        return "unknown step";
    }

    template <typename Action>
    static void Guarded(const Action& action, std::vector<std::string>& effects) {
        try {
            action();
        } catch (const Exception& error) {
            effects.push_back("raised \"" + std::string(error.what()) + "\"");
        }
    }

    static bool AwaitCompletionQueued(platform::HWND window) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        platform::MSG message;
        while (
            !platform::PeekMessageA(&message, window, WM_NAME_LOOKUP_DONE, WM_NAME_LOOKUP_DONE)) {
            if (std::chrono::steady_clock::now() > giveUp)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    static std::string SendResult(platform::HWND window, uint32_t message) {
        const platform::LRESULT result = platform::SendMessageA(window, message, 0, 0);
        const platform::LRESULT standard = platform::DefWindowProcA(window, message, 0, 0);
        return "result " + std::to_string(result) +
               (result == standard ? " (default)" : ", default " + std::to_string(standard));
    }

    static std::string State(const TPing& ping) {
        const std::string result = ping.LookupResult();
        return (ping.LookupHandle() != 0 ? "pending" : "idle") +
               (result.empty() ? "" : " " + result);
    }

    // Takes the events fired since the last line into this one.
    std::string Line(const std::string& label, std::vector<std::string> effects) {
        for (Side& side : sides_) {
            for (uint16_t error : side.fired)
                effects.push_back((&side == &sides_[1] ? "other done " : "done ") +
                                  std::to_string(error));
            side.fired.clear();
        }
        std::string state = State(*sides_[0].ping);
        if (showOther_)
            state += " | other " + State(*sides_[1].ping);
        const std::string fired = Joined(effects);
        return label + ":" + (fired.empty() ? "" : " " + fired) + " -> " + state;
    }

    FakeResolver& resolver_;
    bool showOther_;
    std::array<Side, 2> sides_;
};

bool UsesOther(const LookupCase& lookupCase) {
    for (const LookupStep& step : lookupCase.steps)
        if (step.other)
            return true;
    return false;
}

} // namespace

std::vector<LookupCase> LookupCases(Resolver resolver) {
    std::vector<LookupCase> chosen;
    for (const LookupCase& lookupCase : AllCases())
        if (lookupCase.resolver == resolver)
            chosen.push_back(lookupCase);
    return chosen;
}

std::string LookupCaseName(const testing::TestParamInfo<LookupCase>& info) {
    return info.param.title;
}

void RunLookupCase(const LookupCase& lookupCase) {
    FakeResolver resolver;
    std::optional<platform::ScopedOperations> fakeResolver;
    if (lookupCase.resolver == Resolver::Fake)
        fakeResolver.emplace(resolver.Operations());
    std::vector<std::string> trace;
    {
        TwoComponentHarness harness(resolver, UsesOther(lookupCase));
        for (const LookupStep& step : lookupCase.steps)
            trace.push_back(harness.Run(step));
        trace.push_back(harness.Settle());
    }
    // No lookup thread may be inside the resolver when it is put back.
    resolver.Release();
    platform::WaitForLookupThreads();
    EXPECT_EQ(trace, lookupCase.trace);
}
