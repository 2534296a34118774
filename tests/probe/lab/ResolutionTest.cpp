// Names resolved from the lab client's own hosts file: the family asked
// for, names that do not resolve, and a changed answer followed from one
// round to the next.

#include "tests/lab/HostsFile.h"
#include "tests/probe/lab/ProbeLab.h"

#include <algorithm>
#include <functional>
#include <future>
#include <netdb.h>
#include <thread>

namespace probelab {
namespace {

using namespace std::chrono_literals;
namespace name = lab::name;
namespace v6 = address::v6;

struct NameCase {
    const char* name;
    Family family;
    const char* host;
    const char* resolvesTo; // "": does not resolve in that family
};

// The resolver's first address for a name of both families.
std::string FirstAddressOf(const char* host) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &found) != 0)
        return "";
    char text[INET6_ADDRSTRLEN] = "";
    ::getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
    ::freeaddrinfo(found);
    return text;
}

const NameCase kNames[] = {
    {"DualStackIPv4", Family::IPv4, name::kDualStack, address::kServer},
    {"DualStackIPv6", Family::IPv6, name::kDualStack, v6::kServer},
    {"IPv6OnlyAnyFamily", Family::Any, name::kServer6, v6::kServer},
    {"IPv6OnlyAsIPv4", Family::IPv4, name::kServer6, ""},
    {"IPv4OnlyAsIPv6", Family::IPv6, "server.lab", ""},
    {"IPv4OnlyAnyFamily", Family::Any, "server.lab", address::kServer},
    {"Unknown", Family::Any, name::kUnknown, ""},
};

TEST(Resolution, NameResolvesToTheFamilyAskedFor) {
    TARNWICK_REQUIRE_LAB();
    const std::string dualFirst = FirstAddressOf(name::kDualStack);
    ASSERT_FALSE(dualFirst.empty());
    for (Family family : {Family::Any, Family::IPv4, Family::IPv6}) {
        std::vector<std::string> hosts;
        std::vector<std::string> expected;
        for (const NameCase& each : kNames)
            if (each.family == family) {
                hosts.push_back(each.host);
                expected.push_back(each.resolvesTo);
            }
        if (family == Family::Any) {
            hosts.push_back(name::kDualStack);
            expected.push_back(dualFirst);
        }
        probe::Options options = LabOptions(SocketPolicy::PreferDatagram);
        options.family = family;
        ProbeRun run = ProbeUntilDone(options, hosts);
        for (size_t host = 0; host < hosts.size(); ++host) {
            SCOPED_TRACE(hosts[host] + " as " +
                         (family == Family::Any ? "any" : probe::FamilyName(family)));
            const probe::Outcome* outcome = run.Verdict(host, 0);
            ASSERT_NE(outcome, nullptr);
            const probe::TargetSnapshot& target = run.targets[host];
            if (expected[host].empty()) {
                EXPECT_EQ(outcome->kind, OutcomeKind::Unresolved);
                EXPECT_EQ(target.stats.sent, 0u) << "nothing is sent to no address";
                EXPECT_FALSE(target.resolvable);
                EXPECT_EQ(target.stats.state, probe::State::Unresolvable);
                continue;
            }
            EXPECT_EQ(outcome->kind, OutcomeKind::Reply) << outcome->status;
            EXPECT_EQ(outcome->address.ToString(), expected[host]);
            EXPECT_EQ(target.address.ToString(), expected[host]);
            EXPECT_EQ(target.host, hosts[host]) << "the host as written";
        }
    }
}

// Probes hosts in a loop, handing every outcome, with its host's place in
// the list, to step until it returns false; fails when that takes longer
// than limit.
void ProbeWhile(const probe::Options& options, const std::vector<std::string>& hosts,
                const std::function<bool(size_t, const probe::Outcome&)>& step,
                std::chrono::seconds limit = 20s) {
    probe::Prober prober(options);
    std::vector<probe::TargetId> ids = prober.SetTargets(hosts);
    auto done = std::async(std::launch::async, [&] { prober.Run(); });
    auto deadline = std::chrono::steady_clock::now() + limit;
    bool going = true;
    while (going && std::chrono::steady_clock::now() < deadline) {
        std::vector<probe::Outcome> outcomes;
        prober.Drain(outcomes);
        for (const probe::Outcome& outcome : outcomes) {
            size_t host = static_cast<size_t>(std::find(ids.begin(), ids.end(), outcome.target) -
                                              ids.begin());
            going = going && step(host, outcome);
        }
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_FALSE(going) << "the run had not come to its end after " << limit.count() << " s";
    prober.Stop();
    done.get();
}

probe::Options Looping() {
    probe::Options options = LabOptions(SocketPolicy::PreferDatagram);
    options.count = 0;
    options.interval = 400ms;
    return options;
}

// A round asks again for a name whose answer has expired (the file's at
// once) as it comes due: an answer changed before that is that round's.
constexpr size_t kRoundsToFollow = 1;

TEST(Resolution, ChangedAnswerIsFollowedFromTheNextRound) {
    TARNWICK_REQUIRE_LAB();
    // To another address of the family, and to one of the other family,
    // which another socket serves.
    for (const char* moved : {address::kNear, v6::kNear}) {
        SCOPED_TRACE(moved);
        lab::HostsFile hosts;
        std::vector<probe::Outcome> seen;
        ProbeWhile(Looping(), {name::kMoving}, [&](size_t, const probe::Outcome& outcome) {
            seen.push_back(outcome);
            if (seen.size() == 1)
                hosts.Point(name::kMoving, moved);
            return seen.size() < 2 + kRoundsToFollow;
        });
        ASSERT_EQ(seen.size(), 2 + kRoundsToFollow);
        for (size_t round = 0; round < seen.size(); ++round) {
            SCOPED_TRACE(round);
            EXPECT_EQ(seen[round].kind, OutcomeKind::Reply) << seen[round].status;
            EXPECT_EQ(seen[round].from.ToString(), seen[round].address.ToString());
        }
        EXPECT_EQ(seen[0].address.ToString(), address::kServer);
        EXPECT_EQ(seen[kRoundsToFollow].address.ToString(), moved);
        EXPECT_EQ(seen[kRoundsToFollow + 1].address.ToString(), moved);
    }
}

TEST(Resolution, UnresolvedNameIsAnOutcomeEachRoundUntilItResolves) {
    TARNWICK_REQUIRE_LAB();
    lab::HostsFile hosts;
    const std::string later = "later.lab";
    std::vector<OutcomeKind> ofLater;
    size_t answeredMeanwhile = 0;
    ProbeWhile(Looping(), {later, address::kServer},
               [&](size_t host, const probe::Outcome& outcome) {
                   if (host == 1) {
                       answeredMeanwhile += outcome.kind == OutcomeKind::Reply;
                       return true;
                   }
                   ofLater.push_back(outcome.kind);
                   if (ofLater.size() == 2)
                       hosts.Prepend(std::string(address::kServer) + " " + later + "\n");
                   return outcome.kind != OutcomeKind::Reply;
               });
    ASSERT_GE(ofLater.size(), 3u);
    EXPECT_EQ(ofLater[0], OutcomeKind::Unresolved);
    EXPECT_EQ(ofLater[1], OutcomeKind::Unresolved);
    EXPECT_EQ(std::count(ofLater.begin(), ofLater.end(), OutcomeKind::Unresolved),
              static_cast<ptrdiff_t>(ofLater.size() - 1));
    // Asked again at once after the first failure, a second after the next.
    EXPECT_LE(ofLater.size(), 2 + 3u) << "followed within the back-off once the file has it";
    EXPECT_GE(answeredMeanwhile, 3u) << "the other host is probed all along";
}

} // namespace
} // namespace probelab
