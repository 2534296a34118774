#pragma once

// Name lookups that never block the probing thread: c-ares for DNS on an
// epoll set of the resolver's own (which the loop adds to its own), a table
// of /etc/hosts, and getaddrinfo on detached threads for the names that
// only the system's other name services know, in the order nsswitch.conf
// gives, with resolv.conf's servers, search, ndots, timeout and attempts;
// both files are read again when they change. DNS lookups past a few
// hundred at once, and getaddrinfo past a few threads, wait their turn (the
// loop submits one a target). Nothing is joined or waited for: destroying
// the resolver drops the lookups still on their way.
//
// Not thread-safe: one thread, or one lock, at a time.

#include "probe/BackOff.h"
#include "probe/Clock.h"
#include "probe/FileVersion.h"
#include "probe/NameServices.h"
#include "probe/Types.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct ares_addrinfo;
struct ares_channeldata;

namespace probe::detail {

class EtcHosts;
class SystemLookups;

// An address literal (as getaddrinfo's AI_NUMERICHOST takes it) of the
// family asked for (Any: either), at once; none for a name. A literal of the
// other family, and a text that can be no host name, give an address of
// Family::Any: unresolvable at once, never looked up.
std::optional<Address> ParseLiteral(const std::string& host, Family family);

class Resolver {
public:
    struct Job {
        uint32_t target;
        TargetId id;
        std::string host;
        Family family = Family::Any; // the target's own; Any: the resolver's
    };
    struct Result {
        uint32_t target;
        TargetId id;
        Address address;      // Family::Any where the name did not resolve
        int64_t expiresNanos; // steady clock: ask again at or after (the answer's TTL; after a
                              // failure a back-off)
    };

    // family: asked for where a job names none; clock: the one of the
    // loop, which the results' expiry times are on.
    explicit Resolver(Family family, Clock& clock = Clock::System());
    ~Resolver(); // returns at once: never waits for a lookup
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;

    int PollFd() const;        // an epoll fd, readable when Process() has work
    int TimeoutMillis() const; // until Process() is due for time-outs; -1 none
    void Process();            // never blocks
    void Submit(Job job);
    void Collect(std::vector<Result>& out); // results since the last call

    struct Lookup;

private:
    void Start();
    ares_channeldata* NewChannel();
    void ReloadWhenChanged();
    void Advance(std::unique_ptr<Lookup> lookup);
    void AskSystem(std::unique_ptr<Lookup> lookup);
    void StartDns(std::unique_ptr<Lookup> lookup);
    void StartWaitingDns();
    void CollectSystemAnswers();
    void Finish(const Job& job, const Address& address, int64_t expiresNanos);
    void Fail(const Job& job);
    static void OnDnsAnswer(void* argument, int status, int timeouts, ::ares_addrinfo* answer);
    static void OnSocketState(void* data, int fd, int readable, int writable);

    Family family_;
    Clock& clock_;
    FileVersion resolvConf_;
    FileVersion nsswitchConf_;
    std::vector<NameService> services_;
    int epollFd_ = -1;
    ::ares_channeldata* channel_ = nullptr;
    std::unique_ptr<EtcHosts> hosts_;
    std::unique_ptr<SystemLookups> system_;
    size_t dnsInFlight_ = 0;
    std::deque<std::unique_ptr<Lookup>> dnsWaiting_;
    uint64_t nextToken_ = 1;
    std::unordered_map<uint64_t, std::unique_ptr<Lookup>> systemPending_;
    BackOff backOff_;
    std::vector<Result> results_;
    // While a channel is replaced: where its lookups go to start again.
    std::vector<std::unique_ptr<Lookup>>* restarts_ = nullptr;
};

} // namespace probe::detail
