// Fixed decimals against printf's own digits (as to_chars gives them), on
// the values a summary holds and on the cases rounding gets wrong: ties
// the double holds exactly, values just either side of one, and those that
// go to the slow path.

#include "cli/Decimals.h"

#include <charconv>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

std::string Printf(double value, int decimals) {
    char text[400];
    auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return std::string(text, end.ptr);
}

std::string Fixed(double value, int decimals) {
    std::string line = "x";
    cli::AppendFixed(line, value, decimals);
    return line.substr(1);
}

void ExpectLikePrintf(double value) {
    for (int decimals = 0; decimals <= 3; ++decimals)
        ASSERT_EQ(Fixed(value, decimals), Printf(value, decimals))
            << std::hexfloat << value << " to " << decimals;
}

TEST(Fixed, WritesWhatPrintfWrites) {
    const double kInfinity = std::numeric_limits<double>::infinity();
    const std::vector<double> cases = {
        0.0, -0.0, 0.0005, 0.0015, 0.0625, 0.125, 0.5, 1.5, 2.5, 1.0625, 100.0, 33.333333333333336,
        -0.0004, -2.5, 1e-300, 4.9e-324, 0x1p52 + 0.5, 0x1p53, 1e300, kInfinity, -kInfinity,
        std::nan(""),
        // Round trips of 0.137 ms and a mean a half microsecond off.
        137 / 1000.0, 1234.5 / 1000.0, std::nextafter(0.0625, 1.0), std::nextafter(0.0625, 0.0)};
    for (double value : cases)
        ExpectLikePrintf(value);
}

// Every round trip in microseconds up to a second as a summary has it, and
// doubles of any size in a fixed random sequence.
TEST(Fixed, WritesWhatPrintfWritesOverWideRanges) {
    for (int64_t micros = 0; micros <= 1'000'000; micros += 7)
        ExpectLikePrintf(static_cast<double>(micros) / 1000.0);
    std::mt19937_64 random(25);
    std::uniform_real_distribution<double> exponent(-12.0, 17.0);
    for (int i = 0; i < 200'000; ++i)
        ExpectLikePrintf(std::pow(10.0, exponent(random)) * (i % 2 == 0 ? 1 : -1));
}

} // namespace
