/*
 * Finds which request an incoming ICMP message or queued socket error belongs to, and hands out
 * the sequence numbers that make this possible. The sequence is read from the bytes first and
 * picks a record from the table; the engine's decoder then judges the message against a key built
 * from that record. If the sequence cannot be read, names no used record or the decoder gives
 * neither a reply nor an error, the answer's kind stays None. Matching reads the table without
 * changing it, so releasing a number is left to the table's user.
 */
#include "probe/Matcher.h"

#include "engine/Icmp6Packet.h"
#include "engine/IcmpPacket.h"
#include "engine/IcmpShared.h"

#include <cstring>
#include <new>
#include <optional>
#include <type_traits>

namespace probe::detail {
namespace {

namespace icmp = platform::icmp;
using icmp::detail::Read16;

// The sequence number an ICMP message speaks of: its own for an echo
// reply, the quoted request's for an error (quoteHeader: the size of the
// quoted IP header, or 0 to read it from an IPv4 quote).
std::optional<uint16_t> SequenceOf(std::span<const uint8_t> icmp, uint8_t echoReply,
                                   bool (*isError)(uint8_t), size_t quoteHeader) {
    if (icmp.size() < icmp::kHeaderSize)
        return std::nullopt;
    if (icmp[0] == echoReply)
        return Read16(icmp, 6);
    // An error without a quote ends here, so quoted[0] below exists.
    if (!isError(icmp[0]) || icmp.size() <= icmp::kHeaderSize)
        return std::nullopt;
    auto quoted = icmp.subspan(icmp::kHeaderSize);
    // The low four bits of an IPv4 header's first byte give its length in 32-bit words. A quote
    // starting with 0x45 has 5 * 4 = 20 bytes of header, so the sequence is read at offset 26.
    size_t header = quoteHeader != 0 ? quoteHeader : static_cast<size_t>(quoted[0] & 0x0F) * 4;
    if (quoted.size() < header + icmp::kHeaderSize)
        return std::nullopt;
    return Read16(quoted, header + 6);
}

bool IsIcmpError(uint8_t type) {
    return type == icmp::kDestinationUnreachable || type == icmp::kSourceQuench ||
           type == icmp::kTimeExceeded || type == icmp::kParameterProblem;
}

// The four ICMPv6 error types are contiguous, 1 to 4, so a range test covers them.
bool IsIcmp6Error(uint8_t type) {
    return type >= icmp::kIcmp6DestinationUnreachable && type <= icmp::kIcmp6ParameterProblem;
}

// Copies the first four bytes as they lie, so the address stays in network byte order.
uint32_t Ipv4Of(const in6_addr& bytes) {
    uint32_t address;
    std::memcpy(&address, &bytes, sizeof address);
    return address;
}

Address FromIpv4(uint32_t address) {
    in_addr value{address};
    return Address::FromIPv4(value);
}

// The range check must come before the indexing, as the sequence comes from the wire and the table
// may be smaller than 65536. Settled records are returned too, since Release leaves their state
// alone; that lets late and duplicate replies match.
const Request* Pending(const SequenceTable& table, std::optional<uint16_t> sequence) {
    if (!sequence || !table.Contains(*sequence))
        return nullptr;
    const Request& request = table[*sequence];
    return request.state == SequenceState::Free ? nullptr : &request;
}

// Serves both families' decoded types. The ICMP type, code and MTU are copied for errors alone, so
// a reply keeps -1, -1 and 0. The TTL is left for the caller to fill in.
template <typename D> Answer FromVerdict(const D& decoded, uint16_t sequence, Address from) {
    Answer answer;
    if (decoded.verdict == icmp::Verdict::Reply)
        answer.kind = AnswerKind::Reply;
    else if (decoded.verdict == icmp::Verdict::Error)
        answer.kind = AnswerKind::Error;
    else
        return {};
    answer.sequence = sequence;
    answer.status = decoded.Status;
    answer.from = from;
    answer.bytes = static_cast<uint16_t>(decoded.DataSize);
    if (answer.kind == AnswerKind::Error) {
        answer.icmpType = decoded.IcmpType;
        answer.icmpCode = decoded.IcmpCode;
        answer.mtu = decoded.Mtu;
    }
    return answer;
}

Answer MatchIpv4(const SequenceTable& table, const SocketTraits& socket,
                 std::span<const uint8_t> message, uint32_t source, uint8_t ttl) {
    std::optional<uint16_t> sequence;
    if (socket.raw) {
        if (message.empty())
            return {};
        // A raw IPv4 socket delivers the IP header too, so its length is skipped to reach the ICMP
        // message. The decoder below still gets the whole packet.
        size_t header = static_cast<size_t>(message[0] & 0x0F) * 4;
        if (message.size() <= header)
            return {};
        sequence = SequenceOf(message.subspan(header), icmp::kEchoReply, IsIcmpError, 0);
    } else {
        sequence = SequenceOf(message, icmp::kEchoReply, IsIcmpError, 0);
    }
    const Request* request = Pending(table, sequence);
    if (request == nullptr)
        return {};
    icmp::EchoKey key;
    key.Destination = Ipv4Of(request->address);
    key.Identifier = socket.identifier;
    key.Sequence = *sequence;
    key.MatchIdentifier = socket.raw;
    icmp::Decoded decoded = socket.raw ? icmp::DecodeIpPacket(message, key)
                                       : icmp::DecodeIcmpMessage(message, source, ttl, 0, key);
    Answer answer = FromVerdict(decoded, *sequence, FromIpv4(decoded.Source));
    answer.ttl = decoded.Ttl;
    return answer;
}

Answer MatchIpv6(const SequenceTable& table, const SocketTraits& socket,
                 std::span<const uint8_t> message, const in6_addr& source, uint8_t hopLimit) {
    // No IP header is skipped here even for a raw socket, because IPv6 sockets deliver the message
    // from the ICMPv6 header on. The quoted header's size is passed in, as IPv6 has no length
    // field for it.
    std::optional<uint16_t> sequence =
        SequenceOf(message, icmp::kIcmp6EchoReply, IsIcmp6Error, icmp::kIpv6HeaderSize);
    const Request* request = Pending(table, sequence);
    if (request == nullptr)
        return {};
    icmp::EchoKey6 key;
    key.Destination = request->address;
    key.Identifier = socket.identifier;
    key.Sequence = *sequence;
    key.MatchIdentifier = socket.raw;
    icmp::Decoded6 decoded = icmp::DecodeIcmp6Message(message, source, hopLimit, key);
    Answer answer = FromVerdict(decoded, *sequence, Address::FromIPv6(decoded.Source));
    answer.ttl = decoded.HopLimit;
    return answer;
}

} // namespace

// calloc's bytes are objects of such a type, with every field 0.
static_assert(std::is_aggregate_v<Request> && std::is_trivially_destructible_v<Request>);

template <typename T> SequenceTable::ZeroedArray<T> SequenceTable::Allocated(uint32_t size) {
    ZeroedArray<T> items(static_cast<T*>(std::calloc(size, sizeof(T))));
    if (!items)
        throw std::bad_alloc();
    return items;
}

SequenceTable::SequenceTable(uint32_t size)
    : size_(size)
    , requests_(Allocated<Request>(size))
    , ring_(Allocated<uint16_t>(size))
    , free_(size) {}

// Numbers that were never used go first, then the ring from its oldest entry. Once unused_ reaches
// size_, free_ equals the ring's length, so the test at the top also guards against an empty ring.
// Apart from the serial, the record keeps its old contents until the caller overwrites them.
bool SequenceTable::Allocate(uint16_t& sequence) {
    if (free_ == 0)
        return false;
    if (unused_ < size_) {
        sequence = static_cast<uint16_t>(unused_++);
    } else {
        sequence = ring_[head_];
        head_ = (head_ + 1) % size_;
    }
    --free_;
    requests_[sequence].serial = ++serial_;
    return true;
}

// The free numbers less the never used ones are those already in the ring. With size_ 8, unused_ 5
// and free_ 4, that is 4 - 3 = 1, so the number goes one place past head_. Release a number once
// per Allocate, or the ring would hand it out twice.
void SequenceTable::Release(uint16_t sequence) {
    uint32_t released = free_ - (size_ - unused_);
    ring_[(head_ + released) % size_] = sequence;
    ++free_;
}

Answer MatchMessage(const SequenceTable& table, const SocketTraits& socket,
                    std::span<const uint8_t> message, const Address& source, uint8_t ttl) {
    if (socket.family == Family::IPv6)
        return MatchIpv6(table, socket, message, source.bytes, ttl);
    return MatchIpv4(table, socket, message, Ipv4Of(source.bytes), ttl);
}

Answer MatchQueuedError(const SequenceTable& table, const SocketTraits& socket,
                        const QueuedErrorInfo& error, std::span<const uint8_t> original) {
    std::optional<uint16_t> sequence;
    // The original starts at its ICMP header, with no IP header to skip, so the sequence is at
    // offset 6. If it is too short, the sequence stays empty and Pending returns null.
    if (original.size() >= icmp::kHeaderSize)
        sequence = Read16(original, 6);
    const Request* request = Pending(table, sequence);
    if (request == nullptr)
        return {};
    if (socket.family == Family::IPv6) {
        icmp::QueuedError6 queued{error.origin,
                                  error.type,
                                  error.code,
                                  error.offender.bytes,
                                  error.originalDestination.bytes,
                                  error.info};
        // The identifier is not compared, since on a datagram socket the kernel chooses it.
        icmp::EchoKey6 key{request->address, socket.identifier, *sequence, false};
        icmp::Decoded6 decoded = icmp::DecodeQueuedError6(queued, original, key);
        return FromVerdict(decoded, *sequence, Address::FromIPv6(decoded.Source));
    }
    icmp::QueuedError queued{error.origin,
                             error.type,
                             error.code,
                             Ipv4Of(error.offender.bytes),
                             Ipv4Of(error.originalDestination.bytes),
                             error.info};
    icmp::EchoKey key{Ipv4Of(request->address), socket.identifier, *sequence, false};
    icmp::Decoded decoded = icmp::DecodeQueuedError(queued, original, key);
    return FromVerdict(decoded, *sequence, FromIpv4(decoded.Source));
}

} // namespace probe::detail
