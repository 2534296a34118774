#pragma once

// How the system looks names up, read as the C library reads it: the order
// of the hosts line of nsswitch.conf, and what of resolv.conf c-ares does not
// read itself.

#include <string>
#include <vector>

namespace probe::detail {

struct NameService {
    enum class Kind { Files, Dns, Other };
    Kind kind;
    bool stopWhenNotFound = false; // "[NOTFOUND=return]" after it
    bool mdns = false;             // nss-mdns ("mdns4_minimal", ...): .local names
};

// The services of the "hosts:" line, in order; the C library's own default
// where the text has no such line.
std::vector<NameService> ParseNameServices(const std::string& nsswitchText);

// A file as the system has it ("" where it cannot be read).
std::string ReadFile(const char* path);

// resolv.conf's "options timeout:N attempts:N" (and RES_OPTIONS's, which
// come after), which c-ares of Debian 12 does not know; 0 where not given.
struct DnsTries {
    int timeoutMillis = 0; // for the first try
    int attempts = 0;
};
DnsTries ParseDnsTries(const std::string& resolvConfText, const char* resOptions);

} // namespace probe::detail
