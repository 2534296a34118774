#pragma once

// The lab's hosts and addresses, shared by the lab, its tools and the tests.
//
//   client 10.77.1.2 -- 10.77.1.1 router 10.77.2.1 -- 10.77.2.2 server
//          10.77.3.2 -- 10.77.3.1 near                (mtu 600)
//          10.77.4.1 -- 10.77.4.2 echo
//
// The client's route to the server's network has its MTU locked, so that a
// don't-fragment request too big for the far link always reaches the router
// and is answered there with "fragmentation needed".

#include <chrono>

namespace lab {

inline constexpr const char* kHosts[] = {"client", "router", "server", "near", "echo"};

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

} // namespace address

inline constexpr int kFarLinkMtu = 600;
// How long the responder holds back its late answers.
inline constexpr std::chrono::milliseconds kLateDelay{600};

} // namespace lab
