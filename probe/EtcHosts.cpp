/*
 * Answers name lookups from a hosts file held in memory as a map from lower-case name to
 * addresses. Each lookup first asks whether the file has changed and, if so, rebuilds the whole
 * map, so removed names disappear too.
 */
#include "probe/EtcHosts.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

namespace probe::detail {
namespace {

// A change to the file is seen within this long.
constexpr int64_t kRecheckNanos = 100'000'000;

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool ParseAddress(const std::string& text, Address& address) {
    in_addr v4;
    in6_addr v6;
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1)
        address = Address::FromIPv4(v4);
    else if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1)
        address = Address::FromIPv6(v6);
    else
        return false;
    return true;
}

} // namespace

EtcHosts::EtcHosts(std::string path)
    : file_(std::move(path), kRecheckNanos) {}

std::vector<Address> EtcHosts::Find(const std::string& name, Family family, int64_t nowNanos) {
    if (file_.Changed(nowNanos))
        Load();
    // Names are lowered here and in Load alike; the match ignores case only while both do so.
    auto found = names_.find(Lower(name));
    if (found == names_.end())
        return {};
    // A name known only in the other family gives an empty list, just like an unknown name.
    std::vector<Address> addresses;
    for (const Address& address : found->second)
        if (family == Family::Any || address.family == family)
            addresses.push_back(address);
    return addresses;
}

void EtcHosts::Load() {
    names_.clear();
    std::ifstream file(file_.Path());
    std::string line;
    while (std::getline(file, line)) {
        // Cuts a comment off; with no # find returns npos and substr keeps the whole line.
        std::istringstream words(line.substr(0, line.find('#')));
        std::string text;
        Address address;
        // Skips blank lines and those whose first word is not an address.
        if (!(words >> text) || !ParseAddress(text, address))
            continue;
        while (words >> text) {
            std::vector<Address>& addresses = names_[Lower(text)];
            // A repeated address is kept once, at its first place in the file.
            if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
                addresses.push_back(address);
        }
    }
}

} // namespace probe::detail
