#pragma once

// The lab's hosts and addresses, shared by the lab, its tools and the tests.
//
//   client 10.77.1.2 -- 10.77.1.1 router 10.77.2.1 -- 10.77.2.2 server
//          fd77:1::2    fd77:1::1        (mtu 600, IPv4 only)  10.78.0.0/16
//                                        fd77:2::1 -- fd77:2::2  fd77:78::/64
//                                        (mtu 1280, IPv6 only)
//          10.77.3.2 -- 10.77.3.1 near
//          fd77:3::2    fd77:3::1
//          10.77.4.1 -- 10.77.4.2 echo
//          fd77:4::1    fd77:4::2
//          10.77.5.1 -- wire -- 10.77.5.2 slow   (20 ms round trip)
//          fd77:5::1            fd77:5::2
//          10.77.6.1 -- wire -- 10.77.6.2 slow   (20 ms round trip, jittered)
//          fd77:6::1            fd77:6::2
//
// The router and the server have a link for each family: IPv6 needs an MTU
// of at least 1280, and the IPv4 link's 600 keeps "fragmentation needed"
// within reach of the engine's small requests. The client's IPv4 route to
// the server's network has its MTU locked, so that "fragmentation needed"
// never lowers it; the path MTU that "packet too big" teaches IPv6 expires
// within a clock tick. So every request too big for the far link (a few
// milliseconds after the last, for IPv6) reaches the router and is answered
// there.
//
// The wire host joins the client's links to the slow host through a
// vde_switch and a wirefilter each, which delay every frame both ways.
//
// A path of five hops, for tracing (10.76.1.0 up to 10.76.7.0/24, and
// fd76:1:: up to fd76:7::/64):
//
//   client -- hop1 -- hop2 -+- hop3a -+- hop4 -- wire -- far
//                           +- hop3b -+
//
// hop2 sends no "time exceeded", loses one request in kLossOneIn on its
// way on, and sends requests to far by hop3a and hop3b in turn; hop4
// limits its "time exceeded" to kHopLimitPerSecond; the wire delays each
// way by kDelay.

#include <chrono>

namespace lab {

inline constexpr const char* kHosts[] = {"client", "router", "server", "near", "echo",
                                         "slow",   "wire",   "hop1",   "hop2", "hop3a",
                                         "hop3b",  "hop4",   "far"};

namespace address {

inline constexpr const char* kClient = "10.77.1.2";
// The router's side towards the client: the source of its ICMP errors.
inline constexpr const char* kRouter = "10.77.1.1";
inline constexpr const char* kServer = "10.77.2.2";

// Further addresses of the server, which the router's forward chain keeps
// echo requests from reaching.
inline constexpr const char* kDropped = "10.77.2.10";
inline constexpr const char* kNetUnreachable = "10.77.2.11";
inline constexpr const char* kHostUnreachable = "10.77.2.12";
inline constexpr const char* kProtocolUnreachable = "10.77.2.13";
inline constexpr const char* kPortUnreachable = "10.77.2.14";
inline constexpr const char* kAdminProhibited = "10.77.2.15";
// One echo request in kLossOneIn, at random, is dropped on its way here.
inline constexpr const char* kLossy = "10.77.2.20";

// The server answers every address of this network (a local route on its
// loopback), for sweeps: kSweepFirst up to 10.78.255.255.
inline constexpr const char* kSweepNetwork = "10.78.0.0/16";
inline constexpr const char* kSweepFirst = "10.78.0.0";

// The client's own "prohibit" route refuses every send to this network.
inline constexpr const char* kProhibitedNetwork = "10.77.10.0/24";
inline constexpr const char* kProhibitedRoute = "10.77.10.1";

// Directly on the client's second link: requests arrive there as sent.
inline constexpr const char* kNear = "10.77.3.1";
inline constexpr const char* kNearLinkBroadcast = "10.77.3.255";

// The echo host ignores echo requests itself; our responder answers for
// these addresses, each in its own wrong way.
inline constexpr const char* kEcho = "10.77.4.2";
inline constexpr const char* kLateReply = "10.77.4.10";
inline constexpr const char* kDuplicateReply = "10.77.4.11";
inline constexpr const char* kBadChecksumReply = "10.77.4.12";
inline constexpr const char* kWrongSourceReply = "10.77.4.13"; // answered from kEcho
inline constexpr const char* kLateUnreachable = "10.77.4.14";  // host unreachable, late
// Answered as another process's request would be: the same sequence number
// under another identifier.
inline constexpr const char* kOtherIdentifierReply = "10.77.4.15";

// Behind the wire: kDelay each way, and kDelay give or take kJitter.
inline constexpr const char* kDelayed = "10.77.5.2";
inline constexpr const char* kJittered = "10.77.6.2";

// The path's hops as the client sees them: each answers from the address
// it sends back to the client by.
namespace path {
inline constexpr const char* kHop1 = "10.76.1.1";
inline constexpr const char* kHop2 = "10.76.2.2"; // never answers
inline constexpr const char* kHop3a = "10.76.3.2";
inline constexpr const char* kHop3b = "10.76.4.2";
inline constexpr const char* kHop4 = "10.76.5.2";
inline constexpr const char* kHop4Other = "10.76.6.2"; // towards hop3b
inline constexpr const char* kFar = "10.76.7.2";
} // namespace path

namespace v6 {

inline constexpr const char* kClient = "fd77:1::2";
inline constexpr const char* kRouter = "fd77:1::1";
inline constexpr const char* kServer = "fd77:2::2";

// Rejected or dropped by the router's forward chain, as in IPv4.
inline constexpr const char* kDropped = "fd77:2::10";
inline constexpr const char* kNoRoute = "fd77:2::11";
inline constexpr const char* kAddressUnreachable = "fd77:2::12";
inline constexpr const char* kAdminProhibited = "fd77:2::13";
inline constexpr const char* kPortUnreachable = "fd77:2::14";

inline constexpr const char* kProhibitedNetwork = "fd77:10::/64";
inline constexpr const char* kProhibitedRoute = "fd77:10::1";
inline constexpr const char* kLossy = "fd77:2::20";

inline constexpr const char* kSweepNetwork = "fd77:78::/64";
inline constexpr const char* kSweepFirst = "fd77:78::";

inline constexpr const char* kNear = "fd77:3::1";

// The responder answers these as their IPv4 namesakes.
inline constexpr const char* kEcho = "fd77:4::2";
inline constexpr const char* kLateReply = "fd77:4::10";
inline constexpr const char* kDuplicateReply = "fd77:4::11";
inline constexpr const char* kWrongSourceReply = "fd77:4::13"; // answered from kEcho
inline constexpr const char* kOtherIdentifierReply = "fd77:4::15";

inline constexpr const char* kDelayed = "fd77:5::2";
inline constexpr const char* kJittered = "fd77:6::2";

namespace path {
inline constexpr const char* kHop1 = "fd76:1::1";
inline constexpr const char* kHop2 = "fd76:2::2";
inline constexpr const char* kHop3a = "fd76:3::2";
inline constexpr const char* kHop3b = "fd76:4::2";
inline constexpr const char* kHop4 = "fd76:5::2";
inline constexpr const char* kHop4Other = "fd76:6::2";
inline constexpr const char* kFar = "fd76:7::2";
} // namespace path

} // namespace v6
} // namespace address

// Names in the lab's hosts files beside each host's own ("server",
// "server.lab", ...): IPv6 only, both families, and one that tests move.
namespace name {

inline constexpr const char* kServer6 = "server6.lab"; // v6::kServer only
inline constexpr const char* kDualStack = "dual.lab";  // kServer, then v6::kServer
inline constexpr const char* kMoving = "moving.lab";   // kServer, until moved
inline constexpr const char* kUnknown = "nosuch.lab";  // in no hosts file
inline constexpr const char* kFar = "far.lab";         // path::kFar, then v6::path::kFar

} // namespace name

inline constexpr int kFarLinkMtu = 600;
inline constexpr int kFarLinkMtu6 = 1280;
// The client's links to the router and to the near host.
inline constexpr int kClientLinkMtu = 1500;
// How long the responder holds back its late answers.
inline constexpr std::chrono::milliseconds kLateDelay{600};
// The wirefilter's delay each way, and the jittered link's spread around it
// (evenly distributed).
inline constexpr std::chrono::milliseconds kDelay{10};
inline constexpr std::chrono::milliseconds kJitter{5};
// The lossy addresses lose one echo request in this many, at random.
inline constexpr int kLossOneIn = 10;
// The "time exceeded" answers hop4 sends in a second, at most.
inline constexpr int kHopLimitPerSecond = 2;

} // namespace lab
