// Feeds arbitrary bytes to the reply matcher as each kind of socket would
// read them, against tables whose every number is in flight, and settles
// what matches. The first bytes choose the socket and the source.

#include "probe/Matcher.h"
#include "tests/engine/fuzz/FuzzInput.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <linux/errqueue.h>
#include <vector>

namespace {

using namespace probe::detail;
using probe::Address;
using probe::Family;

// Messages carrying this identifier can match unless selector bit 8 swaps in the one read from the
// input.
constexpr uint16_t kIdentifier = 0x1234;

// Where the seed corpus's requests went.
Address Destination(Family family) {
    Address address;
    address.family = family;
    if (family == Family::IPv6)
        ::inet_pton(AF_INET6, "2001:db8::1", &address.bytes);
    else
        ::inet_pton(AF_INET, "10.0.0.1", &address.bytes);
    return address;
}

// Every sequence number in flight to Destination(family).
SequenceTable& Table(Family family) {
    static SequenceTable* tables[2] = {};
    SequenceTable*& table = tables[family == Family::IPv6 ? 1 : 0];
    // Each family's table is built on first use and kept for the life of the process, so later
    // inputs don't pay for filling it again.
    if (table == nullptr) {
        table = new SequenceTable;
        uint16_t sequence;
        // Runs until Allocate has no number left to give, so any sequence number in a message
        // finds an entry in flight.
        while (table->Allocate(sequence)) {
            (*table)[sequence].address = Destination(family).bytes;
            (*table)[sequence].state = SequenceState::Sent;
        }
    }
    return *table;
}

Address SourceOf(Family family, const uint8_t* bytes) {
    // Sixteen bytes must be readable for either family; IPv4 then uses just the first four.
    in6_addr address;
    std::memcpy(&address, bytes, sizeof address);
    if (family == Family::IPv6)
        return Address::FromIPv6(address);
    in_addr v4;
    std::memcpy(&v4, bytes, sizeof v4);
    return Address::FromIPv4(v4);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::FuzzInput input(data, size);
    uint8_t selector;
    uint16_t identifier;
    uint8_t sourceBytes[16];
    uint8_t typeAndCode;
    if (!input.Take(selector, identifier, sourceBytes, typeAndCode))
        return 0;
    Family family = selector & 1 ? Family::IPv6 : Family::IPv4;
    // Selector 0x15, for example, is 1 + 4 + 16: IPv6, a queued error, the table's own destination
    // and the fixed identifier.
    SocketTraits socket{family, (selector & 2) != 0, selector & 8 ? identifier : kIdentifier};
    Address source = SourceOf(family, sourceBytes);
    std::vector<uint8_t> message = input.Rest();
    SequenceTable& table = Table(family);
    Answer answer;
    if (selector & 4) {
        QueuedErrorInfo error;
        error.origin = family == Family::IPv6 ? SO_EE_ORIGIN_ICMP6 : SO_EE_ORIGIN_ICMP;
        // One byte gives both fields, so each stays within 0 to 15: 0x31 becomes type 3, code 1.
        error.type = typeAndCode >> 4;
        error.code = typeAndCode & 0x0F;
        error.offender = source;
        error.originalDestination = selector & 16 ? Destination(family) : source;
        answer = MatchQueuedError(table, socket, error, message);
    } else {
        answer = MatchMessage(table, socket, message, source, 64);
    }
    if (answer.kind == AnswerKind::None)
        return 0;
    // A match must name a number the table holds and claim no more bytes than the message had;
    // aborting makes the fuzzer report the input.
    if (!table.Contains(answer.sequence) || answer.bytes > message.size())
        std::abort();
    return 0;
}
