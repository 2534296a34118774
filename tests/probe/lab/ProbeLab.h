#pragma once

// What the prober's lab tests share: runs of a Prober on a chosen kind of
// socket inside the lab's client namespace, and their outcomes.

#include "probe/Prober.h"
#include "tests/lab/Lab.h"
#include "tests/lab/Topology.h"
#include "tests/support/CaseNames.h"

#include <chrono>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace probe {

// The lab tests run on datagram or raw sockets only.
inline void PrintTo(SocketPolicy policy, std::ostream* out) {
    *out << support::KindName<SocketPolicy::RawOnly>(policy);
}

} // namespace probe

namespace probelab {

namespace address = lab::address;
using probe::Family;
using probe::OutcomeKind;
using probe::SocketPolicy;

inline const auto kBothSocketKinds =
    testing::Values(SocketPolicy::DatagramOnly, SocketPolicy::RawOnly);

// The kind's name as Prober::SocketKind gives it.
inline std::string SocketKindText(SocketPolicy policy) {
    return policy == SocketPolicy::RawOnly ? "raw" : "datagram";
}

using KindOnlyName = support::KindOnlyName<SocketPolicy::RawOnly>;

inline Family FamilyOf(const std::string& address) {
    return address.find(':') == std::string::npos ? Family::IPv4 : Family::IPv6;
}

struct ProbeRun {
    std::vector<probe::Outcome> outcomes; // in the order drained
    std::vector<probe::TargetSnapshot> targets;
    std::vector<probe::TargetId> ids;     // in host order
    std::string ipv4Sockets, ipv6Sockets; // Prober::SocketKind of each family

    // The outcomes of one target (by its place in the host list).
    std::vector<probe::Outcome> Of(size_t host) const;
    // The first outcome of request sequence that is one of Reply, Timeout,
    // Error or Unresolved: what the request came to.
    const probe::Outcome* Verdict(size_t host, uint32_t sequence) const;
    size_t Count(size_t host, OutcomeKind kind) const;
};

// Probes hosts until every target had its count; fails the test and stops
// the prober when that takes longer than limit. A late reply is seen only
// while the prober still runs: give such a target a further request.
ProbeRun ProbeUntilDone(const probe::Options& options, const std::vector<std::string>& hosts,
                        std::chrono::seconds limit = std::chrono::seconds(60));
// The same with targets of options of their own.
ProbeRun ProbeUntilDone(const probe::Options& options,
                        const std::vector<probe::TargetSpec>& targets,
                        std::chrono::seconds limit = std::chrono::seconds(60));

// Options for short runs in the lab on one kind of socket.
probe::Options LabOptions(SocketPolicy sockets);

} // namespace probelab
