#pragma once

// Matching what a socket reads to the request it answers. Every socket has
// a table indexed by sequence number; a reply or error is decoded by the
// engine's pure decoders against the request its sequence names, so it is
// checked against that request's destination and never found by a scan.

#include "probe/Types.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

namespace probe::detail {

enum class SequenceState : uint8_t {
    Free,   // never used
    Queued, // in a batch not yet sent
    Sent,
    Failed, // the send failed, or an error it left settled it
};

// What a socket keeps of a request: enough to check an answer against it
// and to name it to the loop.
struct Request {
    uint64_t token = 0;    // the loop's
    int64_t sentNanos = 0; // wall clock, read just before the send
    in6_addr address{};    // where it went (IPv4 in the first four bytes)
    uint32_t serial = 0;   // tells one use of the sequence number from the next
    SequenceState state = SequenceState::Free;
};

// The sequence numbers of one socket. Numbers are handed out longest-free
// first, so a settled request's record stays for late and duplicate
// replies as long as possible before its number is used again.
class SequenceTable {
public:
    explicit SequenceTable(uint32_t size = 65536);

    // A free number; false while every number is in flight.
    bool Allocate(uint16_t& sequence);
    // Gives a settled request's number back; its record stays until reuse.
    void Release(uint16_t sequence);

    Request& operator[](uint16_t sequence) { return requests_[sequence]; }
    const Request& operator[](uint16_t sequence) const { return requests_[sequence]; }
    bool Contains(uint16_t sequence) const { return sequence < size_; }
    uint32_t Size() const { return size_; }
    uint32_t InFlight() const { return size_ - free_; }

private:
    template <typename T> struct Zeroed {
        void operator()(T* items) const { std::free(items); }
    };
    template <typename T> using ZeroedArray = std::unique_ptr<T[], Zeroed<T>>;
    template <typename T> static ZeroedArray<T> Allocated(uint32_t size);

    // Both come zeroed from calloc, which maps a big table without writing
    // it: a sweep touches only the records of the numbers it uses. A zeroed
    // Request is a free one.
    uint32_t size_;
    ZeroedArray<Request> requests_;
    // Numbers below unused_ have been handed out; those above, never used,
    // are the longest free. ring_ holds the released ones, oldest first.
    ZeroedArray<uint16_t> ring_;
    uint32_t unused_ = 0;
    uint32_t head_ = 0;
    uint32_t free_ = 0;
    uint32_t serial_ = 0;
};

struct SocketTraits {
    Family family = Family::IPv4;
    bool raw = false;        // raw sockets see IP headers (IPv4) and others' identifiers
    uint16_t identifier = 0; // ours on a raw socket; the kernel's on a datagram one
};

enum class AnswerKind : uint8_t { None, Reply, Error };

struct Answer {
    AnswerKind kind = AnswerKind::None;
    uint16_t sequence = 0;
    uint32_t status = 0; // the engine's status; 0 for a reply
    Address from;
    uint8_t ttl = 0;
    uint16_t bytes = 0; // echoed payload bytes
    // An error's ICMP message (-1 for a reply) and the MTU it names (0: none).
    int16_t icmpType = -1;
    int16_t icmpCode = -1;
    uint32_t mtu = 0;
};

// A message from the socket's receive queue; source and ttl come from the
// socket (for raw IPv4 the IP header has them).
Answer MatchMessage(const SequenceTable& table, const SocketTraits& socket,
                    std::span<const uint8_t> message, const Address& source, uint8_t ttl);

// An entry of a datagram socket's error queue (either family).
struct QueuedErrorInfo {
    uint8_t origin = 0; // SO_EE_ORIGIN_*
    uint8_t type = 0;
    uint8_t code = 0;
    Address offender;
    Address originalDestination;
    uint32_t info = 0; // ee_info: the MTU of a "packet too big"
};
Answer MatchQueuedError(const SequenceTable& table, const SocketTraits& socket,
                        const QueuedErrorInfo& error, std::span<const uint8_t> original);

} // namespace probe::detail
