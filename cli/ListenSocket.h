#pragma once

// The exporter's listening socket: a numeric address (never a name looked
// up) or every address of both families, bound and listening.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace cli {

// The address could not be listened on: what, where and why, ready to print.
class ListenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A non-blocking listening socket on address ("" for every address) and
// port (0: one the system picks); throws ListenError.
int Listen(const std::string& address, uint16_t port);

// The port a socket is bound to.
uint16_t BoundPort(int fd);

} // namespace cli
