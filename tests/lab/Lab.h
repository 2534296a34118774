#pragma once

// The network test lab: network namespaces joined by veth links, with a
// router that forwards, drops and rejects (see Topology.h), in which test
// programs exchange real ICMP without any traffic leaving the machine.

#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace lab {

// True when this process runs inside the lab's client namespace.
bool Active();

// Why the lab is not active ("needs root", "nft not found", ...), for skipping.
const std::string& InactiveReason();

// Runs a shell command in the namespace of a lab host ("client", "router",
// "server", "near", "echo"), with that host's /etc files; returns its exit
// status, 128 + the signal that ended it, or -1 when there is no lab.
int Run(const std::string& host, const std::string& command);

// The main of every lab test program. As root outside a lab: sweeps labs
// left by dead runs, builds a new lab with names unique to this run, runs
// this same program again inside the client namespace, removes the lab
// whatever happened (also on SIGINT, SIGTERM and SIGHUP) and returns the
// inner run's status. Inside the lab, or where no lab can be built: calls
// runTests() with Active() and InactiveReason() set accordingly; a run
// without the lab whose tests all passed returns kSkippedStatus, unless
// TARNWICK_LAB_REQUIRED=1 makes a missing lab a failure. argv is passed on
// untouched, so call it before InitGoogleTest.
int Main(int argc, char** argv, const std::function<int()>& runTests);

// What a lab program returns when it ran without the lab (CTest's
// SKIP_RETURN_CODE of every lab test).
inline constexpr int kSkippedStatus = 77;

} // namespace lab

#define TARNWICK_REQUIRE_LAB()                                                                     \
    do {                                                                                           \
        if (!::lab::Active())                                                                      \
            GTEST_SKIP() << ::lab::InactiveReason();                                               \
    } while (0)
