#pragma once

// The order in which the system looks names up: the hosts line of
// nsswitch.conf, read as the C library reads it.

#include <string>
#include <vector>

namespace probe::detail {

struct NameService {
    enum class Kind { Files, Dns, Other };
    Kind kind;
    bool stopWhenNotFound = false; // "[NOTFOUND=return]" after it
};

// The services of the "hosts:" line, in order; the C library's own default
// where the text has no such line.
std::vector<NameService> ParseNameServices(const std::string& nsswitchText);

// nsswitch.conf as the system has it ("" where it cannot be read).
std::string ReadNsswitchConf();

} // namespace probe::detail
