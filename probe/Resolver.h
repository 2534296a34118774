#pragma once

// Name lookups off the probing thread: a few threads over getaddrinfo,
// started at the first lookup, so a list of addresses starts none. Results
// wait in a queue; the given eventfd is written when one arrives.

#include "probe/Prober.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace probe::detail {

// An address literal (as getaddrinfo's AI_NUMERICHOST takes it) of the
// family asked for (Any: either), at once; none for a name. A literal of the
// other family, and a text that can be no host name, give an address of
// Family::Any: unresolvable at once, never looked up.
std::optional<Address> ParseLiteral(const std::string& host, Family family);

// A name's first address of the family asked for; none where it fails.
Address ResolveName(const std::string& host, Family family);

class Resolver {
public:
    struct Job {
        uint32_t target;
        TargetId id;
        std::string host;
    };
    struct Result {
        uint32_t target;
        TargetId id;
        Address address; // Family::Any where the name did not resolve
    };

    Resolver(Family family, int notifyFd, unsigned threads);
    ~Resolver();
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;

    void Submit(Job job);
    // Appends the results gathered since the last call.
    void Collect(std::vector<Result>& out);

private:
    void Work();

    Family family_;
    int notifyFd_;
    unsigned maxThreads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::vector<Result> results_;
    std::vector<std::thread> threads_;
    unsigned idle_ = 0;
    bool stopping_ = false;
};

} // namespace probe::detail
