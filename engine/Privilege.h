#pragma once

// Giving up privilege once the sockets that need it are open. A program that
// may open raw ICMP sockets (a file capability, set-uid, or root) opens them
// first, then calls DropCapabilities() before it starts any thread or loads
// anything a caller can choose; a privileged process also forgets the
// environment's load paths before a library that reads them starts up.

#include <span>

namespace platform {

// True when the calling thread holds any effective or permitted capability,
// or the process runs with an effective user or group other than its real
// one, or the loader started it in secure mode (set-uid, file capabilities;
// that stays true after DropCapabilities()).
bool ProcessIsPrivileged();

// The environment variables through which whoever starts the program picks
// code for it to load: Qt's plugin paths and the loader's.
std::span<const char* const> LoadPathVariables();

// Unsets every variable of LoadPathVariables(). Run it while the process is
// single-threaded and before Qt or any plugin loader starts.
void UnsetLoadPathVariables();

// Calls UnsetLoadPathVariables() when ProcessIsPrivileged().
void IgnoreLoadPathsWhenPrivileged();

// Returns to the real user and group, clears the effective, permitted and
// inheritable capability sets (and with them the ambient set) and sets
// no-new-privileges, so that nothing this process runs later can regain
// them; a process that is not ProcessIsPrivileged() is left as it is. Only
// a single-threaded process can give up privilege for good: raises
// Exception when a privileged one has other threads, or when a step fails.
void DropCapabilities();

// Whether DropCapabilities() gave privilege up: raw sockets can no longer
// be opened.
bool CapabilitiesDropped();

// What both programs say when ICMP is not permitted, and the command that
// lets every group of the machine's users ping without privilege.
inline constexpr const char* kLetPingHint =
    "Let Tarnwick ping: net.ipv4.ping_group_range or CAP_NET_RAW.";
inline constexpr const char* kLetPingCommand =
    "sudo sysctl -w net.ipv4.ping_group_range=\"0 2147483647\"";

} // namespace platform
