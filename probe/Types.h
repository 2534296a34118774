#pragma once

// The plain value types of the probing core: addresses, options, outcomes and
// the figures kept per target.

#include "engine/IcmpSocketPolicy.h"
#include "engine/IcmpStatus.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace probe {

enum class Family : uint8_t { Any, IPv4, IPv6 };

// An address of either family; Family::Any means "none" (unresolved).
struct Address {
    Family family = Family::Any;
    in6_addr bytes{}; // IPv4 in the first four bytes, network order

    static Address FromIPv4(in_addr address);
    static Address FromIPv6(const in6_addr& address);
    std::string ToString() const; // "" for none
    // in6_addr has no ==, so a defaulted one would be deleted.
    bool operator==(const Address& other) const;
};

// "ipv4" / "ipv6" / "" for Family::Any.
const char* FamilyName(Family family);

using SocketPolicy = platform::IcmpSocketPolicy;

struct Options {
    std::chrono::milliseconds interval{1000}; // between two requests to one target
    std::chrono::milliseconds timeout{1000};  // for a reply
    uint32_t rate = 1000;                     // requests per second in all; 0: no cap
    uint32_t count = 1;                       // requests per target; 0: until Stop()
    uint16_t size = 56;                       // payload bytes
    uint8_t ttl = 64;
    bool dontFragment = false;
    Family family = Family::Any; // Any: a name's first address
    uint32_t downAfter = 3;      // consecutive losses before "not answering"
    // Upper bounds of the RTT histogram's buckets in microseconds, ascending;
    // empty keeps no histogram (and no memory for one).
    std::vector<int64_t> histogramBounds;
    // Which kind of ICMP socket to open; the default falls back to raw only
    // where datagram sockets are not allowed or not built.
    SocketPolicy sockets = SocketPolicy::PreferDatagram;
    // ICMP sockets already opened (raw or datagram, either family), as a
    // program opens them before it gives up CAP_NET_RAW. The prober takes
    // them over and closes them; it opens more of its own only when these
    // are full. A caller that needs them again passes dup()s.
    std::vector<int> presetSockets;
    uint8_t tos = 0;           // IPv4 TOS, IPv6 traffic class
    Address sourceAddress;     // requests leave from it; none: the kernel's choice
    std::string interfaceName; // requests leave by it (SO_BINDTODEVICE); empty: any
    // Outcomes kept for Drain(); beyond this many, new ones are dropped and
    // counted (DroppedOutcomes()), so that a consumer that only takes
    // snapshots costs no memory. 0 keeps none.
    size_t maxQueuedOutcomes = size_t{1} << 20;
};

// A target with options of its own, for Prober::AddTargets().
struct TargetSpec {
    std::string host;
    // Unset: the prober's own option.
    std::optional<uint32_t> count; // 0: until removed
    std::optional<std::chrono::milliseconds> interval;
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<uint16_t> size;
    std::optional<uint8_t> ttl;
    std::optional<bool> dontFragment;
    std::optional<Family> family;
};

// What one request, or one name lookup, came to.
enum class OutcomeKind : uint8_t {
    Reply,      // the echo reply, within the time-out
    Timeout,    // no reply within the time-out: a loss
    Error,      // an ICMP error about the request, or a failed send
    Unresolved, // the name did not resolve this round; nothing was sent (status
                // 11018, as the echo engine ends such an exchange)
    Late,       // a reply after the time-out (already counted lost)
    Duplicate,  // a second reply to one request
};

// Each target has an id, given by SetTargets() and kept while the target
// stays in the list; ids are never reused.
using TargetId = uint64_t;

struct Outcome {
    TargetId target = 0;
    OutcomeKind kind = OutcomeKind::Reply;
    uint32_t sequence = 0; // the target's request number, from 0
    uint32_t status = 0;   // the engine's status: 0 reply, 11010 time-out, 11002...
    Address address;       // the target's address when the request was sent
    Address from;          // who sent the reply or the error
    uint16_t bytes = 0;    // echoed payload bytes
    uint8_t ttl = 0;       // of the reply; 0 for an error (it would be the ICMP packet's)
    // The ICMP message an error came from (-1 for none: a reply, a time-out,
    // a failed send), and the MTU a "packet too big" names (0 for none).
    int16_t icmpType = -1;
    int16_t icmpCode = -1;
    uint32_t mtu = 0;
    int64_t rttMicros = -1; // -1 where there is none
    // How long an ICMP error took to come back (a router's answer on a
    // traced path); -1 for anything else.
    int64_t errorRttMicros = -1;
    std::chrono::system_clock::time_point time; // when it was known
};

enum class State : uint8_t { Unknown, Answering, NotAnswering, Unresolvable };
const char* StateName(State state); // "unknown", "answering", "not answering", "unresolvable"

// ICMP error classes counted per target: a slot for each status of the
// engine's table from 11001 (IP_BUF_TOO_SMALL) to 11050
// (IP_GENERAL_FAILURE), and one more for any other.
inline constexpr uint32_t kFirstErrorStatus = IP_BUF_TOO_SMALL;
inline constexpr uint32_t kLastErrorStatus = IP_GENERAL_FAILURE;
inline constexpr size_t kErrorSlots =
    std::count_if(std::begin(kIcmpStatuses), std::end(kIcmpStatuses),
                  [](const IcmpStatus& status) {
                      return status.code >= kFirstErrorStatus && status.code <= kLastErrorStatus;
                  }) +
    1;
size_t ErrorSlot(uint32_t status);     // the last slot for statuses outside the table's range
uint32_t ErrorSlotStatus(size_t slot); // 0 for the last slot

struct Statistics {
    uint64_t sent = 0;
    uint64_t received = 0;
    uint64_t lost = 0; // timed out (late replies included)
    uint64_t duplicates = 0;
    uint64_t late = 0;
    uint64_t errors[kErrorSlots] = {};
    int64_t rttMinMicros = -1;
    int64_t rttMaxMicros = -1;
    int64_t rttLastMicros = -1;
    double rttMeanMicros = 0;      // running mean over received replies
    double rttM2 = 0;              // Welford's sum of squared deviations
    double rttJitterSumMicros = 0; // of |rtt - previous rtt| over consecutive replies
    int16_t replyTtl = -1;         // the last reply's TTL or hop limit; -1 before one
    uint32_t consecutiveLosses = 0;
    State state = State::Unknown;
    std::chrono::system_clock::time_point stateSince;

    double RttStddevMicros() const; // population standard deviation
    // The mean absolute difference of consecutive round trips (RFC 3550's
    // jitter without its smoothing); 0 with fewer than two replies.
    double JitterMicros() const;
    // Lost of the requests settled (errors count as lost; one still waiting
    // for its reply does not count yet), 0 when none is settled.
    double LossPercent() const;
    // Whether there is a loss figure to show: something was sent, or
    // refused before it could be (an error, never counted as sent).
    bool HasLossFigure() const;
};

struct TargetSnapshot {
    TargetId id = 0;
    std::string host; // as written
    Address address;  // last resolved address, if any
    bool resolvable = true;
    Statistics stats;
    std::vector<uint64_t> histogram; // per bucket (not cumulative), one more for +Inf
    int64_t rttSumMicros = 0;
};

// No ICMP socket could be opened, or another failure of the system.
class SystemError : public std::runtime_error {
public:
    SystemError(const std::string& what, int error)
        : std::runtime_error(what)
        , error(error) {}
    int error; // errno
    // True where the error means "not allowed" (EACCES, EPERM): the caller
    // prints the privilege hint.
    bool PrivilegeProblem() const;
};

} // namespace probe
