#pragma once

// Which of a name's addresses getaddrinfo would give first: a reachable one
// before one without a route, then the higher precedence of the C library's
// default table (IPv6 before IPv4 but for 6to4 and IPv4-compatible forms),
// then the order given.

#include "probe/Types.h"

#include <vector>

namespace probe::detail {

// Family::Any where there are none.
Address PreferredAddress(const std::vector<Address>& addresses);

// The C library's default precedence of a destination (RFC 3484's table).
int Precedence(const Address& address);

} // namespace probe::detail
