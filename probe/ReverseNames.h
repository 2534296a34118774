#pragma once

// Names of addresses (the routers of a traced path), looked up as the
// core looks names up: the hosts file and DNS in nsswitch.conf's order,
// with c-ares on the caller's thread, never blocking it.

#include "probe/Types.h"

#include <map>
#include <memory>
#include <string>

struct ares_channeldata;
struct hostent;

namespace probe {

class ReverseNames {
public:
    ReverseNames();
    ~ReverseNames(); // drops the lookups still on their way
    ReverseNames(const ReverseNames&) = delete;
    ReverseNames& operator=(const ReverseNames&) = delete;

    // Starts a lookup of the address unless one was made.
    void Ask(const Address& address);
    // Handles what has come, waiting up to timeoutMillis (0: not at all)
    // for more; false once no lookup is outstanding.
    bool Process(int timeoutMillis);
    // "" where there is none (yet).
    std::string NameOf(const Address& address) const;

private:
    static void OnAnswer(void* argument, int status, int timeouts, ::hostent* host);

    struct Answer;
    ares_channeldata* channel_ = nullptr;
    std::map<std::string, std::string> names_; // by address text
    size_t outstanding_ = 0;
};

} // namespace probe
