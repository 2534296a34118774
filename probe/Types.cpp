// The plain value types of the probing core.

#include "probe/Prober.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace probe {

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
    char text[INET6_ADDRSTRLEN] = {};
    if (family == Family::IPv4)
        ::inet_ntop(AF_INET, &bytes, text, sizeof text);
    else if (family == Family::IPv6)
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
    if (status < kFirstErrorStatus || status > kLastErrorStatus)
        return kErrorSlots - 1;
    return status - kFirstErrorStatus;
}

double Statistics::RttStddevMicros() const {
    return received == 0 ? 0.0 : std::sqrt(rttM2 / static_cast<double>(received));
}

double Statistics::LossPercent() const {
    if (sent == 0)
        return 0.0;
    uint64_t failed = lost;
    for (uint64_t count : errors)
        failed += count;
    return 100.0 * static_cast<double>(failed) / static_cast<double>(sent);
}

bool SystemError::PrivilegeProblem() const {
    return error == EACCES || error == EPERM;
}

} // namespace probe
