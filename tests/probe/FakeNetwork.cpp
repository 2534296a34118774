/*
 * Runs a prober's whole loop in simulated time on the calling thread. Send files every scripted
 * echo in a map ordered by the steady time it falls due. WaitNanos jumps the clock to the earliest
 * of the wake time, the next watched echo and the next scheduled action, runs the actions it has
 * reached, and makes the eventfd readable if an echo is due; Receive then hands those echoes over.
 * Clock and transport refer to each other, so the transport attaches itself on construction,
 * before the first wait.
 */
#include "tests/probe/FakeNetwork.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <limits>
#include <sys/eventfd.h>
#include <unistd.h>

namespace fakenet {

using probe::Address;
using probe::Response;
using probe::ResponseKind;
using probe::SendRequest;

Behaviour AnswerAfter(int64_t delayNanos) {
    return [delayNanos](const SendRequest&) { return std::vector<Echo>{Reply(delayNanos)}; };
}

Address Literal(const char* text) {
    in_addr v4;
    // inet_pton gives 1 only for text that is a whole IPv4 address, so "::1" falls through to the
    // IPv6 parse.
    if (::inet_pton(AF_INET, text, &v4) == 1)
        return Address::FromIPv4(v4);
    in6_addr v6;
    ::inet_pton(AF_INET6, text, &v6);
    return Address::FromIPv6(v6);
}

probe::Options FastOptions() {
    probe::Options options;
    options.rate = 0;
    options.interval = 1000ms;
    options.timeout = 1000ms;
    return options;
}

int64_t FakeClock::WaitNanos(int64_t wake) {
    // A loop that waits without end would hang the test: give up loudly.
    if (++waits_ > 10'000'000) {
        ADD_FAILURE() << "the loop never settles";
        onIdle();
        return 0;
    }
    // Unwatched echoes must not pull time forward. With wake at 2 s and an echo due at 1.01 s, the
    // clock stops at 1.01 s when watched and at 2 s when not.
    int64_t next = transport_->watched ? std::min(wake, transport_->NextDue()) : wake;
    if (!actions_.empty())
        next = std::min(next, actions_.begin()->first);
    if (next == std::numeric_limits<int64_t>::max()) {
        onIdle();
        return 0;
    }
    now_ = std::max(now_, next);
    while (!actions_.empty() && actions_.begin()->first <= now_) {
        // The action leaves the map before it runs, because it may call At() and change the map
        // itself. One it adds for a time already reached still runs in this loop.
        auto action = std::move(actions_.begin()->second);
        actions_.erase(actions_.begin());
        action();
    }
    transport_->SignalDue(now_);
    return 0;
}

void FakeClock::At(int64_t at, std::function<void()> action) {
    actions_.emplace(at, std::move(action));
}

FakeTransport::FakeTransport(FakeClock& clock, Behaviour behaviour)
    : clock_(clock)
    , behaviour_(std::move(behaviour))
    , fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    clock_.Attach(this);
}

FakeTransport::~FakeTransport() {
    ::close(fd_);
}

void FakeTransport::Send(std::span<SendRequest> requests) {
    int64_t now = clock_.SteadyNanos();
    for (SendRequest& request : requests) {
        if (inFlightCount_ >= capacity) {
            request.result = SendRequest::Result::Busy;
            continue;
        }
        Response response;
        response.token = request.token;
        response.sentNanos = clock_.WallNanos();
        // A failed send takes no ticket and does not count as in flight, yet its SendFailed
        // response still arrives through Receive, due at once.
        if (failWith != 0) {
            request.result = SendRequest::Result::Failed;
            response.kind = ResponseKind::SendFailed;
            response.error = failWith;
            response.status = 11050;
            response.receivedNanos = response.sentNanos;
            due_.emplace(now, response);
            continue;
        }
        request.result = SendRequest::Result::Sent;
        // Tickets index inFlight_ and are never reused, which is how Release can tell a second
        // release from a first.
        request.ticket = static_cast<uint32_t>(inFlight_.size());
        inFlight_.push_back(true);
        ++inFlightCount_;
        sent.push_back({request, now});
        for (const Echo& echo : behaviour_(request)) {
            Response answer = response;
            answer.kind = echo.kind;
            answer.status = echo.status;
            answer.from = echo.from.family == probe::Family::Any ? request.destination : echo.from;
            answer.bytes = request.size;
            answer.ttl = 64;
            answer.icmpType = echo.icmpType;
            answer.icmpCode = echo.icmpCode;
            answer.mtu = echo.mtu;
            // Due times use the steady clock but the stamps use the wall clock, so received minus
            // sent is exactly the scripted delay.
            answer.receivedNanos = response.sentNanos + echo.delayNanos;
            due_.emplace(now + echo.delayNanos, answer);
        }
    }
}

void FakeTransport::Receive(std::vector<Response>& out) {
    uint64_t count;
    // Reading resets the eventfd so that it goes quiet. It is non-blocking: with no signal pending
    // the read fails at once, which is harmless.
    [[maybe_unused]] ssize_t read = ::read(fd_, &count, sizeof count);
    int64_t now = clock_.SteadyNanos();
    while (!due_.empty() && due_.begin()->first <= now) {
        out.push_back(due_.begin()->second);
        due_.erase(due_.begin());
    }
}

void FakeTransport::Release(uint32_t ticket) {
    // Counting the ticket down again would wrap inFlightCount_ below zero and make every later
    // send look busy under a finite capacity.
    if (ticket >= inFlight_.size() || !inFlight_[ticket]) {
        ++doubleReleases;
        return;
    }
    inFlight_[ticket] = false;
    --inFlightCount_;
}

int64_t FakeTransport::NextDue() const {
    return due_.empty() ? std::numeric_limits<int64_t>::max() : due_.begin()->first;
}

void FakeTransport::SignalDue(int64_t now) {
    if (!watched || due_.empty() || due_.begin()->first > now)
        return;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(fd_, &one, sizeof one);
}

FakeRun::FakeRun(probe::Options options, Behaviour behaviour) {
    // The raw pointer is taken before ownership moves into the prober, so tests can still reach
    // the transport.
    auto owned = std::make_unique<FakeTransport>(clock, std::move(behaviour));
    transport = owned.get();
    prober = std::make_unique<probe::Prober>(std::move(options), std::move(owned), clock);
    clock.onIdle = [this] { prober->Stop(); };
}

void FakeRun::Run(int64_t until) {
    // The limit is a scheduled action, so it ends even a loop that always has something due.
    clock.At(until, [this] { prober->Stop(); });
    prober->Run();
    prober->Drain(outcomes);
}

std::vector<probe::Outcome> FakeRun::Of(probe::TargetId id) const {
    std::vector<probe::Outcome> of;
    for (const probe::Outcome& outcome : outcomes)
        if (outcome.target == id)
            of.push_back(outcome);
    return of;
}

std::vector<FakeTransport::Sent> FakeRun::SentTo(const char* destination) const {
    std::vector<FakeTransport::Sent> to;
    Address address = Literal(destination);
    for (const FakeTransport::Sent& sent : transport->sent)
        if (sent.request.destination == address)
            to.push_back(sent);
    return to;
}

} // namespace fakenet
