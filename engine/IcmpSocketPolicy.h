#pragma once

// Which kind of ICMP socket to open, and when a datagram socket's failure
// leaves a raw one to try: one rule for the echo engine and the probing
// core alike.

#include <cerrno>
#include <cstdint>

namespace platform {

// The default takes the unprivileged datagram socket where the kernel
// allows it and a raw socket otherwise.
enum class IcmpSocketPolicy : uint8_t { PreferDatagram, DatagramOnly, RawOnly };

// The datagram socket's errors that a raw socket may get round: not allowed
// (outside ping_group_range) or not built into this kernel. Any other error
// (no descriptors, no memory) would hit the raw socket as well.
inline bool FallsBackToRaw(int error) {
    return error == EACCES || error == EPERM || error == EPROTONOSUPPORT ||
           error == ESOCKTNOSUPPORT || error == EAFNOSUPPORT;
}

// Whether a socket's errno means "not allowed", which privilege would mend.
inline bool IsPrivilegeRefusal(int error) {
    return error == EACCES || error == EPERM;
}

} // namespace platform
