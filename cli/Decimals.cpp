#include "cli/Decimals.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>

namespace cli {
namespace {

constexpr uint64_t kPowers[] = {1, 10, 100, 1000};
constexpr int kExponentBias = 1075; // of the mantissa as an integer

// The magnitude's exact value times 10^decimals, rounded half to even. The
// double is mantissa * 2^-shift with the mantissa below 2^53, so the
// product stays below 2^63 and the rounding is that of an integer division.
uint64_t ScaledUnits(uint64_t mantissa, int shift, int decimals) {
    uint64_t scaled = mantissa * kPowers[decimals];
    if (shift >= 64)
        return 0; // below half a unit
    if (shift == 0)
        return scaled;
    uint64_t units = scaled >> shift;
    uint64_t rest = scaled & ((uint64_t{1} << shift) - 1);
    uint64_t half = uint64_t{1} << (shift - 1);
    return units + (rest > half || (rest == half && (units & 1) != 0));
}

} // namespace

char* WriteFixed(char* out, double value, int decimals) {
    auto bits = std::bit_cast<uint64_t>(value);
    int biased = static_cast<int>(bits >> 52 & 0x7ff);
    // From 2^53 up, infinities and NaN: as printf writes them.
    if (biased > kExponentBias || decimals < 0 || decimals > 3) {
        auto [end, error] =
            std::to_chars(out, out + kFixedRoom, value, std::chars_format::fixed, decimals);
        return error == std::errc() ? end : out;
    }
    uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
    int shift = kExponentBias - 1; // a subnormal's
    if (biased != 0) {
        mantissa |= uint64_t{1} << 52;
        shift = kExponentBias - biased;
    }
    uint64_t units = ScaledUnits(mantissa, shift, decimals);
    // Three decimals whatever the count, cut to it: constant divisors.
    units *= kPowers[3 - decimals];
    char* end = out;
    if (bits >> 63)
        *end++ = '-';
    end = std::to_chars(end, out + kFixedRoom, units / 1000).ptr;
    auto fraction = static_cast<unsigned>(units % 1000);
    const char digits[] = {'.', static_cast<char>('0' + fraction / 100),
                           static_cast<char>('0' + fraction / 10 % 10),
                           static_cast<char>('0' + fraction % 10)};
    return std::copy_n(digits, decimals == 0 ? 0 : decimals + 1, end);
}

void AppendFixed(std::string& line, double value, int decimals) {
    char text[kFixedRoom];
    line.append(text, static_cast<size_t>(WriteFixed(text, value, decimals) - text));
}

} // namespace cli
