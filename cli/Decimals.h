#pragma once

// Numbers with a fixed count of decimals, the digits printf's "%.*f" gives
// (the double's exact value, rounded half to even) without its cost: a
// sweep's summaries write five of them a line.

#include <string>

namespace cli {

// decimals: 0 to 3.
void AppendFixed(std::string& line, double value, int decimals);

} // namespace cli
