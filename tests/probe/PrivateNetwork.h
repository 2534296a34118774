#pragma once

// Tests that send or read ICMP on loopback run, as root, in network and
// mount namespaces of their own: loopback up, ICMP datagram sockets allowed,
// and /etc/hosts, resolv.conf and nsswitch.conf of the test's own, so that
// names resolve from a file the test writes, no lookup leaves the process's
// network and no other process's ICMP reaches the test.

#include <string>

namespace probe_test {

// Called by the test main before any thread starts, since a namespace
// belongs to the thread that enters it, and after the tests.
void EnterPrivateNetwork();
void LeavePrivateNetwork();

// Whether the namespaces were set up (only root can).
bool PrivateNetwork();

// Replaces the hosts file that name lookups read.
void WriteHosts(const std::string& text);
// Replaces one of the files that decide how names are looked up: "hosts",
// "resolv.conf" or "nsswitch.conf".
void WriteEtcFile(const std::string& name, const std::string& text);

// Runs a command (ip, nft) inside the private network; true on success.
bool Run(const std::string& command);

// Sets a sysctl of the private network ("net.ipv4.icmp_echo_ignore_all")
// through /proc/sys; true on success.
bool SetSysctl(const std::string& name, const std::string& value);

// Opens ICMP datagram sockets to everyone (the default here) or no one.
bool AllowDatagramSockets(bool allow);

} // namespace probe_test
