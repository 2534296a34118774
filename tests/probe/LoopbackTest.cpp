// The core against real ICMP on loopback, with each kind of socket and
// both families, inside the test's own network namespace.

#include "engine/IcmpPacket.h"
#include "probe/Prober.h"
#include "tests/lab/Packet.h"
#include "tests/probe/PrivateNetwork.h"
#include "tests/support/CaseNames.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace {

using support::PrintTo;

using namespace std::chrono_literals;
using probe::Family;
using probe::OutcomeKind;
using probe::SocketPolicy;

// One case of the parameterised tests: which socket may be used, the address family, and the
// loopback address to probe in it.
struct Kind {
    SocketPolicy policy;
    Family family;
    const char* loopback;
    const char* name;
};

// Takes the options by value, so the case's socket policy and family replace whatever the caller
// had set without changing the caller's copy.
std::unique_ptr<probe::Prober> MakeProber(const Kind& kind, probe::Options options) {
    options.sockets = kind.policy;
    options.family = kind.family;
    return std::make_unique<probe::Prober>(options);
}

std::vector<probe::Outcome> DrainAll(probe::Prober& prober) {
    std::vector<probe::Outcome> outcomes;
    prober.Drain(outcomes);
    return outcomes;
}

// Tests that need the private network: skipped where it cannot be made.
class PrivateNetworkTest : public testing::Test {
protected:
    // Skipping in SetUp keeps the test body from running at all, so no body has to check for the
    // network again.
    void SetUp() override {
        if (!probe_test::PrivateNetwork())
            GTEST_SKIP() << "needs root for a network namespace of its own";
    }
};

using LoopbackSweep = PrivateNetworkTest;
using Running = PrivateNetworkTest;
using Refused = PrivateNetworkTest;
using Outcomes = PrivateNetworkTest;
using Sequences = PrivateNetworkTest;

// Joins the private network's set-up with a test parameter, so one test body runs once for each
// socket kind and family.
class Loopback : public PrivateNetworkTest, public testing::WithParamInterface<Kind> {
protected:
    // Probes target with options on the case's kind of socket until the
    // prober is done; gives all it drained.
    std::vector<probe::Outcome> ProbeUntilDone(const probe::Options& options,
                                               const std::string& target) {
        // The prober stays in the fixture so that a test can read its snapshot after the run. The
        // options need a count other than 0, because a run with count 0 goes on until Stop().
        prober = MakeProber(GetParam(), options);
        prober->SetTargets({target});
        prober->Run();
        return DrainAll(*prober);
    }

    std::unique_ptr<probe::Prober> prober;
};

TEST_P(Loopback, EveryRequestIsAnsweredWithKernelTimedRtts) {
    probe::Options options;
    options.count = 3;
    options.interval = 20ms;
    prober = MakeProber(GetParam(), options);
    EXPECT_EQ(prober->SocketKind(GetParam().family),
              GetParam().policy == SocketPolicy::RawOnly ? "raw" : "datagram");
    std::vector<probe::TargetId> ids = prober->SetTargets({GetParam().loopback});
    prober->Run();

    std::vector<probe::Outcome> outcomes = DrainAll(*prober);
    ASSERT_EQ(outcomes.size(), 3u);
    // One target's outcomes come in the order of its rounds, so the index is also the sequence
    // number expected.
    for (uint32_t i = 0; i < outcomes.size(); ++i) {
        const probe::Outcome& outcome = outcomes[i];
        EXPECT_EQ(outcome.kind, OutcomeKind::Reply);
        EXPECT_EQ(outcome.target, ids[0]);
        EXPECT_EQ(outcome.sequence, i);
        EXPECT_EQ(outcome.address.ToString(), GetParam().loopback);
        EXPECT_EQ(outcome.from, outcome.address);
        EXPECT_EQ(outcome.bytes, 56);
        EXPECT_EQ(outcome.ttl, 64);
        EXPECT_GE(outcome.rttMicros, 0);
        EXPECT_LT(outcome.rttMicros, 20'000);
    }
    std::vector<probe::TargetSnapshot> snapshot = prober->Snapshot();
    ASSERT_EQ(snapshot.size(), 1u);
    const probe::Statistics& stats = snapshot[0].stats;
    EXPECT_EQ(stats.sent, 3u);
    EXPECT_EQ(stats.received, 3u);
    EXPECT_EQ(stats.lost, 0u);
    EXPECT_EQ(stats.state, probe::State::Answering);
    EXPECT_LE(stats.rttMinMicros, stats.rttMaxMicros);
    // The statistics and the outcome queue must agree: the last RTT in the figures is that of the
    // last outcome drained.
    EXPECT_EQ(stats.rttLastMicros, outcomes.back().rttMicros);
}

INSTANTIATE_TEST_SUITE_P(
    Sockets, Loopback,
    testing::Values(Kind{SocketPolicy::DatagramOnly, Family::IPv4, "127.0.0.1", "DatagramIPv4"},
                    Kind{SocketPolicy::RawOnly, Family::IPv4, "127.0.0.1", "RawIPv4"},
                    Kind{SocketPolicy::DatagramOnly, Family::IPv6, "::1", "DatagramIPv6"},
                    Kind{SocketPolicy::RawOnly, Family::IPv6, "::1", "RawIPv6"}),
    support::CaseName());

// Distinct addresses of 127.0.0.0/8, all of which loopback answers.
std::vector<std::string> LoopbackAddresses(size_t count) {
    std::vector<std::string> hosts;
    for (size_t i = 0; i < count; ++i)
        hosts.push_back("127." + std::to_string(1 + i / 62'500) + "." +
                        std::to_string(i % 62'500 / 250) + "." + std::to_string(1 + i % 250));
    return hosts;
}

TEST_F(LoopbackSweep, AThousandTargetsAllAnswerWithNothingLost) {
    for (SocketPolicy policy : {SocketPolicy::DatagramOnly, SocketPolicy::RawOnly}) {
        probe::Options options;
        options.rate = 0;
        options.sockets = policy;
        probe::Prober prober(options);
        std::vector<std::string> hosts = LoopbackAddresses(1000);
        prober.SetTargets(hosts);
        prober.Run();
        std::vector<probe::Outcome> outcomes = DrainAll(prober);
        // Counting by target tells a thousand targets with one reply each from fewer targets that
        // replied more than once.
        std::map<probe::TargetId, int> replies;
        for (const probe::Outcome& outcome : outcomes)
            if (outcome.kind == OutcomeKind::Reply)
                ++replies[outcome.target];
        EXPECT_EQ(outcomes.size(), 1000u) << prober.SocketKind(Family::IPv4);
        EXPECT_EQ(replies.size(), 1000u) << prober.SocketKind(Family::IPv4);
        for (const probe::TargetSnapshot& target : prober.Snapshot())
            EXPECT_EQ(target.stats.received, 1u) << target.host;
    }
}

// Runs the prober on a thread of its own until stopped or done.
class BackgroundRun {
public:
    // The thread uses the prober by reference, so the prober must be declared before this guard
    // and outlive it.
    explicit BackgroundRun(probe::Prober& prober)
        : prober_(prober)
        , thread_([&prober] { prober.Run(); }) {}
    // Stop comes before join, since a run with count 0 would otherwise never end. A failed ASSERT
    // leaves the scope through here as well, so the thread is not left running.
    ~BackgroundRun() {
        prober_.Stop();
        thread_.join();
    }
    void Join() { thread_.join(); }

private:
    probe::Prober& prober_;
    std::thread thread_;
};

// Waits until pred holds for the drained outcomes (kept in all), or 5 s.
template <typename Pred>
bool DrainUntil(probe::Prober& prober, std::vector<probe::Outcome>& all, Pred pred) {
    // The condition is tested before any wait, so one that already holds returns at once. The poll
    // lasts at most 50 ms, which also lets a condition that looks at the snapshot rather than at
    // the outcomes be tested again while nothing arrives.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!pred(all)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        pollfd ready{prober.NotifyFd(), POLLIN, 0};
        ::poll(&ready, 1, 50);
        prober.Drain(all);
    }
    return true;
}

// Each writes the private network's hosts file, and puts it back.
class Names : public PrivateNetworkTest {
protected:
    // TearDown also runs after a skipped test, so the check keeps the hosts file from being
    // written where there is no private network.
    void TearDown() override {
        if (probe_test::PrivateNetwork())
            probe_test::WriteHosts("127.0.0.1 localhost\n");
    }
};

TEST_F(Names, ANameIsResolvedAgainEveryRound) {
    probe_test::WriteHosts("127.0.0.2 mover\n");
    probe::Options options;
    // Count 0 probes until Stop(), which the guard below calls when its scope ends.
    options.count = 0;
    options.interval = 60ms;
    probe::Prober prober(options);
    prober.SetTargets({"mover"});
    std::vector<probe::Outcome> all;
    {
        BackgroundRun running(prober);
        ASSERT_TRUE(DrainUntil(prober, all, [](auto& got) { return got.size() >= 2; }));
        probe_test::WriteHosts("127.0.0.3 mover\n");
        // The outcomes pile up in the same vector, so this waits for four more rounds after the
        // change. A round that had already looked up the old address may still be among them,
        // which is why only the last is held to the new one.
        ASSERT_TRUE(DrainUntil(prober, all, [](auto& got) { return got.size() >= 6; }));
    }
    for (const probe::Outcome& outcome : all)
        EXPECT_EQ(outcome.kind, OutcomeKind::Reply);
    EXPECT_EQ(all.front().address.ToString(), "127.0.0.2");
    EXPECT_EQ(all.back().address.ToString(), "127.0.0.3");
    EXPECT_EQ(all.back().from, all.back().address);
    EXPECT_EQ(prober.Snapshot()[0].address.ToString(), "127.0.0.3");

    // A name that stops resolving keeps its last address in the figures.
    probe_test::WriteHosts("");
    all.clear();
    {
        // The same prober is run a second time after having been stopped; its figures carry over,
        // so the address last seen is there to be kept.
        BackgroundRun running(prober);
        ASSERT_TRUE(DrainUntil(prober, all, [](auto& got) {
            return !got.empty() && got.back().kind == OutcomeKind::Unresolved;
        }));
    }
    probe::TargetSnapshot target = prober.Snapshot()[0];
    EXPECT_FALSE(target.resolvable);
    EXPECT_EQ(target.address.ToString(), "127.0.0.3");
}

TEST_F(Names, AnUnknownNameIsAnOutcomeAndTheOthersGoOn) {
    probe_test::WriteHosts("127.0.0.4 known\n");
    probe::Options options;
    options.count = 2;
    options.interval = 20ms;
    probe::Prober prober(options);
    std::vector<probe::TargetId> ids = prober.SetTargets({"no-such-host", "known"});
    prober.Run();
    std::vector<probe::Outcome> outcomes = DrainAll(prober);
    std::map<probe::TargetId, std::vector<OutcomeKind>> kinds;
    for (const probe::Outcome& outcome : outcomes) {
        kinds[outcome.target].push_back(outcome.kind);
        if (outcome.kind == OutcomeKind::Unresolved) {
            EXPECT_EQ(outcome.status, 11018u); // IP_BAD_DESTINATION
        }
    }
    // A failed lookup uses up a round like a reply does: with count 2 each target ends with two
    // outcomes.
    EXPECT_EQ(kinds[ids[0]], (std::vector{OutcomeKind::Unresolved, OutcomeKind::Unresolved}));
    EXPECT_EQ(kinds[ids[1]], (std::vector{OutcomeKind::Reply, OutcomeKind::Reply}));
    std::vector<probe::TargetSnapshot> snapshot = prober.Snapshot();
    EXPECT_FALSE(snapshot[0].resolvable);
    EXPECT_EQ(snapshot[0].stats.state, probe::State::Unresolvable);
    // The lookup fails before any request exists, so these rounds do not count as sent.
    EXPECT_EQ(snapshot[0].stats.sent, 0u);
    EXPECT_TRUE(snapshot[1].resolvable);
}

TEST_F(Names, TheFamilyAskedForPicksTheAddress) {
    probe_test::WriteHosts("127.0.0.5 both\n::1 both\n127.0.0.6 onlyfour\n");
    // An empty expected address means that the target must come out as unresolved. A literal
    // address of the other family is treated like a name with no address in the family asked for.
    for (auto [family, host, expected] :
         {std::tuple{Family::IPv6, "both", "::1"}, std::tuple{Family::IPv6, "127.0.0.1", ""},
          std::tuple{Family::IPv6, "onlyfour", ""}, std::tuple{Family::IPv4, "::1", ""},
          std::tuple{Family::Any, "onlyfour", "127.0.0.6"}}) {
        probe::Options options;
        options.family = family;
        probe::Prober prober(options);
        prober.SetTargets({host});
        prober.Run();
        std::vector<probe::Outcome> outcomes = DrainAll(prober);
        ASSERT_EQ(outcomes.size(), 1u) << host;
        // Reads the first character of expected: an empty string gives NUL, which is false, and so
        // Unresolved.
        EXPECT_EQ(outcomes[0].kind, *expected ? OutcomeKind::Reply : OutcomeKind::Unresolved)
            << host << " " << probe::FamilyName(family);
        EXPECT_EQ(outcomes[0].address.ToString(), expected) << host;
    }
}

TEST_F(Running, NewTargetListKeepsTheFiguresOfHostsThatStay) {
    probe::Options options;
    options.count = 0;
    options.interval = 10ms;
    probe::Prober prober(options);
    std::vector<probe::TargetId> before =
        prober.SetTargets({"127.0.0.1", "127.0.0.2", "127.0.0.1"});
    std::vector<probe::Outcome> all;
    BackgroundRun running(prober);
    // Holds once every current target has received at least count replies. It ignores the outcomes
    // handed to it and reads the snapshot instead, so it follows whatever target list is in force
    // at that moment.
    auto sentByAll = [&](uint64_t count) {
        return [&prober, count](auto&) {
            for (const probe::TargetSnapshot& target : prober.Snapshot())
                if (target.stats.received < count)
                    return false;
            return true;
        };
    };
    ASSERT_TRUE(DrainUntil(prober, all, sentByAll(3)));

    std::vector<probe::TargetId> after = prober.SetTargets({"127.0.0.1", "::1", "127.0.0.1"});
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[2], before[2]);
    EXPECT_GT(after[1], before[2]); // a new id, never one used before
    std::vector<probe::TargetSnapshot> snapshot = prober.Snapshot();
    ASSERT_EQ(snapshot.size(), 3u);
    EXPECT_GE(snapshot[0].stats.received, 3u);
    EXPECT_EQ(snapshot[1].host, "::1");
    // The loop keeps running on its own thread, so the new target may already have sent its first
    // request by the time of the snapshot.
    EXPECT_LE(snapshot[1].stats.sent, 1u);
    ASSERT_TRUE(DrainUntil(prober, all, sentByAll(3)));
    // Outcomes gathered so far may rightly name the dropped target, so only those drained from
    // here on are checked.
    all.clear();
    prober.Drain(all);
    ASSERT_TRUE(DrainUntil(prober, all, [](auto& got) { return got.size() >= 6; }));
    for (const probe::Outcome& outcome : all)
        EXPECT_NE(outcome.target, before[1]) << "a dropped target still probed";
}

// Pieces reuse what the vector held: every field must be the target's own.
TEST_F(Running, ASnapshotInPiecesIsTheWholeOneAndKeepsNothingOfWhatOutHeld) {
    probe::Options options;
    options.rate = 0;
    probe::Prober prober(options);
    prober.SetTargets({"127.0.0.1", "127.0.0.2", "0.0.0.0", "::1", "127.0.0.3"});
    prober.Run();
    std::vector<probe::TargetSnapshot> whole = prober.Snapshot();

    probe::TargetSnapshot stale;
    stale.id = 99;
    stale.host = "a host name far too long to fit any small string buffer";
    stale.resolvable = false;
    stale.stats.sent = 7;
    stale.histogram.assign(40, 3);
    stale.rttSumMicros = 12345;
    // Three entries where a piece asks for two: the call has to shrink the vector as well as
    // overwrite what it held.
    std::vector<probe::TargetSnapshot> piece(3, stale), pieces;
    // Five targets in steps of two give pieces of 2, 2, 1, 0 and 0, so the last two calls start
    // past the end and must leave the vector empty.
    for (size_t first = 0; first < 10; first += 2) {
        prober.Snapshot(first, 2, piece);
        pieces.insert(pieces.end(), piece.begin(), piece.end());
    }
    ASSERT_EQ(pieces.size(), whole.size());
    for (size_t i = 0; i < whole.size(); ++i) {
        SCOPED_TRACE(whole[i].host);
        EXPECT_EQ(pieces[i].id, whole[i].id);
        EXPECT_EQ(pieces[i].host, whole[i].host);
        EXPECT_EQ(pieces[i].address, whole[i].address);
        EXPECT_EQ(pieces[i].resolvable, whole[i].resolvable);
        EXPECT_EQ(pieces[i].stats.sent, whole[i].stats.sent);
        EXPECT_EQ(pieces[i].stats.received, whole[i].stats.received);
        EXPECT_EQ(pieces[i].stats.rttMinMicros, whole[i].stats.rttMinMicros);
        EXPECT_EQ(pieces[i].histogram, whole[i].histogram);
        EXPECT_EQ(pieces[i].rttSumMicros, whole[i].rttSumMicros);
    }
    EXPECT_TRUE(piece.empty()) << "a piece past the end";
}

// Each of these addresses still yields one outcome, so a bad address ends as an error of its own
// target and does not stop the run.
TEST_F(Refused, AddressesNobodyShouldAnswerFailAsTheEngineFailsThem) {
    probe::Prober prober(probe::Options{});
    prober.SetTargets({"0.0.0.0", "255.255.255.255", "::"});
    prober.Run();
    std::vector<probe::Outcome> outcomes = DrainAll(prober);
    ASSERT_EQ(outcomes.size(), 3u);
    for (const probe::Outcome& outcome : outcomes) {
        EXPECT_EQ(outcome.kind, OutcomeKind::Error);
        EXPECT_EQ(outcome.status, 11018u); // IP_BAD_DESTINATION
    }
}

TEST_F(Refused, ABroadcastIsABadDestinationAndAProhibitRouteWhatTheEngineSays) {
    ASSERT_TRUE(probe_test::Run("ip link add probetest0 type veth peer name probetest1"));
    ASSERT_TRUE(probe_test::Run("ip addr add 10.9.0.1/24 dev probetest0"));
    ASSERT_TRUE(probe_test::Run("ip link set probetest0 up"));
    ASSERT_TRUE(probe_test::Run("ip link set probetest1 up"));
    // Linux refuses a send along a prohibit route with EACCES, and also a send to a broadcast
    // address on a socket without SO_BROADCAST. The errno alone therefore cannot tell the two
    // targets apart, yet their statuses are checked separately.
    ASSERT_TRUE(probe_test::Run("ip route add prohibit 10.8.0.0/16"));
    for (SocketPolicy policy : {SocketPolicy::DatagramOnly, SocketPolicy::RawOnly}) {
        probe::Options options;
        options.sockets = policy;
        probe::Prober prober(options);
        prober.SetTargets({"10.9.0.255", "10.8.0.1"});
        prober.Run();
        std::vector<probe::Outcome> outcomes = DrainAll(prober);
        ASSERT_EQ(outcomes.size(), 2u);
        // The two outcomes may come in either order. Sorting by id puts them in the order of the
        // target list.
        std::sort(outcomes.begin(), outcomes.end(),
                  [](const auto& a, const auto& b) { return a.target < b.target; });
        EXPECT_EQ(outcomes[0].kind, OutcomeKind::Error);
        EXPECT_EQ(outcomes[0].status, 11018u); // IP_BAD_DESTINATION
        EXPECT_EQ(outcomes[1].kind, OutcomeKind::Error);
        EXPECT_EQ(outcomes[1].status, platform::icmp::StatusForSendError(EACCES));
    }
    // Taken down by hand, so that later tests in the same network do not find the route and the
    // link still there.
    probe_test::Run("ip route del prohibit 10.8.0.0/16");
    probe_test::Run("ip link del probetest0");
}

TEST(RefusedOptions, OutOfRange) {
    // Builds default options with a single change, so each case can be refused only for the one
    // value it sets.
    auto with = [](auto change) {
        probe::Options options;
        change(options);
        return options;
    };
    // Histogram bounds have to rise strictly: the equal pair 100, 100 is refused just like the
    // falling pair 1000, 10.
    for (const probe::Options& options :
         {with([](auto& o) { o.interval = 0ms; }), with([](auto& o) { o.timeout = 0ms; }),
          with([](auto& o) { o.ttl = 0; }), with([](auto& o) {
              o.histogramBounds = {100, 100};
          }),
          with([](auto& o) {
              o.histogramBounds = {1000, 10};
          })})
        EXPECT_THROW(probe::Prober{options}, std::invalid_argument);
}

// The iterator holds a descriptor of its own while it counts. That adds the same one to every
// count, so two counts can still be compared.
size_t OpenDescriptors() {
    size_t count = 0;
    for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

TEST_F(Refused, NoSocketIsAPrivilegeErrorThatLeavesNoDescriptorBehind) {
    ASSERT_TRUE(probe_test::AllowDatagramSockets(false));
    // Counted before the constructor runs, so that a descriptor it opened and left behind when it
    // threw shows as a difference at the end.
    size_t before = OpenDescriptors();
    probe::Options options;
    options.sockets = SocketPolicy::DatagramOnly;
    options.family = Family::IPv4;
    try {
        probe::Prober prober(options);
        ADD_FAILURE() << "a datagram socket opened where none is allowed";
    } catch (const probe::SystemError& error) {
        EXPECT_EQ(error.error, EACCES);
        EXPECT_TRUE(error.PrivilegeProblem());
    }
    // Allowed again before the last check, so that a mismatch there does not leave later tests
    // without datagram sockets.
    probe_test::AllowDatagramSockets(true);
    EXPECT_EQ(OpenDescriptors(), before);
}

// As a program that gives up CAP_NET_RAW hands over what it opened before.
TEST_F(Refused, PresetSocketsServeWhereNoneMayBeOpenedAndAreClosedWhateverHappens) {
    ASSERT_TRUE(probe_test::AllowDatagramSockets(false));
    size_t before = OpenDescriptors();
    probe::Options options;
    options.sockets = SocketPolicy::DatagramOnly;
    options.family = Family::IPv4;
    options.count = 2;
    options.interval = 10ms;
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    ::close(pipeFds[1]);
    // The first descriptor is the read end of a pipe and no socket at all. The prober must pass
    // over it, use the raw socket after it, and still close both.
    options.presetSockets = {pipeFds[0], ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP)};
    {
        probe::Prober prober(options);
        // The policy asks for datagram sockets only, but a preset socket is used for what it is.
        EXPECT_EQ(prober.SocketKind(Family::IPv4), "raw");
        prober.SetTargets({"127.0.0.1"});
        prober.Run();
        std::vector<probe::Outcome> outcomes = DrainAll(prober);
        ASSERT_EQ(outcomes.size(), 2u);
        EXPECT_EQ(outcomes[1].kind, OutcomeKind::Reply);
    }
    // The earlier socket went with the first prober, so a new one is made for the second case:
    // with a TTL of 0 the constructor throws, and the preset socket must be closed even then.
    options.presetSockets = {::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP)};
    options.ttl = 0;
    EXPECT_THROW(probe::Prober{options}, std::invalid_argument);
    probe_test::AllowDatagramSockets(true);
    EXPECT_EQ(OpenDescriptors(), before);
}

// A signal handler cannot capture anything, so it finds the prober through this pointer. It has to
// be set before the handler is installed.
probe::Prober* signalled = nullptr;

TEST_F(Running, StopEndsALoopAndAStopBeforeRunEndsItAtOnce) {
    probe::Options options;
    options.count = 0;
    options.interval = 10ms;
    probe::Prober prober(options);
    prober.SetTargets({"127.0.0.1"});
    // A stop asked for before the run must be remembered: the next Run() returns without sending.
    // It is used up by that run, since the Run() further down goes on until it is stopped again.
    prober.Stop();
    prober.Run();
    EXPECT_EQ(prober.Snapshot()[0].stats.sent, 0u);
    std::thread stopper([&prober] {
        std::this_thread::sleep_for(100ms);
        prober.Stop();
    });
    prober.Run();
    stopper.join();
    // 100 ms at one request every 10 ms gives about ten; asking for five leaves room for a slow
    // machine.
    EXPECT_GE(prober.Snapshot()[0].stats.sent, 5u);

    // As a command's SIGINT handler does.
    signalled = &prober;
    struct sigaction action {
    }, old{};
    // A lambda without captures converts to the plain function pointer that sigaction needs.
    // Stop() runs inside the handler here, so it must keep to what is allowed in one: no locks and
    // no allocation.
    action.sa_handler = [](int) { signalled->Stop(); };
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &old), 0);
    std::thread raiser([] {
        std::this_thread::sleep_for(100ms);
        ::kill(::getpid(), SIGUSR1);
    });
    prober.Run();
    // The old handler comes back only after the run has ended through the signal and the raiser is
    // done. By default SIGUSR1 ends the process, so restoring it earlier could kill the test.
    raiser.join();
    ::sigaction(SIGUSR1, &old, nullptr);
    // Sent counts add up over the runs of one prober, so this covers the requests of both timed
    // runs.
    EXPECT_GE(prober.Snapshot()[0].stats.sent, 10u);
}

TEST_F(Outcomes, QueueWakesItsFdAndKeepsNoMoreThanItsLimit) {
    probe::Options options;
    options.count = 5;
    options.interval = 5ms;
    // Five rounds against a queue of three: three outcomes can be drained and two are counted as
    // dropped.
    options.maxQueuedOutcomes = 3;
    options.histogramBounds = {0, 1'000'000};
    probe::Prober prober(options);
    prober.SetTargets({"127.0.0.1"});
    pollfd ready{prober.NotifyFd(), POLLIN, 0};
    // A zero time-out only asks for the present state. The descriptor must be quiet before the
    // run, readable while outcomes wait, and quiet again once they are drained.
    EXPECT_EQ(::poll(&ready, 1, 0), 0);
    prober.Run();
    EXPECT_EQ(::poll(&ready, 1, 0), 1);
    EXPECT_EQ(DrainAll(prober).size(), 3u);
    EXPECT_EQ(prober.DroppedOutcomes(), 2u);
    EXPECT_EQ(::poll(&ready, 1, 0), 0);
    probe::TargetSnapshot target = prober.Snapshot()[0];
    EXPECT_EQ(target.stats.received, 5u); // the figures miss nothing
    // Two bounds make three buckets: up to 0 µs, up to 1 s, and above. All five loopback RTTs
    // belong in the middle one.
    EXPECT_EQ(target.histogram, (std::vector<uint64_t>{0, 5, 0}));
    // The sum must match mean times count; the margin of 1 µs covers the rounding of the mean.
    EXPECT_NEAR(static_cast<double>(target.rttSumMicros),
                target.stats.rttMeanMicros * static_cast<double>(target.stats.received), 1.0);
}

// Sets a sysctl of the private network for the guard's life.
class Sysctl {
public:
    Sysctl(std::string name, const char* value)
        : name_(std::move(name)) {
        // PrivateNetwork() is asked first and && stops there if it fails, so the setting is never
        // written outside the private network.
        ok_ = probe_test::PrivateNetwork() && probe_test::SetSysctl(name_, value);
    }
    // Puts back 0 and not the value found before, so the guard suits only settings whose normal
    // value is 0. Nothing is written if setting it failed.
    ~Sysctl() {
        if (ok_)
            probe_test::SetSysctl(name_, "0");
    }
    bool ok() const { return ok_; }

private:
    std::string name_;
    bool ok_;
};

// An nftables table of the private network for the guard's life.
class NftTable {
public:
    NftTable(std::string family, const std::string& hook, const std::string& rule)
        : family_(std::move(family)) {
        // The commands build on one another, chain in table and rule in chain, so the first that
        // fails stops the rest.
        ok_ = probe_test::Run("nft add table " + family_ + " probetest") &&
              probe_test::Run("nft add chain " + family_ + " probetest c '{ type filter hook " +
                              hook + " priority 0; }'") &&
              probe_test::Run("nft add rule " + family_ + " probetest c " + rule);
    }
    // Runs even when the set-up failed half way, so a table without its rule does not stay behind.
    // Deleting the table takes its chain and rule with it.
    ~NftTable() { probe_test::Run("nft delete table " + family_ + " probetest"); }
    bool ok() const { return ok_; }

private:
    std::string family_;
    bool ok_;
};

TEST_P(Loopback, UnansweredRequestsTimeOutAndTheTargetGoesDown) {
    Sysctl ignore(GetParam().family == Family::IPv6 ? "net.ipv6.icmp.echo_ignore_all"
                                                    : "net.ipv4.icmp_echo_ignore_all",
                  "1");
    ASSERT_TRUE(ignore.ok());
    probe::Options options;
    options.count = 4;
    options.interval = 10ms;
    // The time-out is five intervals long, so all four requests are in flight together, and the
    // run has to wait for the last deadlines after its last send.
    options.timeout = 50ms;
    std::vector<probe::Outcome> outcomes = ProbeUntilDone(options, GetParam().loopback);
    ASSERT_EQ(outcomes.size(), 4u);
    for (const probe::Outcome& outcome : outcomes) {
        EXPECT_EQ(outcome.kind, OutcomeKind::Timeout);
        EXPECT_EQ(outcome.status, 11010u);
        // -1 marks an outcome without an RTT, as 0 is a possible measurement.
        EXPECT_EQ(outcome.rttMicros, -1);
    }
    probe::Statistics stats = prober->Snapshot()[0].stats;
    EXPECT_EQ(stats.lost, 4u);
    EXPECT_EQ(stats.consecutiveLosses, 4u);
    EXPECT_EQ(stats.state, probe::State::NotAnswering);
    EXPECT_DOUBLE_EQ(stats.LossPercent(), 100.0);
}

TEST_P(Loopback, AnIcmpErrorIsClassifiedAsTheEngineDoes) {
    bool v6 = GetParam().family == Family::IPv6;
    std::string rule =
        v6 ? "ip6 daddr ::1 icmpv6 type echo-request reject with icmpv6 type admin-prohibited"
           : "ip daddr 127.0.0.9 icmp type echo-request reject with icmp type host-unreachable";
    NftTable reject(v6 ? "ip6" : "ip", "input", rule);
    ASSERT_TRUE(reject.ok());
    probe::Options options;
    options.count = 2;
    options.interval = 10ms;
    std::vector<probe::Outcome> outcomes = ProbeUntilDone(options, v6 ? "::1" : "127.0.0.9");
    uint32_t expected = v6 ? IP_DEST_ADMIN_PROHIBITED : IP_DEST_HOST_UNREACHABLE;
    ASSERT_EQ(outcomes.size(), 2u);
    for (const probe::Outcome& outcome : outcomes) {
        EXPECT_EQ(outcome.kind, OutcomeKind::Error);
        EXPECT_EQ(outcome.status, expected);
        EXPECT_EQ(outcome.from.ToString(), v6 ? "::1" : "127.0.0.9"); // the rejecting host
        // Destination unreachable is type 1 in ICMPv6 and type 3 in ICMPv4.
        EXPECT_EQ(outcome.icmpType, v6 ? 1 : 3);
        EXPECT_EQ(outcome.icmpCode, 1); // admin-prohibited, host-unreachable
        EXPECT_EQ(outcome.ttl, 0) << "an error carries no reply's TTL";
    }
    probe::Statistics stats = prober->Snapshot()[0].stats;
    // An ICMP error has a counter of its own for each kind and is neither a loss nor a reply, so
    // the two figures below stay at 0.
    EXPECT_EQ(stats.errors[probe::ErrorSlot(expected)], 2u);
    EXPECT_EQ(stats.lost, 0u);
    EXPECT_EQ(stats.received, 0u);
}

TEST_P(Loopback, ASecondReplyIsADuplicate) {
    bool v6 = GetParam().family == Family::IPv6;
    // The rule copies each echo reply on its way out and sends the copy over loopback as well, so
    // the prober sees the same answer twice.
    NftTable dup(v6 ? "ip6" : "ip", "output",
                 v6 ? "icmpv6 type echo-reply dup to ::1 device lo"
                    : "icmp type echo-reply dup to 127.0.0.1 device lo");
    ASSERT_TRUE(dup.ok());
    probe::Options options;
    options.count = 3;
    options.interval = 20ms;
    std::vector<probe::Outcome> outcomes = ProbeUntilDone(options, GetParam().loopback);
    std::vector<uint32_t> replied, duplicated;
    for (const probe::Outcome& outcome : outcomes) {
        if (outcome.kind == OutcomeKind::Reply)
            replied.push_back(outcome.sequence);
        else if (outcome.kind == OutcomeKind::Duplicate)
            duplicated.push_back(outcome.sequence);
        else
            ADD_FAILURE() << "unexpected outcome " << static_cast<int>(outcome.kind);
    }
    // Exactly one reply for each sequence number, whatever the copies do: a copy must never be
    // taken for the reply to a later request.
    EXPECT_EQ(replied, (std::vector<uint32_t>{0, 1, 2}));
    // The last copy may come after the run has ended.
    ASSERT_GE(duplicated.size(), 2u);
    EXPECT_EQ(duplicated[0], 0u);
    EXPECT_EQ(duplicated[1], 1u);
    probe::Statistics stats = prober->Snapshot()[0].stats;
    EXPECT_EQ(stats.received, 3u);
    // Compared with what was drained and not with 3, because the last copy may or may not have
    // made it into the run.
    EXPECT_EQ(stats.duplicates, duplicated.size());
    EXPECT_EQ(stats.lost, 0u);
}

TEST_F(Sequences, SendsWaitForFreeNumbersWhenNoFurtherSocketOpens) {
    // With no replies each number stays taken until its request times out, so a number comes free
    // only through the time-out.
    Sysctl ignore("net.ipv4.icmp_echo_ignore_all", "1");
    ASSERT_TRUE(ignore.ok());
    probe::Options options;
    options.rate = 0;
    options.timeout = 300ms;
    options.sockets = SocketPolicy::DatagramOnly;
    // No outcomes need to be queued for 70,000 targets here; the checks go by the statistics
    // alone.
    options.maxQueuedOutcomes = 0;
    probe::Prober prober(options);
    // No second datagram socket may be opened now: as if privilege had
    // been dropped after the first.
    ASSERT_TRUE(probe_test::AllowDatagramSockets(false));
    // ICMP sequence numbers have 16 bits, so one socket can tell at most 65,536 requests apart. At
    // least 70,000 - 65,536 = 4,464 targets must wait until earlier requests have timed out.
    prober.SetTargets(LoopbackAddresses(70'000));
    prober.Run();
    probe_test::AllowDatagramSockets(true);
    uint64_t lost = 0, errors = 0;
    for (const probe::TargetSnapshot& target : prober.Snapshot()) {
        lost += target.stats.lost;
        for (uint64_t count : target.stats.errors)
            errors += count;
    }
    // Every target was sent its request in the end and lost it. Having run out of numbers must not
    // show as an error for any of them.
    EXPECT_EQ(lost, 70'000u);
    EXPECT_EQ(errors, 0u);
}

// Answers every echo request on loopback itself, after a delay, while the
// kernel's own answers are switched off: the replies come late.
class LateResponder {
public:
    LateResponder(Family family, std::chrono::milliseconds delay)
        : v6_(family == Family::IPv6)
        , delay_(delay) {
        fd_ = ::socket(v6_ ? AF_INET6 : AF_INET, SOCK_RAW | SOCK_CLOEXEC,
                       v6_ ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP});
        // The thread starts only if the socket opened, so after a failure ok() is false and there
        // is nothing to join.
        if (fd_ >= 0)
            thread_ = std::thread([this] { Serve(); });
    }
    // The thread is joined before the socket is closed, so Serve never polls a descriptor that is
    // already closed or has been given to something else.
    ~LateResponder() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

private:
    void Serve() {
        // Every reply gets the same delay, so they are queued in the order they fall due and only
        // the front has to be looked at.
        std::vector<std::pair<std::chrono::steady_clock::time_point, std::vector<uint8_t>>> due;
        while (!stop_) {
            pollfd ready{fd_, POLLIN, 0};
            // The 5 ms limit bounds both how late a due reply leaves and how long the destructor
            // waits for the thread to see stop_.
            if (::poll(&ready, 1, 5) == 1)
                Take(due);
            auto now = std::chrono::steady_clock::now();
            while (!due.empty() && due.front().first <= now) {
                Answer(due.front().second);
                due.erase(due.begin());
            }
        }
    }

    void
    Take(std::vector<std::pair<std::chrono::steady_clock::time_point, std::vector<uint8_t>>>& due) {
        uint8_t packet[2048];
        ssize_t length = ::recv(fd_, packet, sizeof packet, 0);
        size_t header = v6_ ? 0 : static_cast<size_t>(packet[0] & 0x0F) * 4;
        if (length < static_cast<ssize_t>(header + 8) || packet[header] != (v6_ ? 128 : 8))
            return;
        // The request is copied from its ICMP header on, so the reply keeps the identifier,
        // sequence number and payload by which it is matched to its request.
        std::vector<uint8_t> reply(packet + header, packet + length);
        // Types 129 and 0 are the echo replies of IPv6 and IPv4.
        reply[0] = v6_ ? 129 : 0;
        // The checksum field counts in the sum itself, so it must be zero before the new checksum
        // is worked out.
        reply[2] = reply[3] = 0;
        if (!v6_) // the kernel fills in an ICMPv6 checksum itself
            lab::packet::SealIcmp(reply);
        due.emplace_back(std::chrono::steady_clock::now() + delay_, std::move(reply));
    }

    void Answer(const std::vector<uint8_t>& reply) {
        // sockaddr_in6 is the larger of the two address types, so one variable has room for
        // either; length tells sendto which of them it holds.
        sockaddr_in6 to{};
        socklen_t length = sizeof(sockaddr_in6);
        if (v6_) {
            to.sin6_family = AF_INET6;
            to.sin6_addr = in6addr_loopback;
        } else {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&to);
            v4->sin_family = AF_INET;
            v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof(sockaddr_in);
        }
        ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&to), length);
    }

    bool v6_;
    std::chrono::milliseconds delay_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_P(Loopback, AReplyAfterTheTimeOutIsLostAndLate) {
    Sysctl ignore(GetParam().family == Family::IPv6 ? "net.ipv6.icmp.echo_ignore_all"
                                                    : "net.ipv4.icmp_echo_ignore_all",
                  "1");
    ASSERT_TRUE(ignore.ok());
    // For a request at 0 ms the time-out comes at 30 ms, the reply at about 60 ms and the next
    // request at 100 ms. Each late reply therefore falls between its own time-out and the next
    // send, which fixes the order of outcomes checked below.
    LateResponder responder(GetParam().family, 60ms);
    ASSERT_TRUE(responder.ok());
    probe::Options options;
    options.count = 0;
    options.interval = 100ms;
    options.timeout = 30ms;
    prober = MakeProber(GetParam(), options);
    prober->SetTargets({GetParam().loopback});
    std::vector<probe::Outcome> all;
    {
        BackgroundRun running(*prober);
        ASSERT_TRUE(DrainUntil(*prober, all, [](auto& got) { return got.size() >= 4; }));
    }
    std::vector<std::pair<OutcomeKind, uint32_t>> seen;
    // The run goes on until the guard stops it, so there may be more than four outcomes; only the
    // first two rounds are compared.
    for (size_t i = 0; i < 4; ++i)
        seen.emplace_back(all[i].kind, all[i].sequence);
    EXPECT_EQ(seen, (std::vector<std::pair<OutcomeKind, uint32_t>>{{OutcomeKind::Timeout, 0},
                                                                   {OutcomeKind::Late, 0},
                                                                   {OutcomeKind::Timeout, 1},
                                                                   {OutcomeKind::Late, 1}}));
    // A late reply still carries its measured RTT. It should be at least the 60 ms delay, and 5 ms
    // are allowed for the clocks.
    EXPECT_GE(all[1].rttMicros, 55'000);
    probe::Statistics stats = prober->Snapshot()[0].stats;
    EXPECT_GE(stats.late, 2u);
    EXPECT_GE(stats.lost, 2u); // late replies are lost ones
    EXPECT_EQ(stats.received, 0u);
}

} // namespace
