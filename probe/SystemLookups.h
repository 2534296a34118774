#pragma once

// getaddrinfo, for the names that only the system's other name services
// (mDNS, systemd-resolved, ...) know: on detached threads, a few at once and
// the rest queued, that nothing ever waits for. What they share outlives
// their owner, so destroying it returns at once while a lookup still runs.

#include "probe/Types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace probe::detail {

class SystemLookups {
public:
    struct Answer {
        uint64_t token;
        Address address; // Family::Any where the name did not resolve
    };

    explicit SystemLookups(unsigned maxThreads);
    ~SystemLookups();
    SystemLookups(const SystemLookups&) = delete;
    SystemLookups& operator=(const SystemLookups&) = delete;

    // Readable while answers wait; Collect() clears it.
    int NotifyFd() const;
    void Submit(uint64_t token, std::string host, Family family);
    void Collect(std::vector<Answer>& out);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

// AF_INET, AF_INET6, or AF_UNSPEC for Family::Any.
int SocketFamily(Family family);

// The first address of the family asked for, through getaddrinfo (flags as
// its ai_flags: AI_NUMERICHOST reads literals only).
Address SystemLookup(const std::string& host, Family family, int flags);

} // namespace probe::detail
