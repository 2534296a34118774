#pragma once

// The engine's statuses, each with its text and the snake_case reason that
// /metrics and the records give: the one table every reader of a status
// (the window, the command's outputs, the exporter, the core's counters)
// goes by.

#include "engine/IcmpRecords.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

struct IcmpStatus {
    uint32_t code;
    const char* text;   // as IcmpStatusText gives it
    const char* reason; // snake_case, for labels and records
    // In the echo object's own table of texts; a status beyond it reads
    // "ICMP error #N" there, as every code the object does not list.
    bool echoObjectText = true;
};

// Every status the engine may report, in ascending order of code.
inline constexpr IcmpStatus kIcmpStatuses[] = {
    {IP_SUCCESS, "No error", "success"},
    {IP_BUF_TOO_SMALL, "Buffer too small", "buffer_too_small"},
    {IP_DEST_NET_UNREACHABLE, "Destination network unreachable", "net_unreachable"},
    {IP_DEST_HOST_UNREACHABLE, "Destination host unreachable", "host_unreachable"},
    {IP_DEST_PROT_UNREACHABLE, "Destination protocol unreachable", "protocol_unreachable"},
    {IP_DEST_PORT_UNREACHABLE, "Destination port unreachable", "port_unreachable"},
    {IP_NO_RESOURCES, "No resources", "no_resources"},
    {IP_BAD_OPTION, "Bad option", "bad_option"},
    {IP_HW_ERROR, "Hardware error", "hardware_error"},
    {IP_PACKET_TOO_BIG, "Packet too big", "fragmentation_needed"},
    {IP_REQ_TIMED_OUT, "Request timed out", "timed_out"},
    {IP_BAD_REQ, "Bad request", "bad_request"},
    {IP_BAD_ROUTE, "Bad route", "bad_route"},
    {IP_TTL_EXPIRED_TRANSIT, "TTL expired in transit", "ttl_expired"},
    {IP_TTL_EXPIRED_REASSEM, "TTL expired in reassembly", "ttl_expired_reassembly"},
    {IP_PARAM_PROBLEM, "Parameter problem", "parameter_problem"},
    {IP_SOURCE_QUENCH, "Source quench", "source_quench"},
    {IP_OPTION_TOO_BIG, "Option too big", "option_too_big"},
    {IP_BAD_DESTINATION, "Bad Destination", "bad_destination"},
    {IP_ADDR_DELETED, "Address deleted", "address_deleted"},
    {IP_SPEC_MTU_CHANGE, "Spec MTU change", "spec_mtu_change"},
    {IP_MTU_CHANGE, "MTU change", "mtu_change"},
    {IP_DEST_ADMIN_PROHIBITED, "Communication administratively prohibited", "admin_prohibited",
     false},
    {IP_GENERAL_FAILURE, "General failure", "general_failure"},
    {IP_PENDING, "Pending", "pending"},
};

static_assert(std::is_sorted(std::begin(kIcmpStatuses), std::end(kIcmpStatuses),
                             [](const IcmpStatus& a, const IcmpStatus& b) {
                                 return a.code < b.code;
                             }));

// The entry of a code; nullptr for one the table lacks.
const IcmpStatus* FindIcmpStatus(uint32_t code);

// The reason of a code; "other" for one the table lacks.
const char* IcmpStatusReason(uint32_t code);

// The text of a code, "ICMP error #" and the code for one the table lacks;
// with echoObjectOnly, as the echo object words it (TICMP::StatusText).
std::string IcmpStatusText(uint32_t code, bool echoObjectOnly = false);
