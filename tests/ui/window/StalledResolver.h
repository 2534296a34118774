#pragma once

// Inside the lab's client namespace: sends every DNS query of this process
// to an address behind the lab's router, which drops what goes to its port
// 53, so that a name or an address the hosts file does not know stalls for
// the resolver's whole time-out, as behind a DNS server that cannot be
// reached. The queries go no further than the router.

#include <string>

class StalledResolver {
public:
    explicit StalledResolver(int timeoutSeconds);
    ~StalledResolver();
    StalledResolver(const StalledResolver&) = delete;
    StalledResolver& operator=(const StalledResolver&) = delete;

    // The nameserver that never answers.
    static constexpr const char* kAddress = "10.77.2.53";

private:
    std::string folder_;
};
