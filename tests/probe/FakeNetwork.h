#pragma once

// A clock and a transport for driving the probing loop with no socket and
// no root: time moves only when the loop would wait, straight to the next
// thing due, and the "network" answers each request as a test scripts it.

#include "probe/Prober.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace fakenet {

using namespace std::chrono_literals;

inline constexpr int64_t kSecond = 1'000'000'000;
inline constexpr int64_t kMilli = 1'000'000;

// One thing the network sends back about a request, delay after it left.
struct Echo {
    probe::ResponseKind kind = probe::ResponseKind::Reply;
    int64_t delayNanos = 10 * kMilli;
    uint32_t status = 0;
    probe::Address from; // none: the request's destination
    // An error's ICMP message and the MTU it names.
    int16_t icmpType = -1;
    int16_t icmpCode = -1;
    uint32_t mtu = 0;
};

inline Echo Reply(int64_t delayNanos) {
    Echo echo;
    echo.delayNanos = delayNanos;
    return echo;
}

inline Echo IcmpError(int64_t delayNanos, uint32_t status, const probe::Address& from) {
    Echo echo{probe::ResponseKind::Error, delayNanos, status, from};
    return echo;
}

// What the network does with a request: nothing (a loss), or some echoes.
using Behaviour = std::function<std::vector<Echo>(const probe::SendRequest&)>;

// Every request answered once, after delay.
Behaviour AnswerAfter(int64_t delayNanos);

class FakeTransport;

class FakeClock final : public probe::Clock {
public:
    int64_t SteadyNanos() override { return now_; }
    int64_t WallNanos() override { return kWallStart + now_; }
    int64_t WaitNanos(int64_t wake) override;

    // Runs action on the loop's thread once time reaches at.
    void At(int64_t at, std::function<void()> action);
    void Attach(FakeTransport* transport) { transport_ = transport; }
    // Called when nothing at all is due, instead of waiting for ever.
    std::function<void()> onIdle;

    static constexpr int64_t kWallStart = 1'700'000'000 * kSecond;

private:
    int64_t now_ = kSecond;
    std::multimap<int64_t, std::function<void()>> actions_;
    FakeTransport* transport_ = nullptr;
    uint64_t waits_ = 0;
};

class FakeTransport final : public probe::Transport {
public:
    struct Sent {
        probe::SendRequest request;
        int64_t at; // steady clock
    };

    FakeTransport(FakeClock& clock, Behaviour behaviour);
    ~FakeTransport() override;

    void Send(std::span<probe::SendRequest> requests) override;
    void Receive(std::vector<probe::Response>& out) override;
    void Release(uint32_t ticket) override;
    int Fd() const override { return fd_; }
    // Unwatched, echoes neither wake the loop nor make Fd() readable.
    void Watch(bool watch) override {
        watched = watch;
        everUnwatched |= !watch;
    }
    std::string Kind(probe::Family) const override { return "fake"; }

    // When the next echo is due; INT64_MAX for none.
    int64_t NextDue() const;
    void SignalDue(int64_t now);

    std::vector<Sent> sent;
    // Requests after this many in flight are refused as busy.
    size_t capacity = SIZE_MAX;
    // Fails every send with this errno (0: none).
    int failWith = 0;
    uint64_t doubleReleases = 0;
    bool watched = true;
    bool everUnwatched = false;

private:
    FakeClock& clock_;
    Behaviour behaviour_;
    int fd_;
    std::multimap<int64_t, probe::Response> due_;
    std::vector<bool> inFlight_; // by ticket
    size_t inFlightCount_ = 0;
};

// A prober over a fake network, run to its end on the calling thread.
struct FakeRun {
    explicit FakeRun(probe::Options options, Behaviour behaviour = AnswerAfter(10 * kMilli));

    // Runs until the loop ends or Stop(); stops at the latest at until.
    void Run(int64_t until = 3600 * kSecond);
    std::vector<probe::Outcome> Of(probe::TargetId id) const;
    std::vector<FakeTransport::Sent> SentTo(const char* destination) const;

    FakeClock clock;
    FakeTransport* transport; // owned by the prober
    std::unique_ptr<probe::Prober> prober;
    std::vector<probe::Outcome> outcomes;
};

probe::Options FastOptions(); // no rate cap, 1 s interval and time-out
probe::Address Literal(const char* text);

} // namespace fakenet
