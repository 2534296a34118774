#pragma once

// Raw ICMP sockets for probers that start after the program has given up
// its privilege (a file capability, or root where the kernel refuses root
// datagram ICMP sockets): a program opens them first, then drops the
// capability, and hands dup()s to each prober through Options::presetSockets.

#include <vector>

namespace probe {

// One raw socket of each family whose datagram ICMP sockets the kernel
// refuses (net.ipv4.ping_group_range), where this process may open raw ones;
// none for a family whose datagram sockets open. The sockets take in no
// message until a prober adopts them. The caller owns and closes them.
std::vector<int> OpenRawSocketsWhereNeeded();

} // namespace probe
