// Every fault of the lab, on both kinds of socket and in both families, as
// the prober classifies it; for IPv4 beside what the echo engine makes of
// the same exchange.

#include "engine/Icmp.h"
#include "engine/IcmpModule.h"
#include "tests/lab/Flood.h"
#include "tests/probe/lab/FaultCases.h"
#include "tests/probe/lab/ProbeLab.h"

#include <algorithm>
#include <arpa/inet.h>
#include <map>

namespace probelab {
namespace {

using namespace std::chrono_literals;

// Two requests each, far enough apart that a late answer to the first
// comes while the prober still runs.
constexpr uint32_t kRequests = 2;

probe::Options OptionsFor(SocketPolicy sockets, Setting setting) {
    probe::Options options = LabOptions(sockets);
    options.count = kRequests;
    options.interval = lab::kLateDelay + 200ms;
    if (setting == Setting::TtlOne)
        options.ttl = 1;
    if (setting == Setting::TooBig || setting == Setting::Oversize) {
        options.size = setting == Setting::TooBig ? kTooBigSize : kOversize;
        options.dontFragment = true;
    }
    return options;
}

std::string Text(const probe::Address& address) {
    return address.ToString();
}

// What the echo engine makes of one exchange with a case's settings.
struct EngineVerdict {
    uint32_t status;
    std::string from;
};

EngineVerdict AskTheEngine(SocketPolicy sockets, const FaultCase& fault) {
    platform::ScopedIcmpSocketPolicy onlyThisKind(sockets);
    TICMP icmp;
    probe::Options options = OptionsFor(sockets, fault.setting);
    icmp.TTL = options.ttl;
    icmp.Size = options.size;
    icmp.Flags = options.dontFragment ? IP_FLAG_DF : 0;
    icmp.Timeout = static_cast<int32_t>(options.timeout.count());
    icmp.SetAddress(fault.target);
    icmp.SendEcho();
    in_addr from{icmp.LastReply().Address};
    return {icmp.LastStatus(), from.s_addr == 0 ? "" : ::inet_ntoa(from)};
}

class Faults : public testing::TestWithParam<SocketPolicy> {
protected:
    void SetUp() override {
        TARNWICK_REQUIRE_LAB();
        // One round of runs per kind of socket serves all of its tests.
        static std::map<SocketPolicy, std::vector<ProbeRun>> runsByKind;
        auto [runs, fresh] = runsByKind.try_emplace(GetParam());
        if (fresh)
            for (Setting setting : kSettings) {
                std::vector<std::string> hosts;
                for (const FaultCase& fault : kCases)
                    if (fault.setting == setting)
                        hosts.push_back(fault.target);
                runs->second.push_back(ProbeUntilDone(OptionsFor(GetParam(), setting), hosts));
            }
        runs_ = &runs->second;
    }

    // The run and the place in its host list of a case.
    std::pair<const ProbeRun*, size_t> Find(const FaultCase& fault) const {
        size_t place = 0;
        for (const FaultCase& other : kCases) {
            if (&other == &fault)
                break;
            place += other.setting == fault.setting;
        }
        return {&(*runs_)[static_cast<size_t>(fault.setting)], place};
    }

    const FaultCase& CaseFor(const char* target) const {
        return *std::find_if(std::begin(kCases), std::end(kCases),
                             [&](const FaultCase& each) { return each.target == target; });
    }

    const std::vector<ProbeRun>* runs_ = nullptr;
};

// What every request to a case's target came to, and the target's figures.
void ExpectWhatTheLabDoes(const ProbeRun& run, size_t host, const FaultCase& fault,
                          SocketPolicy sockets) {
    SCOPED_TRACE(fault.name);
    for (uint32_t sequence = 0; sequence < kRequests; ++sequence) {
        const probe::Outcome* outcome = run.Verdict(host, sequence);
        ASSERT_NE(outcome, nullptr) << "request " << sequence;
        EXPECT_EQ(outcome->kind, fault.kind) << "request " << sequence;
        EXPECT_EQ(outcome->status, fault.status) << "request " << sequence;
        EXPECT_EQ(Text(outcome->address), fault.target);
        EXPECT_EQ(Text(outcome->from), fault.from ? fault.from : "");
        EXPECT_EQ(outcome->mtu, fault.mtu) << "request " << sequence;
        if (fault.kind == kError) {
            // A router's error keeps its ICMP message; a refused send has none.
            EXPECT_EQ(outcome->icmpType >= 0, fault.from != nullptr) << outcome->icmpType;
            EXPECT_EQ(outcome->ttl, 0) << "the ICMP packet's TTL is no reply's";
        }
        if (fault.kind == kReply) {
            EXPECT_EQ(outcome->bytes, OptionsFor(sockets, fault.setting).size);
            EXPECT_GE(outcome->rttMicros, 0);
        }
    }
    const probe::Statistics& stats = run.targets[host].stats;
    // A request refused before it left, with nobody to name, was not sent.
    bool refused = fault.kind == kError && fault.from == nullptr;
    EXPECT_EQ(stats.sent, refused ? 0u : kRequests);
    EXPECT_EQ(stats.received, fault.kind == kReply ? kRequests : 0u);
    if (fault.kind == kError) {
        EXPECT_EQ(stats.errors[probe::ErrorSlot(fault.status)], kRequests);
    }
    if (fault.kind == kReply) {
        EXPECT_EQ(stats.state, probe::State::Answering) << probe::StateName(stats.state);
    }
    if (fault.target != address::kDuplicateReply && fault.target != address::v6::kDuplicateReply) {
        EXPECT_EQ(stats.duplicates, 0u);
    }
}

TEST_P(Faults, EachRequestComesToWhatTheLabDoes) {
    for (const ProbeRun& run : *runs_) {
        EXPECT_EQ(run.ipv4Sockets, SocketKindText(GetParam()));
        EXPECT_EQ(run.ipv6Sockets, SocketKindText(GetParam()));
    }
    for (const FaultCase& fault : kCases) {
        auto [run, host] = Find(fault);
        ExpectWhatTheLabDoes(*run, host, fault, GetParam());
    }
}

TEST_P(Faults, LateAndDuplicateRepliesAreCountedAsSuch) {
    for (const char* target : {address::kLateReply, v6::kLateReply}) {
        SCOPED_TRACE(target);
        auto [run, host] = Find(CaseFor(target));
        std::vector<probe::Outcome> outcomes = run->Of(host);
        auto late = std::find_if(outcomes.begin(), outcomes.end(), [](const auto& outcome) {
            return outcome.kind == OutcomeKind::Late;
        });
        ASSERT_NE(late, outcomes.end()) << "the first request's reply came while probing went on";
        EXPECT_EQ(late->sequence, 0u);
        EXPECT_GE(late->rttMicros, std::chrono::microseconds(lab::kLateDelay).count() - 10'000);
        const probe::Statistics& stats = run->targets[host].stats;
        EXPECT_EQ(stats.received, 0u);
        EXPECT_EQ(stats.lost, kRequests) << "a late reply stays a loss";
        EXPECT_EQ(stats.late, run->Count(host, OutcomeKind::Late));
        EXPECT_GE(stats.late, 1u);
    }
    for (const char* target : {address::kDuplicateReply, v6::kDuplicateReply}) {
        SCOPED_TRACE(target);
        auto [run, host] = Find(CaseFor(target));
        const probe::Statistics& stats = run->targets[host].stats;
        EXPECT_EQ(stats.received, kRequests) << "a duplicate is no second reply";
        EXPECT_EQ(stats.lost, 0u);
        EXPECT_EQ(stats.duplicates, run->Count(host, OutcomeKind::Duplicate));
        EXPECT_GE(stats.duplicates, 1u);
        EXPECT_LE(stats.duplicates, kRequests);
        for (const probe::Outcome& outcome : run->Of(host)) {
            if (outcome.kind == OutcomeKind::Duplicate) {
                EXPECT_EQ(Text(outcome.from), target);
            }
        }
    }
}

TEST_P(Faults, IPv4ClassesAgreeWithTheEchoEngine) {
    for (const FaultCase& fault : kCases) {
        if (FamilyOf(fault.target) != Family::IPv4)
            continue;
        SCOPED_TRACE(fault.name);
        auto [run, host] = Find(fault);
        const probe::Outcome* outcome = run->Verdict(host, 0);
        ASSERT_NE(outcome, nullptr);
        EngineVerdict engine = AskTheEngine(GetParam(), fault);
        EXPECT_EQ(outcome->status, engine.status) << TICMP::StatusText(engine.status);
        EXPECT_EQ(Text(outcome->from), engine.from);
    }
}

INSTANTIATE_TEST_SUITE_P(BothSockets, Faults, kBothSocketKinds, KindOnlyName());

// The cases that need no setting of their own, their targets into hosts.
std::vector<const FaultCase*> PlainCases(std::vector<std::string>& hosts) {
    std::vector<const FaultCase*> cases;
    for (const FaultCase& fault : kCases)
        if (fault.setting == Setting::Plain) {
            hosts.push_back(fault.target);
            cases.push_back(&fault);
        }
    return cases;
}

// Among enough targets that the loop wakes every millisecond or so, it reads
// its sockets each time instead of being woken by them: errors, late and
// duplicate replies and time-outs still come to what the lab does.
using BusyFaults = testing::TestWithParam<SocketPolicy>;

TEST_P(BusyFaults, EachRequestComesToWhatTheLabDoes) {
    TARNWICK_REQUIRE_LAB();
    constexpr size_t kBusy = 2'000;
    std::vector<std::string> hosts;
    std::vector<const FaultCase*> cases = PlainCases(hosts);
    in_addr first{};
    ::inet_pton(AF_INET, address::kSweepFirst, &first);
    for (size_t i = 0; i < kBusy; ++i) {
        in_addr busy{htonl(ntohl(first.s_addr) + 256 + static_cast<uint32_t>(i))};
        hosts.push_back(::inet_ntoa(busy));
    }
    ProbeRun run = ProbeUntilDone(OptionsFor(GetParam(), Setting::Plain), hosts);
    ASSERT_EQ(run.targets.size(), hosts.size());
    for (size_t host = 0; host < cases.size(); ++host)
        ExpectWhatTheLabDoes(run, host, *cases[host], GetParam());
    size_t unanswered = 0;
    for (size_t host = cases.size(); host < hosts.size(); ++host)
        unanswered += run.targets[host].stats.received != kRequests;
    EXPECT_EQ(unanswered, 0u);
}

INSTANTIATE_TEST_SUITE_P(BothSockets, BusyFaults, kBothSocketKinds, KindOnlyName());

// A raw socket sees every ICMP message of the host: another process's pings
// must change nothing of what the prober reports.
TEST(FaultsUnderFlood, RawSocketsReportWhatTheLabDoes) {
    TARNWICK_REQUIRE_LAB();
    std::vector<std::string> hosts;
    std::vector<const FaultCase*> cases = PlainCases(hosts);
    lab::Flood flood(address::kServer);
    lab::Flood flood6(v6::kServer);
    ProbeRun run = ProbeUntilDone(OptionsFor(SocketPolicy::RawOnly, Setting::Plain), hosts);
    EXPECT_GT(flood.Stop().Received, 0);
    EXPECT_GT(flood6.Stop().Received, 0);
    ASSERT_EQ(run.ipv4Sockets, "raw");
    for (size_t host = 0; host < cases.size(); ++host)
        ExpectWhatTheLabDoes(run, host, *cases[host], SocketPolicy::RawOnly);
}

} // namespace
} // namespace probelab
