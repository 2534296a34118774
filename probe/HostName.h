#pragma once

// Whether a text can name a host at all, so that the core, the command and
// the monitor turn away the same texts before any lookup.

#include <string_view>

namespace probe {

// RFC 1123 host names, with the underscore that real zones use: dot-separated
// labels of 1 to 63 letters, digits, '-' and '_', neither beginning nor
// ending with '-', 253 characters at most (a final dot aside). Blanks, '/',
// '#' and control characters make no name. Address literals are not judged
// here.
bool IsHostName(std::string_view text);

} // namespace probe
