#pragma once

#include <cstddef>
#include <cstdint>

// The two fixed-layout records that pass to and from one echo exchange.
// Both keep their byte layout exactly; pointer fields are 32-bit integers
// that are filled in for completeness and never followed.

struct IP_OPTION_INFORMATION {
    uint8_t Ttl;
    uint8_t Tos;
    uint8_t Flags;
    uint8_t OptionsSize;
    uint32_t OptionsData;
};

struct ICMP_ECHO_REPLY {
    uint32_t Address;
    uint32_t Status;
    uint32_t RoundTripTime;
    uint16_t DataSize;
    uint16_t Reserved;
    uint32_t Data;
    IP_OPTION_INFORMATION Options;
};

static_assert(sizeof(IP_OPTION_INFORMATION) == 8);
static_assert(offsetof(IP_OPTION_INFORMATION, Flags) == 2);
static_assert(offsetof(IP_OPTION_INFORMATION, OptionsData) == 4);
static_assert(sizeof(ICMP_ECHO_REPLY) == 28);
static_assert(offsetof(ICMP_ECHO_REPLY, DataSize) == 12);
static_assert(offsetof(ICMP_ECHO_REPLY, Data) == 16);
static_assert(offsetof(ICMP_ECHO_REPLY, Options) == 20);

// The don't-fragment bit as it appears in IP_OPTION_INFORMATION::Flags.
inline constexpr uint8_t IP_FLAG_DF = 0x02;

// IP status codes of an exchange.
inline constexpr uint32_t IP_SUCCESS = 0;
inline constexpr uint32_t IP_BUF_TOO_SMALL = 11001;
inline constexpr uint32_t IP_DEST_NET_UNREACHABLE = 11002;
inline constexpr uint32_t IP_DEST_HOST_UNREACHABLE = 11003;
inline constexpr uint32_t IP_DEST_PROT_UNREACHABLE = 11004;
inline constexpr uint32_t IP_DEST_PORT_UNREACHABLE = 11005;
inline constexpr uint32_t IP_NO_RESOURCES = 11006;
inline constexpr uint32_t IP_BAD_OPTION = 11007;
inline constexpr uint32_t IP_HW_ERROR = 11008;
inline constexpr uint32_t IP_PACKET_TOO_BIG = 11009;
inline constexpr uint32_t IP_REQ_TIMED_OUT = 11010;
inline constexpr uint32_t IP_BAD_REQ = 11011;
inline constexpr uint32_t IP_BAD_ROUTE = 11012;
inline constexpr uint32_t IP_TTL_EXPIRED_TRANSIT = 11013;
inline constexpr uint32_t IP_TTL_EXPIRED_REASSEM = 11014;
inline constexpr uint32_t IP_PARAM_PROBLEM = 11015;
inline constexpr uint32_t IP_SOURCE_QUENCH = 11016;
inline constexpr uint32_t IP_OPTION_TOO_BIG = 11017;
inline constexpr uint32_t IP_BAD_DESTINATION = 11018;
inline constexpr uint32_t IP_ADDR_DELETED = 11019;
inline constexpr uint32_t IP_SPEC_MTU_CHANGE = 11020;
inline constexpr uint32_t IP_MTU_CHANGE = 11021;
// The library's header has no number of its own for "administratively
// prohibited" (its IPv6 alias IP_DEST_PROHIBITED shares 11004 with
// protocol unreachable), so a filtered host takes a free one of the range:
// told apart from a dead one, the same for both families.
inline constexpr uint32_t IP_DEST_ADMIN_PROHIBITED = 11046;
inline constexpr uint32_t IP_GENERAL_FAILURE = 11050;
inline constexpr uint32_t IP_PENDING = 11255;
