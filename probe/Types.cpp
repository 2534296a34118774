// The plain value types of the probing core.

#include "probe/Types.h"

#include <arpa/inet.h>
#include <charconv>
#include <cmath>
#include <cstring>

namespace probe {
namespace {

// Dotted decimal as inet_ntop writes it, without the sprintf behind it:
// a sweep's summaries name every address.
std::string IPv4Text(const in6_addr& bytes) {
    char text[INET_ADDRSTRLEN];
    char* end = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            *end++ = '.';
        end = std::to_chars(end, text + sizeof text, unsigned{bytes.s6_addr[i]}).ptr;
    }
    return std::string(text, end);
}

} // namespace

Address Address::FromIPv4(in_addr address) {
    Address result;
    result.family = Family::IPv4;
    std::memcpy(&result.bytes, &address, sizeof address);
    return result;
}

Address Address::FromIPv6(const in6_addr& address) {
    Address result;
    result.family = Family::IPv6;
    result.bytes = address;
    return result;
}

bool Address::operator==(const Address& other) const {
    return family == other.family && std::memcmp(&bytes, &other.bytes, sizeof bytes) == 0;
}

std::string Address::ToString() const {
    if (family == Family::IPv4)
        return IPv4Text(bytes);
    char text[INET6_ADDRSTRLEN] = {};
    if (family == Family::IPv6)
        ::inet_ntop(AF_INET6, &bytes, text, sizeof text);
    return text;
}

const char* FamilyName(Family family) {
    switch (family) {
    case Family::IPv4:
        return "ipv4";
    case Family::IPv6:
        return "ipv6";
    case Family::Any:
        break;
    }
    return "";
}

const char* StateName(State state) {
    switch (state) {
    case State::Answering:
        return "answering";
    case State::NotAnswering:
        return "not answering";
    case State::Unresolvable:
        return "unresolvable";
    case State::Unknown:
        break;
    }
    return "unknown";
}

size_t ErrorSlot(uint32_t status) {
    size_t slot = 0;
    for (const IcmpStatus& entry : kIcmpStatuses) {
        if (entry.code < kFirstErrorStatus || entry.code > kLastErrorStatus)
            continue;
        if (entry.code == status)
            return slot;
        ++slot;
    }
    return kErrorSlots - 1;
}

uint32_t ErrorSlotStatus(size_t slot) {
    for (const IcmpStatus& entry : kIcmpStatuses)
        if (entry.code >= kFirstErrorStatus && entry.code <= kLastErrorStatus && slot-- == 0)
            return entry.code;
    return 0;
}

double Statistics::RttStddevMicros() const {
    return received == 0 ? 0.0 : std::sqrt(rttM2 / static_cast<double>(received));
}

double Statistics::JitterMicros() const {
    return received < 2 ? 0.0 : rttJitterSumMicros / static_cast<double>(received - 1);
}

double Statistics::LossPercent() const {
    uint64_t failed = lost;
    for (uint64_t count : errors)
        failed += count;
    // A request still waiting for its reply is not lost yet: counted in,
    // a host that never answered would show less than 100 % while probed.
    uint64_t settled = received + failed;
    if (settled == 0)
        return 0.0;
    return 100.0 * static_cast<double>(failed) / static_cast<double>(settled);
}

bool Statistics::HasLossFigure() const {
    return sent > 0 || LossPercent() > 0;
}

bool SystemError::PrivilegeProblem() const {
    return platform::IsPrivilegeRefusal(error);
}

} // namespace probe
