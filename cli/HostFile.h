#pragma once

// Host files: one host per line, as the window's device lists are written.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// The most a host file may hold (32 MiB, as the window's device lists): a
// pipe that never ends is refused rather than read into all memory.
inline constexpr size_t kHostFileLimit = size_t(32) * 1024 * 1024;

// The hosts of a file's bytes: CR LF, CR and LF each end a line, a NUL byte
// ends the text, blanks around a name go, empty lines and lines beginning
// with '#' are skipped. A host named twice stays twice.
std::vector<std::string> ParseHostList(std::string_view bytes);

// Reads a regular file or a pipe, "-" standard input; throws UsageError.
std::vector<std::string> ReadHostFile(const std::string& path);

} // namespace cli
