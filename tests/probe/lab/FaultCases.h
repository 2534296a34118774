/*
 * Pairs each lab target and set of options with the one outcome that every request to it must
 * have. FaultTest runs one prober per setting over that setting's rows, then checks each row's
 * kind, status, sender and MTU against the run. A row carries no index: its run follows from the
 * setting's value and its host from how many rows of the same setting stand before it. The arrays
 * are inline, so all files that include them share the same objects, and rows can be told apart by
 * address.
 */
#pragma once

// Every fault of the lab: what a request to each target comes to, with the
// options it needs. The prober's and the command's lab tests both hold
// their reports to it.

#include "engine/IcmpRecords.h"
#include "probe/Prober.h"
#include "tests/lab/Topology.h"

#include <cstdint>

namespace probelab {

// The options a case needs: each group runs in one prober, all at once.
enum class Setting { Plain, TtlOne, TooBig, Oversize };
// Keep this in the enum's order and complete: FaultTest stores one run per entry and picks it by
// the setting's numeric value. TooBig is 2, so its cases are looked up in the third run; a swapped
// entry would have them judged against another group's.
inline constexpr Setting kSettings[] = {Setting::Plain, Setting::TtlOne, Setting::TooBig,
                                        Setting::Oversize};

struct FaultCase {
    const char* name;
    Setting setting;
    // Compared as text with the address an outcome reports, so it must be spelled as
    // Address::ToString writes it. FaultTest also compares the pointer itself with the address
    // constants, so a row looked up that way must use the constant rather than an equal literal.
    const char* target;
    probe::OutcomeKind kind;
    // IPv6 rows use the same IP_ codes as IPv4 ones. For errors it also selects the counter,
    // through ErrorSlot, that must equal the number of requests.
    uint32_t status;
    // For an error, null also means that the request was refused before it left: FaultTest then
    // expects nothing counted as sent and a negative ICMP type. With a router named, the requests
    // count as sent.
    const char* from; // nullptr: nobody
    // Checked for every case, so the default of 0 demands that the outcome names no MTU.
    uint32_t mtu = 0; // that a "packet too big" names
};

namespace v6 = lab::address::v6;
namespace address = lab::address;
inline constexpr auto kReply = probe::OutcomeKind::Reply;
inline constexpr auto kTimeout = probe::OutcomeKind::Timeout;
inline constexpr auto kError = probe::OutcomeKind::Error;

// Rows may be added anywhere, since places are counted afresh: TtlExpires is host 0 of the TtlOne
// run and HopLimitExpires6 host 1, whatever stands between them. A target may recur under another
// setting, as kServer does, but a lookup by target returns its first row.
inline const FaultCase kCases[] = {
    {"Answered", Setting::Plain, address::kServer, kReply, IP_SUCCESS, address::kServer},
    {"AnsweredNear", Setting::Plain, address::kNear, kReply, IP_SUCCESS, address::kNear},
    {"AnsweredSweep", Setting::Plain, "10.78.200.3", kReply, IP_SUCCESS, "10.78.200.3"},
    {"Dropped", Setting::Plain, address::kDropped, kTimeout, IP_REQ_TIMED_OUT, nullptr},
    {"NetUnreachable", Setting::Plain, address::kNetUnreachable, kError, IP_DEST_NET_UNREACHABLE,
     address::kRouter},
    {"HostUnreachable", Setting::Plain, address::kHostUnreachable, kError, IP_DEST_HOST_UNREACHABLE,
     address::kRouter},
    {"ProtocolUnreachable", Setting::Plain, address::kProtocolUnreachable, kError,
     IP_DEST_PROT_UNREACHABLE, address::kRouter},
    {"PortUnreachable", Setting::Plain, address::kPortUnreachable, kError, IP_DEST_PORT_UNREACHABLE,
     address::kRouter},
    {"AdminProhibited", Setting::Plain, address::kAdminProhibited, kError, IP_DEST_ADMIN_PROHIBITED,
     address::kRouter},
    {"ProhibitRoute", Setting::Plain, address::kProhibitedRoute, kError, IP_DEST_ADMIN_PROHIBITED,
     nullptr},
    {"LinkBroadcast", Setting::Plain, address::kNearLinkBroadcast, kError, IP_BAD_DESTINATION,
     nullptr},
    {"LateReply", Setting::Plain, address::kLateReply, kTimeout, IP_REQ_TIMED_OUT, nullptr},
    {"DuplicateReply", Setting::Plain, address::kDuplicateReply, kReply, IP_SUCCESS,
     address::kDuplicateReply},
    {"BadChecksum", Setting::Plain, address::kBadChecksumReply, kTimeout, IP_REQ_TIMED_OUT,
     nullptr},
    {"WrongSource", Setting::Plain, address::kWrongSourceReply, kTimeout, IP_REQ_TIMED_OUT,
     nullptr},
    {"OtherIdentifier", Setting::Plain, address::kOtherIdentifierReply, kTimeout, IP_REQ_TIMED_OUT,
     nullptr},
    {"LateUnreachable", Setting::Plain, address::kLateUnreachable, kTimeout, IP_REQ_TIMED_OUT,
     nullptr},
    {"TtlExpires", Setting::TtlOne, address::kServer, kError, IP_TTL_EXPIRED_TRANSIT,
     address::kRouter},
    {"TooBig", Setting::TooBig, address::kServer, kError, IP_PACKET_TOO_BIG, address::kRouter,
     lab::kFarLinkMtu},
    {"LocalTooBig", Setting::Oversize, address::kNear, kError, IP_PACKET_TOO_BIG, nullptr,
     lab::kClientLinkMtu},

    {"Answered6", Setting::Plain, v6::kServer, kReply, IP_SUCCESS, v6::kServer},
    {"AnsweredNear6", Setting::Plain, v6::kNear, kReply, IP_SUCCESS, v6::kNear},
    {"AnsweredSweep6", Setting::Plain, "fd77:78::c8:3", kReply, IP_SUCCESS, "fd77:78::c8:3"},
    {"Dropped6", Setting::Plain, v6::kDropped, kTimeout, IP_REQ_TIMED_OUT, nullptr},
    {"NoRoute6", Setting::Plain, v6::kNoRoute, kError, IP_DEST_NET_UNREACHABLE, v6::kRouter},
    {"AddressUnreachable6", Setting::Plain, v6::kAddressUnreachable, kError,
     IP_DEST_HOST_UNREACHABLE, v6::kRouter},
    {"AdminProhibited6", Setting::Plain, v6::kAdminProhibited, kError, IP_DEST_ADMIN_PROHIBITED,
     v6::kRouter},
    {"ProhibitRoute6", Setting::Plain, v6::kProhibitedRoute, kError, IP_DEST_ADMIN_PROHIBITED,
     nullptr},
    {"PortUnreachable6", Setting::Plain, v6::kPortUnreachable, kError, IP_DEST_PORT_UNREACHABLE,
     v6::kRouter},
    {"LateReply6", Setting::Plain, v6::kLateReply, kTimeout, IP_REQ_TIMED_OUT, nullptr},
    {"DuplicateReply6", Setting::Plain, v6::kDuplicateReply, kReply, IP_SUCCESS,
     v6::kDuplicateReply},
    {"WrongSource6", Setting::Plain, v6::kWrongSourceReply, kTimeout, IP_REQ_TIMED_OUT, nullptr},
    {"OtherIdentifier6", Setting::Plain, v6::kOtherIdentifierReply, kTimeout, IP_REQ_TIMED_OUT,
     nullptr},
    {"HopLimitExpires6", Setting::TtlOne, v6::kServer, kError, IP_TTL_EXPIRED_TRANSIT, v6::kRouter},
    {"TooBig6", Setting::TooBig, v6::kServer, kError, IP_PACKET_TOO_BIG, v6::kRouter,
     lab::kFarLinkMtu6},
    {"LocalTooBig6", Setting::Oversize, v6::kNear, kError, IP_PACKET_TOO_BIG, nullptr,
     lab::kClientLinkMtu},
};

// A request too big for both far links, small enough for the client's.
inline constexpr uint16_t kTooBigSize = 1400;
// A request too big for the client's own links.
inline constexpr uint16_t kOversize = 1600;

} // namespace probelab
