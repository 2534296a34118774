#pragma once

// Building, removing and sweeping labs: the part of the lab that runs as
// root outside it, in the program's first run and in the sweep tool.

#include "tests/lab/Process.h"

#include <memory>
#include <string>
#include <sys/types.h>

namespace lab::setup {

// Holds the run's prefix in the lab program's environment, for the inner run
// and the tools it starts.
inline constexpr const char* kPrefixVariable = "TARNWICK_LAB";
inline constexpr const char* kNamespaceDirectory = "/run/netns/";
inline constexpr const char* kEtcDirectory = "/etc/netns/";
// The wire host's switch sockets and logs, in a folder named as its namespace.
inline constexpr const char* kWireDirectory = "/run/tarnwick-lab/";
// The first line of every /etc file the lab puts in place.
inline constexpr const char* kEtcMarker = "# tarnwick test lab";

// "tw<pid>": a run's names start with the pid of the process that owns it.
std::string PrefixFor(pid_t owner);
std::string NamespaceName(const std::string& prefix, const std::string& host);

// Builds every host, link, address, route, setting and rule of the lab;
// throws std::runtime_error naming the step that failed.
void Build(const std::string& prefix);

// Starts the echo host's responder and waits until it listens.
std::unique_ptr<Child> StartResponder(const std::string& prefix);

// Removes a lab, also a partly built one: the processes left in its
// namespaces, the namespaces and their /etc/netns files.
void Remove(const std::string& prefix);

// Removes the labs whose owning process is gone.
void SweepDeadLabs();

} // namespace lab::setup
