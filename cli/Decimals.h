#pragma once

// Numbers with a fixed count of decimals, the digits printf's "%.*f" gives
// (the double's exact value, rounded half to even) without its cost: a
// sweep's summaries write five of them a line.

#include <cstddef>
#include <string>

namespace cli {

// The most a number takes: DBL_MAX's 309 digits, a sign, the point and the
// decimals.
inline constexpr size_t kFixedRoom = 400;

// decimals: 0 to 3. WriteFixed writes at out, which has kFixedRoom bytes of
// room, and returns the end.
char* WriteFixed(char* out, double value, int decimals);
void AppendFixed(std::string& line, double value, int decimals);

} // namespace cli
