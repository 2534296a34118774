#pragma once

// A classic BPF program for raw ICMP sockets. A raw socket sees every ICMP
// message the host receives; with this filter the kernel queues only the
// echo replies that carry our identifier and the ICMP errors that quote one
// of our requests, so other processes' traffic never costs us a wake-up or
// a place in the receive buffer.

#include <cstdint>
#include <linux/filter.h>
#include <vector>

namespace platform::icmp {

// The program for a raw socket of family (AF_INET or AF_INET6) whose
// requests carry identifier. An IPv4 raw socket's filter sees the IP header
// first; an IPv6 one sees the ICMPv6 header first. Our requests carry no IP
// options and no extension headers, so an error quotes them at a fixed
// offset. Empty for any other family.
std::vector<sock_filter> BuildEchoFilter(int family, uint16_t identifier);

// Attaches BuildEchoFilter's program to fd (SO_ATTACH_FILTER); returns 0 or
// the errno of the failure.
int AttachEchoFilter(int fd, int family, uint16_t identifier);

} // namespace platform::icmp
