#include "cli/AddressBlock.h"

#include "cli/Options.h"
#include "probe/Prober.h"

#include <arpa/inet.h>
#include <charconv>
#include <optional>

namespace cli {
namespace {

using Number = unsigned __int128;

struct Parsed {
    probe::Family family = probe::Family::Any;
    Number value = 0;
};

int Bits(probe::Family family) {
    return family == probe::Family::IPv4 ? 32 : 128;
}

std::optional<Parsed> ParseAddress(const std::string& text) {
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1)
        return Parsed{probe::Family::IPv4, Number(ntohl(v4.s_addr))};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1)
        return std::nullopt;
    Number value = 0;
    for (uint8_t byte : v6.s6_addr)
        value = value << 8 | byte;
    return Parsed{probe::Family::IPv6, value};
}

std::string AddressText(probe::Family family, Number value) {
    if (family == probe::Family::IPv4) {
        in_addr v4{};
        v4.s_addr = htonl(uint32_t(value));
        return probe::Address::FromIPv4(v4).ToString();
    }
    in6_addr v6{};
    for (int i = 15; i >= 0; --i, value >>= 8)
        v6.s6_addr[i] = uint8_t(value);
    return probe::Address::FromIPv6(v6).ToString();
}

struct Span {
    probe::Family family;
    Number first;
    Number last;
};

[[noreturn]] void Refuse(const std::string& why) {
    throw UsageError("-g: " + why);
}

std::optional<int> ParsePrefix(std::string_view text, int bits) {
    int prefix = -1;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), prefix);
    if (error != std::errc() || end != text.data() + text.size() || prefix < 0 || prefix > bits)
        return std::nullopt;
    return prefix;
}

Span BlockSpan(const std::string& block) {
    size_t slash = block.find('/');
    std::optional<Parsed> address = ParseAddress(block.substr(0, slash));
    if (!address)
        Refuse("'" + block + "' is not ADDR/PREFIX");
    int bits = Bits(address->family);
    std::optional<int> prefix = ParsePrefix(std::string_view(block).substr(slash + 1), bits);
    if (!prefix)
        Refuse("'" + block + "': the prefix is not a whole number from 0 to " +
               std::to_string(bits));
    int hostBits = bits - *prefix;
    // A /0 of IPv6 has as many addresses as the number holds.
    Number size = hostBits == 128 ? Number(0) : Number(1) << hostBits;
    Number first = address->value & ~(size - 1);
    Span span{address->family, first, first + (size - 1)};
    if (address->family == probe::Family::IPv4 && *prefix <= 30) {
        ++span.first;
        --span.last;
    }
    return span;
}

Span RangeSpan(const std::string& firstText, const std::string& lastText) {
    std::optional<Parsed> first = ParseAddress(firstText);
    std::optional<Parsed> last = ParseAddress(lastText);
    for (const auto& [parsed, text] : {std::pair{first, firstText}, std::pair{last, lastText}})
        if (!parsed)
            Refuse("'" + text + "' is not an address");
    if (first->family != last->family)
        Refuse("'" + firstText + "' and '" + lastText + "' are of different families");
    if (first->value > last->value)
        Refuse("'" + firstText + "' comes after '" + lastText + "'");
    return {first->family, first->value, last->value};
}

} // namespace

bool IsAddressBlock(std::string_view text) {
    size_t slash = text.find('/');
    return slash != std::string_view::npos &&
           ParseAddress(std::string(text.substr(0, slash))).has_value();
}

std::vector<std::string> GenerateAddresses(const std::vector<std::string>& arguments, bool force) {
    Span span{};
    if (arguments.size() == 1 && arguments[0].find('/') != std::string::npos)
        span = BlockSpan(arguments[0]);
    else if (arguments.size() == 2)
        span = RangeSpan(arguments[0], arguments[1]);
    else
        Refuse("give one ADDR/PREFIX, or a first and a last address");
    uint64_t limit = force ? kLargestForcedBlock : kLargestBlock;
    // Compared before adding one, which a whole IPv6 space would overflow.
    if (span.last - span.first >= Number(limit))
        Refuse(
            "more than " + std::to_string(limit) + " addresses" +
            (force ? "" : " (--force allows up to " + std::to_string(kLargestForcedBlock) + ")"));
    std::vector<std::string> addresses;
    addresses.reserve(size_t(span.last - span.first + 1));
    for (Number value = span.first;; ++value) {
        addresses.push_back(AddressText(span.family, value));
        if (value == span.last)
            break;
    }
    return addresses;
}

} // namespace cli
