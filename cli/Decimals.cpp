#include "cli/Decimals.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace cli {
namespace {

constexpr uint64_t kPowers[] = {1, 10, 100, 1000};

// |value| * 10^decimals rounded half to even, exactly: the double is
// mantissa * 2^-shift, so the rounding is that of an integer division.
uint64_t ScaledUnits(double magnitude, int decimals) {
    int exponent = 0;
    double fraction = std::frexp(magnitude, &exponent);
    auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
    int shift = 53 - exponent; // at least 0 below 2^53
    unsigned __int128 scaled = static_cast<unsigned __int128>(mantissa) * kPowers[decimals];
    if (shift >= 64)
        return 0; // below half a unit: scaled is under 2^63
    auto units = static_cast<uint64_t>(scaled >> shift);
    if (shift == 0)
        return units;
    unsigned __int128 rest = scaled - (static_cast<unsigned __int128>(units) << shift);
    unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    return units + (rest > half || (rest == half && (units & 1) != 0));
}

} // namespace

void AppendFixed(std::string& line, double value, int decimals) {
    char text[400]; // DBL_MAX's 309 digits and the decimals
    if (!std::isfinite(value) || std::fabs(value) >= 0x1p53 || decimals < 0 || decimals > 3) {
        auto [end, error] =
            std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
        line.append(text, error == std::errc() ? end : text);
        return;
    }
    if (std::signbit(value))
        line += '-';
    uint64_t units = ScaledUnits(std::fabs(value), decimals);
    uint64_t power = kPowers[decimals];
    line.append(text, std::to_chars(text, text + sizeof text, units / power).ptr);
    if (decimals == 0)
        return;
    line += '.';
    uint64_t fraction = units % power;
    for (uint64_t digit = power / 10; digit > 0; digit /= 10)
        line += static_cast<char>('0' + fraction / digit % 10);
}

} // namespace cli
