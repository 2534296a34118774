#pragma once

// Opening the core's ICMP sockets: non-blocking, time-stamped on receive,
// datagram where the kernel admits the process, raw (filtered to our
// identifier) otherwise.

#include "probe/Types.h"

#include <cstdint>

namespace probe::detail {

struct OpenedSocket {
    int fd = -1;
    bool raw = false;
    uint16_t identifier = 0; // on a raw socket; the kernel picks a datagram one's
    int error = 0;           // errno where fd < 0
    Family family = Family::Any;
};

OpenedSocket OpenIcmpSocket(Family family, const Options& options);
// Takes over a socket opened elsewhere (Options::presetSockets), configured
// as OpenIcmpSocket configures its own; closes it where that fails.
OpenedSocket AdoptIcmpSocket(int fd, const Options& options);

// The engine's status for a send to destination that failed with error. A
// send to a broadcast address without SO_BROADCAST fails with EACCES, and
// so does one along a "prohibit" route; connecting a UDP socket that may
// broadcast tells them apart without sending anything.
uint32_t StatusForSendFailure(int error, const Address& destination);

// The MTU of the path to destination as the kernel knows it (a route's, or
// one that "packet too big" taught it), read through a connected UDP socket
// without sending anything; 0 where it cannot tell.
uint32_t PathMtu(const Address& destination);

} // namespace probe::detail
