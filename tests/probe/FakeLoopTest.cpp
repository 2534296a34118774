// The probing loop over a fake network and a fake clock: no socket, no
// root, and time that moves only when the loop waits.

#include "engine/IcmpRecords.h"
#include "tests/probe/FakeNetwork.h"

#include <algorithm>
#include <cerrno>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

using namespace fakenet;
using probe::OutcomeKind;
using probe::ResponseKind;

std::vector<OutcomeKind> Kinds(const std::vector<probe::Outcome>& outcomes) {
    std::vector<OutcomeKind> kinds;
    for (const probe::Outcome& outcome : outcomes)
        kinds.push_back(outcome.kind);
    return kinds;
}

TEST(FakeLoop, EachTargetSendsOneIntervalApartFromItsShareOfTheFirst) {
    probe::Options options = FastOptions();
    options.count = 3;
    FakeRun run(options, AnswerAfter(25 * kMilli));
    run.prober->SetTargets({"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"});
    run.Run();

    std::vector<int64_t> firsts;
    for (const char* host : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}) {
        SCOPED_TRACE(host);
        auto sent = run.SentTo(host);
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_EQ(sent[1].at - sent[0].at, kSecond);
        EXPECT_EQ(sent[2].at - sent[1].at, kSecond);
        EXPECT_EQ(sent[0].request.ttl, 64);
        EXPECT_EQ(sent[0].request.size, 56);
        firsts.push_back(sent[0].at);
    }
    // The first requests spread evenly over one interval.
    for (size_t i = 1; i < firsts.size(); ++i)
        EXPECT_EQ(firsts[i] - firsts[i - 1], kSecond / 4);
    for (const probe::TargetSnapshot& target : run.prober->Snapshot()) {
        EXPECT_EQ(target.stats.sent, 3u);
        EXPECT_EQ(target.stats.received, 3u);
        EXPECT_EQ(target.stats.rttMinMicros, 25'000);
        EXPECT_EQ(target.stats.rttMaxMicros, 25'000);
        EXPECT_EQ(target.stats.state, probe::State::Answering);
    }
    EXPECT_EQ(run.outcomes.size(), 12u);
    EXPECT_EQ(run.transport->doubleReleases, 0u);
}

TEST(FakeLoop, TheRateCapPacesASweep) {
    probe::Options options = FastOptions();
    options.rate = 100;
    FakeRun run(options);
    std::vector<std::string> hosts;
    for (int i = 1; i <= 50; ++i)
        hosts.push_back("10.0.1." + std::to_string(i));
    run.prober->SetTargets(hosts);
    run.Run();
    ASSERT_EQ(run.transport->sent.size(), 50u);
    int64_t span = run.transport->sent.back().at - run.transport->sent.front().at;
    // 50 at 100 a second: about half a second, a burst of 10 ms aside.
    EXPECT_GE(span, 480 * kMilli);
    EXPECT_LE(span, 500 * kMilli);
}

// What one request comes to, for each way the network may answer it.
TEST(FakeLoop, RepliesTimeOutsLateDuplicateAndErrorsAreTold) {
    const probe::Address router = Literal("10.9.9.9");
    struct Case {
        const char* name;
        std::vector<Echo> echoes;
        std::vector<OutcomeKind> kinds;
        uint64_t received, lost, late, duplicates, errors;
    };
    const Case cases[] = {
        {"reply", {Reply(5 * kMilli)}, {OutcomeKind::Reply}, 1, 0, 0, 0, 0},
        {"nothing", {}, {OutcomeKind::Timeout}, 0, 1, 0, 0, 0},
        {"late", {Reply(1500 * kMilli)}, {OutcomeKind::Timeout, OutcomeKind::Late}, 0, 1, 1, 0, 0},
        {"duplicate",
         {Reply(5 * kMilli), Reply(6 * kMilli)},
         {OutcomeKind::Reply, OutcomeKind::Duplicate},
         1,
         0,
         0,
         1,
         0},
        {"error",
         {IcmpError(3 * kMilli, IP_DEST_HOST_UNREACHABLE, router)},
         {OutcomeKind::Error},
         0,
         0,
         0,
         0,
         1},
        {"reply after an error",
         {IcmpError(3 * kMilli, IP_DEST_HOST_UNREACHABLE, router), Reply(5 * kMilli)},
         {OutcomeKind::Error},
         0,
         0,
         0,
         0,
         1},
        {"error after a time-out",
         {IcmpError(1200 * kMilli, IP_DEST_HOST_UNREACHABLE, router)},
         {OutcomeKind::Timeout},
         0,
         1,
         0,
         0,
         0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // One request, and time for whatever follows it.
        probe::Options options = FastOptions();
        options.count = 0;
        options.interval = 10s;
        FakeRun run(options, [&](const probe::SendRequest&) { return test.echoes; });
        probe::TargetId id = run.prober->SetTargets({"10.0.0.1"}).front();
        run.Run(4 * kSecond);
        std::vector<probe::Outcome> outcomes = run.Of(id);
        EXPECT_EQ(Kinds(outcomes), test.kinds);
        probe::Statistics stats = run.prober->Snapshot().front().stats;
        EXPECT_EQ(stats.sent, 1u);
        EXPECT_EQ(stats.received, test.received);
        EXPECT_EQ(stats.lost, test.lost);
        EXPECT_EQ(stats.late, test.late);
        EXPECT_EQ(stats.duplicates, test.duplicates);
        EXPECT_EQ(stats.errors[probe::ErrorSlot(IP_DEST_HOST_UNREACHABLE)], test.errors);
        for (const probe::Outcome& outcome : outcomes) {
            if (outcome.kind == OutcomeKind::Timeout) {
                EXPECT_EQ(outcome.status, uint32_t{IP_REQ_TIMED_OUT});
                EXPECT_EQ(outcome.time.time_since_epoch(),
                          std::chrono::nanoseconds(FakeClock::kWallStart + 2 * kSecond));
            }
            if (outcome.kind == OutcomeKind::Error) {
                EXPECT_EQ(outcome.from, router);
                EXPECT_EQ(outcome.address, Literal("10.0.0.1"));
            }
            if (outcome.kind == OutcomeKind::Late) {
                EXPECT_EQ(outcome.rttMicros, 1'500'000);
            }
        }
        EXPECT_EQ(run.transport->doubleReleases, 0u);
    }
}

// Among targets that wake the loop every millisecond, it reads the
// transport each time instead of being woken by it: a reply that came just
// before its request's time-out, unread when that falls due, is a reply.
TEST(FakeLoop, AReplyWaitingUnreadWhenItsTimeOutFallsDueIsAReply) {
    constexpr int64_t kJustInTime = 1000 * kMilli - 100'000;
    probe::Options options = FastOptions();
    options.count = 2;
    FakeRun run(options, [](const probe::SendRequest& request) {
        bool slow = request.destination == Literal("10.0.0.1");
        return std::vector<Echo>{Reply(slow ? kJustInTime : 5 * kMilli)};
    });
    std::vector<std::string> hosts;
    for (int i = 1; i <= 2000; ++i)
        hosts.push_back("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
    probe::TargetId slow = run.prober->SetTargets(hosts).front();
    run.Run(10 * kSecond);
    EXPECT_TRUE(run.transport->everUnwatched) << "the loop never read for itself";
    EXPECT_EQ(Kinds(run.Of(slow)), (std::vector{OutcomeKind::Reply, OutcomeKind::Reply}));
    probe::Statistics stats = run.prober->Snapshot().front().stats;
    EXPECT_EQ(stats.received, 2u);
    EXPECT_EQ(stats.lost, 0u);
}

// An error outcome keeps the ICMP message it came from and the MTU it
// names, but no TTL: that would be the error packet's, not the host's.
TEST(FakeLoop, AnErrorKeepsItsIcmpMessageAndMtuButNoTtl) {
    probe::Address router = Literal("10.0.0.254");
    Echo tooBig = IcmpError(kMilli, IP_PACKET_TOO_BIG, router);
    tooBig.icmpType = 3;
    tooBig.icmpCode = 4;
    tooBig.mtu = 600;
    FakeRun run(FastOptions(), [&](const probe::SendRequest&) { return std::vector{tooBig}; });
    probe::TargetId id = run.prober->SetTargets({"10.0.0.1"}).front();
    run.Run();
    std::vector<probe::Outcome> outcomes = run.Of(id);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].kind, OutcomeKind::Error);
    EXPECT_EQ(outcomes[0].status, uint32_t{IP_PACKET_TOO_BIG});
    EXPECT_EQ(outcomes[0].icmpType, 3);
    EXPECT_EQ(outcomes[0].icmpCode, 4);
    EXPECT_EQ(outcomes[0].mtu, 600u);
    EXPECT_EQ(outcomes[0].ttl, 0);
    EXPECT_EQ(outcomes[0].from, router);
}

TEST(FakeLoop, ARequestThatNeverLeftIsAnErrorButNotSent) {
    probe::Options options = FastOptions();
    options.count = 2;
    FakeRun run(options);
    run.transport->failWith = ENETUNREACH;
    std::vector<probe::TargetId> ids = run.prober->SetTargets({"10.0.0.1", "255.255.255.255"});
    run.Run();
    std::vector<probe::TargetSnapshot> targets = run.prober->Snapshot();
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].stats.sent, 0u);
    EXPECT_EQ(targets[0].stats.errors[probe::ErrorSlot(11050)], 2u);
    EXPECT_EQ(targets[1].stats.sent, 0u);
    EXPECT_EQ(targets[1].stats.errors[probe::ErrorSlot(IP_BAD_DESTINATION)], 2u);
    EXPECT_EQ(Kinds(run.Of(ids[1])), (std::vector{OutcomeKind::Error, OutcomeKind::Error}));
    EXPECT_DOUBLE_EQ(targets[1].stats.LossPercent(), 100.0);
    EXPECT_TRUE(targets[1].stats.HasLossFigure());
    // The broadcast never reached the transport.
    EXPECT_TRUE(run.transport->sent.empty());
}

TEST(FakeLoop, ABusyTransportHoldsSendsBackUntilNumbersAreFree) {
    probe::Options options = FastOptions();
    FakeRun run(options, AnswerAfter(50 * kMilli));
    run.transport->capacity = 2;
    std::vector<std::string> hosts;
    for (int i = 1; i <= 7; ++i)
        hosts.push_back("10.0.2." + std::to_string(i));
    run.prober->SetTargets(hosts);
    run.Run();
    EXPECT_EQ(run.transport->sent.size(), 7u);
    for (const probe::TargetSnapshot& target : run.prober->Snapshot()) {
        EXPECT_EQ(target.stats.sent, 1u) << target.host;
        EXPECT_EQ(target.stats.received, 1u) << target.host;
    }
    // Two at a time, each pair 50 ms after the last.
    EXPECT_EQ(run.transport->sent.back().at - run.transport->sent.front().at, 150 * kMilli);
}

TEST(FakeLoop, ListChangesKeepTheFiguresOfHostsThatStay) {
    probe::Options options = FastOptions();
    options.count = 0;
    FakeRun run(options, AnswerAfter(2 * kSecond / 10));
    std::vector<probe::TargetId> before = run.prober->SetTargets({"10.0.0.1", "10.0.0.2"});
    std::vector<probe::TargetId> after;
    // Mid-way, while requests to both are in flight.
    run.clock.At(3 * kSecond + kSecond / 10 * 11 / 10, [&] {
        after = run.prober->SetTargets({"10.0.0.2", "10.0.0.3"});
    });
    run.clock.At(6 * kSecond, [&] { run.prober->Stop(); });
    run.Run();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0], before[1]) << "a host that stays keeps its id";
    EXPECT_NE(after[1], before[0]);
    std::vector<probe::TargetSnapshot> targets = run.prober->Snapshot();
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].host, "10.0.0.2");
    EXPECT_EQ(targets[0].stats.sent, 5u) << "its count went on across the change";
    EXPECT_EQ(targets[1].host, "10.0.0.3");
    EXPECT_LE(targets[1].stats.sent, 3u);
    EXPECT_GE(targets[1].stats.sent, 2u);
    // The dropped host's reply in flight came to nothing.
    std::vector<probe::Outcome> dropped = run.Of(before[0]);
    EXPECT_EQ(dropped.size(), 2u);
    for (const probe::Outcome& outcome : dropped)
        EXPECT_EQ(outcome.kind, OutcomeKind::Reply);
    EXPECT_EQ(run.transport->doubleReleases, 0u);
}

TEST(FakeLoop, StopEndsARunThatWouldGoOnForEver) {
    probe::Options options = FastOptions();
    options.count = 0;
    {
        // With an empty list too it waits for Stop().
        FakeRun run(options);
        bool stopped = false;
        run.clock.At(5 * kSecond, [&] {
            stopped = true;
            run.prober->Stop();
        });
        run.Run();
        EXPECT_TRUE(stopped);
    }
    {
        FakeRun run(options);
        run.prober->SetTargets({"10.0.0.1"});
        run.clock.At(10 * kSecond + kSecond / 2, [&] { run.prober->Stop(); });
        run.Run();
        EXPECT_EQ(run.transport->sent.size(), 10u);
        EXPECT_LE(run.transport->sent.back().at, 10 * kSecond);
    }
    {
        FakeRun run(options);
        run.prober->SetTargets({"10.0.0.1"});
        run.prober->Stop();
        run.Run();
        EXPECT_TRUE(run.transport->sent.empty()) << "stopped before it ran";
    }
}

TEST(FakeLoop, TargetsOfTheirOwnCarryTheirOptionsAndCount) {
    probe::Options options = FastOptions();
    options.count = 0;
    FakeRun run(options, [](const probe::SendRequest& request) {
        // Only requests of TTL 64 get through.
        if (request.ttl != 64)
            return std::vector<Echo>{
                IcmpError(kMilli, IP_TTL_EXPIRED_TRANSIT, Literal("10.9.9.9"))};
        return std::vector<Echo>{Reply(400 * kMilli)};
    });
    probe::TargetId plain = run.prober->SetTargets({"10.0.0.1"}).front();
    probe::TargetSpec own;
    own.host = "10.0.0.2";
    own.count = 3;
    own.interval = 500ms;
    own.timeout = 300ms;
    own.size = 1000;
    own.dontFragment = true;
    probe::TargetSpec low;
    low.host = "10.0.0.2";
    low.ttl = 1;
    low.count = 2;
    std::vector<probe::TargetId> added = run.prober->AddTargets({own, low});
    ASSERT_EQ(added.size(), 2u);
    EXPECT_GT(added[0], plain);
    run.clock.At(5 * kSecond + kSecond / 2, [&] { run.prober->Stop(); });
    run.Run();

    auto sent = run.SentTo("10.0.0.2");
    std::vector<FakeTransport::Sent> ownSent, lowSent;
    for (const auto& request : sent)
        (request.request.ttl == 1 ? lowSent : ownSent).push_back(request);
    ASSERT_EQ(ownSent.size(), 3u) << "it stops after its own count";
    EXPECT_EQ(ownSent[1].at - ownSent[0].at, 500 * kMilli);
    EXPECT_EQ(ownSent[0].request.size, 1000);
    EXPECT_TRUE(ownSent[0].request.dontFragment);
    ASSERT_EQ(lowSent.size(), 2u);
    EXPECT_EQ(lowSent[1].at - lowSent[0].at, kSecond);
    EXPECT_EQ(run.SentTo("10.0.0.1").size(), 5u) << "the others go on, untouched";

    std::optional<probe::TargetSnapshot> ownFigures = run.prober->SnapshotOf(added[0]);
    ASSERT_TRUE(ownFigures);
    EXPECT_EQ(ownFigures->stats.sent, 3u);
    EXPECT_EQ(ownFigures->stats.lost, 3u) << "its own 300 ms time-out";
    EXPECT_EQ(ownFigures->stats.late, 3u);
    std::optional<probe::TargetSnapshot> lowFigures = run.prober->SnapshotOf(added[1]);
    ASSERT_TRUE(lowFigures);
    EXPECT_EQ(lowFigures->stats.errors[probe::ErrorSlot(IP_TTL_EXPIRED_TRANSIT)], 2u);
    EXPECT_EQ(run.prober->SnapshotOf(plain)->stats.received, 5u);

    // A new list leaves the targets of their own be, though one has a
    // host of the list.
    std::vector<probe::TargetId> listed = run.prober->SetTargets({"10.0.0.2"});
    EXPECT_NE(listed.front(), added[0]);
    EXPECT_FALSE(run.prober->SnapshotOf(plain));
    ASSERT_EQ(run.prober->Snapshot().size(), 3u);
    EXPECT_EQ(run.prober->Snapshot()[1].id, added[0]);
    EXPECT_EQ(run.prober->SnapshotOf(added[0])->stats.sent, 3u);
    run.prober->SetTargets({"10.0.0.1"});

    // Finished targets stay until removed; removing leaves the rest.
    run.prober->RemoveTargets({added[0], 999});
    EXPECT_FALSE(run.prober->SnapshotOf(added[0]));
    EXPECT_TRUE(run.prober->SnapshotOf(added[1]));
    EXPECT_EQ(run.prober->Snapshot().size(), 2u);

    probe::TargetSpec bad;
    bad.host = "10.0.0.3";
    bad.ttl = 0;
    EXPECT_THROW(run.prober->AddTargets({bad}), std::invalid_argument);
    EXPECT_EQ(run.prober->Snapshot().size(), 2u);

    // A new list replaces the list alone, also where its text is theirs.
    std::vector<probe::TargetId> list = run.prober->SetTargets({"10.0.0.2"});
    EXPECT_NE(list.front(), added[1]);
    EXPECT_FALSE(run.prober->SnapshotOf(plain));
    EXPECT_EQ(run.prober->SnapshotOf(added[1])->stats.sent, 2u);
    EXPECT_EQ(run.prober->Snapshot().size(), 2u);
}

TEST(FakeLoop, AllTargetsShareTheOneRateCap) {
    probe::Options options = FastOptions();
    options.rate = 20;
    options.count = 0;
    FakeRun run(options);
    run.prober->SetTargets({"10.0.0.1", "10.0.0.2"});
    std::vector<probe::TargetSpec> fast(4);
    for (size_t i = 0; i < fast.size(); ++i) {
        fast[i].host = "10.0.3." + std::to_string(i + 1);
        fast[i].interval = 50ms;
    }
    run.prober->AddTargets(fast);
    run.clock.At(11 * kSecond, [&] { run.prober->Stop(); });
    run.Run();
    // Ten seconds at 20 a second, whatever each target asks for.
    size_t inTen =
        std::count_if(run.transport->sent.begin(), run.transport->sent.end(), [](const auto& sent) {
            return sent.at >= kSecond && sent.at < 11 * kSecond;
        });
    EXPECT_GE(inTen, 199u);
    EXPECT_LE(inTen, 201u);
    EXPECT_GE(run.SentTo("10.0.0.1").size(), 9u) << "the slow ones still get their turn";
}

} // namespace
