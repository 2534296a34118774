#pragma once

// Host lists, one host per line: the one reader of the command, the
// exporter's reload and the monitor window. The rules:
//   - CR LF, CR and LF each end a line;
//   - blanks (space, tab, VT, FF) around a name go;
//   - empty lines and lines whose first non-blank is '#' are skipped;
//   - a '#' after a blank begins a comment to the end of the line
//     ("a#b" is a name);
//   - a UTF-8 byte-order mark at the start is ignored;
//   - a NUL byte is an error that names its line.
// A host named twice stays twice.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace probe {

// The most a host list may hold: a file that never ends is refused rather
// than read into all memory.
inline constexpr size_t kHostListLimit = size_t(32) * 1024 * 1024;

// Why a list could not be read: "line 3 holds a NUL byte", "not a regular
// file", an errno's text...
class HostListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::vector<std::string> ParseHostList(std::string_view bytes);

// What a path may name besides a regular file.
enum class HostSource {
    RegularFile, // never blocks: anything else is refused at once
    FileOrPipe,  // a pipe too, read until its writer closes it
};

// The hosts of the file at path; throws HostListError.
std::vector<std::string> ReadHostList(const std::string& path, HostSource source);

// The hosts of an open descriptor (standard input: a file, a pipe or a
// terminal), read to its end; throws HostListError.
std::vector<std::string> ReadHostList(int fd);

} // namespace probe
