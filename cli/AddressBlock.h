#pragma once

// Address blocks for -g: "ADDR/PREFIX", or a first and a last address,
// made into the list of addresses they hold.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// The most addresses a block may give without --force, and with it: the
// list is held whole, so even --force has a ceiling (a /8 of IPv4).
inline constexpr uint64_t kLargestBlock = uint64_t(1) << 20;
inline constexpr uint64_t kLargestForcedBlock = uint64_t(1) << 24;

// True for "ADDR/PREFIX" with an IPv4 or IPv6 address before the slash, as
// a host argument given without -g would be.
bool IsAddressBlock(std::string_view text);

// The addresses of -g's arguments in ascending order: one block (its
// network and broadcast addresses left out for IPv4 blocks of /30 or
// larger), or every address from a first to a last one. Throws UsageError.
std::vector<std::string> GenerateAddresses(const std::vector<std::string>& arguments, bool force);

} // namespace cli
