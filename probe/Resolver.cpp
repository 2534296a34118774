#include "probe/Resolver.h"

#include "probe/AddressOrder.h"
#include "probe/EtcHosts.h"
#include "probe/HostName.h"
#include "probe/SystemLookups.h"

#include <algorithm>
#include <ares.h>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <netdb.h>
#include <string_view>
#include <strings.h>
#include <sys/epoll.h>
#include <unistd.h>
#include <utility>

namespace probe::detail {
namespace {

constexpr int64_t kSecond = 1'000'000'000;
// Lookups that c-ares runs at once, and getaddrinfo threads; the rest wait.
constexpr size_t kMaxDnsLookups = 256;
constexpr unsigned kMaxSystemThreads = 4;
// getaddrinfo gives no TTL: its answers are asked again after this long.
constexpr int64_t kSystemAnswerLifetime = 30 * kSecond;
// How often resolv.conf and nsswitch.conf are looked at for a change.
constexpr int64_t kConfigRecheck = 1 * kSecond;

// c-ares opens its sockets without close-on-exec: children of ours (fping,
// mtr) must not inherit them.
int CloseOnExec(ares_socket_t fd, int, void*) {
    int flags = ::fcntl(fd, F_GETFD);
    return flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0 ? -1 : 0;
}

// The address getaddrinfo would give first, and how long it may be kept:
// its own TTL and that of every alias on the way to it.
Address FirstAddress(const ares_addrinfo* answer, int64_t& ttlSeconds) {
    std::vector<Address> addresses;
    std::vector<int> ttls;
    for (const ares_addrinfo_node* node = answer->nodes; node != nullptr; node = node->ai_next) {
        if (node->ai_family == AF_INET)
            addresses.push_back(
                Address::FromIPv4(reinterpret_cast<const sockaddr_in*>(node->ai_addr)->sin_addr));
        else if (node->ai_family == AF_INET6)
            addresses.push_back(
                Address::FromIPv6(reinterpret_cast<const sockaddr_in6*>(node->ai_addr)->sin6_addr));
        else
            continue;
        ttls.push_back(node->ai_ttl);
    }
    Address first = PreferredAddress(addresses);
    if (first.family == Family::Any)
        return first;
    ttlSeconds = ttls[static_cast<size_t>(std::find(addresses.begin(), addresses.end(), first) -
                                          addresses.begin())];
    for (const ares_addrinfo_cname* alias = answer->cnames; alias != nullptr; alias = alias->next)
        ttlSeconds = std::min<int64_t>(ttlSeconds, alias->ttl);
    ttlSeconds = std::max<int64_t>(ttlSeconds, 0);
    return first;
}

bool NotFound(int status) {
    return status == ARES_ENOTFOUND || status == ARES_ENODATA;
}

// Whether a service that only getaddrinfo can ask is asked in its place in
// the order: nss-mdns for the .local names it alone answers. Others wait
// until the file and DNS have not found the name, so that DNS names keep
// c-ares and their TTLs where such a service comes before DNS.
bool AskedInPlace(const NameService& service, const std::string& host) {
    std::string_view name(host);
    if (name.ends_with('.'))
        name.remove_suffix(1);
    return service.mdns && name.size() > 6 &&
           ::strcasecmp(name.data() + name.size() - 6, ".local") == 0;
}

} // namespace

struct Resolver::Lookup {
    Resolver* resolver;
    Job job;
    size_t next = 0;         // the name service to ask next
    bool othersLeft = false; // a service that only getaddrinfo can ask was passed
};

std::optional<Address> ParseLiteral(const std::string& host, Family family) {
    // The common forms at a glance; getaddrinfo for the rest it takes as
    // numeric (short IPv4 forms, scoped IPv6).
    Address literal;
    in_addr v4;
    in6_addr v6;
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1)
        literal = Address::FromIPv4(v4);
    else if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1)
        literal = Address::FromIPv6(v6);
    else
        literal = SystemLookup(host, Family::Any, AI_NUMERICHOST);
    if (literal.family == Family::Any && !IsHostName(host))
        return Address{}; // no name either: never sent to the resolver
    if (literal.family == Family::Any)
        return std::nullopt; // a name
    if (family != Family::Any && literal.family != family)
        return Address{}; // a literal of the other family never resolves
    return literal;
}

Resolver::Resolver(Family family, Clock& clock)
    : family_(family)
    , clock_(clock)
    , resolvConf_("/etc/resolv.conf", kConfigRecheck)
    , nsswitchConf_("/etc/nsswitch.conf", kConfigRecheck)
    , hosts_(std::make_unique<EtcHosts>())
    , system_(std::make_unique<SystemLookups>(kMaxSystemThreads)) {
    static const int initialized = ares_library_init(ARES_LIB_INIT_ALL);
    if (initialized != ARES_SUCCESS)
        throw SystemError(std::string("c-ares: ") + ares_strerror(initialized), 0);
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epollFd_ < 0)
        throw SystemError(std::string("epoll: ") + std::strerror(errno), errno);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = system_->NotifyFd();
    ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, system_->NotifyFd(), &event);
}

// At the first lookup, as the C library reads them: a list of addresses
// alone never needs the files or a channel.
void Resolver::Start() {
    int64_t now = clock_.SteadyNanos();
    resolvConf_.Changed(now);
    nsswitchConf_.Changed(now);
    services_ = ParseNameServices(ReadFile(nsswitchConf_.Path().c_str()));
    channel_ = NewChannel();
}

// A channel that reads resolv.conf afresh; c-ares asks DNS only, the file
// and the order of the services are ours.
ares_channeldata* Resolver::NewChannel() {
    ares_options options{};
    options.sock_state_cb = OnSocketState;
    options.sock_state_cb_data = this;
    char lookups[] = "b";
    options.lookups = lookups;
    int mask = ARES_OPT_SOCK_STATE_CB | ARES_OPT_LOOKUPS;
    DnsTries tries =
        ParseDnsTries(ReadFile(resolvConf_.Path().c_str()), std::getenv("RES_OPTIONS"));
    if (tries.timeoutMillis > 0) {
        options.timeout = tries.timeoutMillis;
        mask |= ARES_OPT_TIMEOUTMS;
    }
    if (tries.attempts > 0) {
        options.tries = tries.attempts;
        mask |= ARES_OPT_TRIES;
    }
    ares_channel channel = nullptr;
    if (int status = ares_init_options(&channel, &options, mask); status != ARES_SUCCESS)
        throw SystemError(std::string("c-ares: ") + ares_strerror(status), 0);
    ares_set_socket_configure_callback(channel, CloseOnExec, nullptr);
    return channel;
}

// As the C library does: a changed resolv.conf or nsswitch.conf holds
// from the next lookup on. Lookups on their way start again under it.
void Resolver::ReloadWhenChanged() {
    int64_t now = clock_.SteadyNanos();
    bool services = nsswitchConf_.Changed(now);
    bool servers = resolvConf_.Changed(now);
    if (!services && !servers)
        return;
    ares_channeldata* fresh;
    try {
        fresh = NewChannel();
    } catch (const SystemError&) {
        return; // the old one serves on
    }
    if (services)
        services_ = ParseNameServices(ReadFile(nsswitchConf_.Path().c_str()));
    std::vector<std::unique_ptr<Lookup>> again;
    for (std::unique_ptr<Lookup>& lookup : dnsWaiting_)
        again.push_back(std::move(lookup));
    dnsWaiting_.clear();
    restarts_ = &again;
    ares_destroy(std::exchange(channel_, fresh)); // its lookups come back to again
    restarts_ = nullptr;
    for (std::unique_ptr<Lookup>& lookup : again) {
        lookup->next = 0;
        Advance(std::move(lookup));
    }
}

Resolver::~Resolver() {
    // Calls back every lookup still on its way with ARES_EDESTRUCTION.
    if (channel_ != nullptr)
        ares_destroy(channel_);
    ::close(epollFd_);
}

int Resolver::PollFd() const {
    return epollFd_;
}

int Resolver::TimeoutMillis() const {
    if (!results_.empty())
        return 0;
    timeval wait;
    if (channel_ == nullptr || ares_timeout(channel_, nullptr, &wait) == nullptr)
        return -1;
    int64_t millis = static_cast<int64_t>(wait.tv_sec) * 1000 + (wait.tv_usec + 999) / 1000;
    return static_cast<int>(std::min<int64_t>(millis, std::numeric_limits<int>::max()));
}

void Resolver::Process() {
    epoll_event events[64];
    int ready = ::epoll_wait(epollFd_, events, 64, 0);
    for (int i = 0; i < ready; ++i) {
        int fd = events[i].data.fd;
        if (fd == system_->NotifyFd()) {
            CollectSystemAnswers();
            continue;
        }
        bool readable = (events[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP)) != 0;
        bool writable = (events[i].events & EPOLLOUT) != 0;
        ares_process_fd(channel_, readable ? fd : ARES_SOCKET_BAD, writable ? fd : ARES_SOCKET_BAD);
    }
    // Time-outs and tries again.
    if (channel_ != nullptr)
        ares_process_fd(channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
    StartWaitingDns();
    backOff_.ForgetOld(clock_.SteadyNanos());
}

void Resolver::Submit(Job job) {
    if (channel_ == nullptr)
        Start();
    else
        ReloadWhenChanged();
    if (job.family == Family::Any)
        job.family = family_;
    Advance(std::make_unique<Lookup>(Lookup{this, std::move(job)}));
}

void Resolver::Collect(std::vector<Result>& out) {
    out.insert(out.end(), results_.begin(), results_.end());
    results_.clear();
}

// Asks the name services in order, from lookup->next on, until one has the
// name, one ends the lookup, or the lookup waits for an answer; those that
// only getaddrinfo can ask come last.
void Resolver::Advance(std::unique_ptr<Lookup> lookup) {
    while (lookup->next < services_.size()) {
        const NameService& service = services_[lookup->next++];
        switch (service.kind) {
        case NameService::Kind::Files: {
            int64_t now = clock_.SteadyNanos();
            Address address =
                PreferredAddress(hosts_->Find(lookup->job.host, lookup->job.family, now));
            if (address.family != Family::Any) {
                // The file has no TTL: it is read again at the next asking.
                Finish(lookup->job, address, now);
                return;
            }
            break;
        }
        case NameService::Kind::Dns:
            --lookup->next; // asked again with its answer
            StartDns(std::move(lookup));
            return;
        case NameService::Kind::Other:
            if (AskedInPlace(service, lookup->job.host)) {
                AskSystem(std::move(lookup));
                return;
            }
            lookup->othersLeft = true;
            continue;
        }
        if (service.stopWhenNotFound)
            break;
    }
    if (lookup->othersLeft) {
        AskSystem(std::move(lookup));
        return;
    }
    Fail(lookup->job);
}

// getaddrinfo asks every service again, in the system's order.
void Resolver::AskSystem(std::unique_ptr<Lookup> lookup) {
    uint64_t token = nextToken_++;
    system_->Submit(token, lookup->job.host, lookup->job.family);
    systemPending_.emplace(token, std::move(lookup));
}

void Resolver::StartDns(std::unique_ptr<Lookup> lookup) {
    if (dnsInFlight_ >= kMaxDnsLookups) {
        dnsWaiting_.push_back(std::move(lookup));
        return;
    }
    ++dnsInFlight_;
    ares_addrinfo_hints hints{};
    hints.ai_family = SocketFamily(lookup->job.family);
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = ARES_AI_NOSORT; // ordered as getaddrinfo orders them
    const std::string& host = lookup->job.host;
    // c-ares may answer before it returns.
    ares_getaddrinfo(channel_, host.c_str(), nullptr, &hints, OnDnsAnswer, lookup.release());
}

void Resolver::StartWaitingDns() {
    while (!dnsWaiting_.empty() && dnsInFlight_ < kMaxDnsLookups) {
        std::unique_ptr<Lookup> lookup = std::move(dnsWaiting_.front());
        dnsWaiting_.pop_front();
        StartDns(std::move(lookup));
    }
}

void Resolver::OnDnsAnswer(void* argument, int status, int, ares_addrinfo* answer) {
    std::unique_ptr<Lookup> lookup(static_cast<Lookup*>(argument));
    Resolver& resolver = *lookup->resolver;
    if (status == ARES_EDESTRUCTION) {
        ares_freeaddrinfo(answer);
        if (resolver.restarts_ == nullptr)
            return; // the resolver is going
        --resolver.dnsInFlight_;
        resolver.restarts_->push_back(std::move(lookup));
        return;
    }
    --resolver.dnsInFlight_;
    int64_t ttl = 0;
    Address address =
        status == ARES_SUCCESS && answer != nullptr ? FirstAddress(answer, ttl) : Address{};
    ares_freeaddrinfo(answer);
    if (address.family != Family::Any) {
        resolver.Finish(lookup->job, address, resolver.clock_.SteadyNanos() + ttl * kSecond);
        return;
    }
    const NameService& service = resolver.services_[lookup->next++];
    if (service.stopWhenNotFound && NotFound(status)) {
        // Those passed over before DNS would have been asked before it.
        if (lookup->othersLeft)
            resolver.AskSystem(std::move(lookup));
        else
            resolver.Fail(lookup->job);
        return;
    }
    resolver.Advance(std::move(lookup));
}

void Resolver::OnSocketState(void* data, int fd, int readable, int writable) {
    auto& resolver = *static_cast<Resolver*>(data);
    epoll_event event{};
    event.events = (readable ? EPOLLIN : 0u) | (writable ? EPOLLOUT : 0u);
    event.data.fd = fd;
    if (event.events == 0) {
        ::epoll_ctl(resolver.epollFd_, EPOLL_CTL_DEL, fd, nullptr);
        return;
    }
    if (::epoll_ctl(resolver.epollFd_, EPOLL_CTL_MOD, fd, &event) != 0 && errno == ENOENT)
        ::epoll_ctl(resolver.epollFd_, EPOLL_CTL_ADD, fd, &event);
}

void Resolver::CollectSystemAnswers() {
    std::vector<SystemLookups::Answer> answers;
    system_->Collect(answers);
    for (const SystemLookups::Answer& answer : answers) {
        auto pending = systemPending_.find(answer.token);
        if (pending == systemPending_.end())
            continue;
        Job job = std::move(pending->second->job);
        systemPending_.erase(pending);
        if (answer.address.family == Family::Any)
            Fail(job);
        else
            Finish(job, answer.address, clock_.SteadyNanos() + kSystemAnswerLifetime);
    }
}

void Resolver::Finish(const Job& job, const Address& address, int64_t expiresNanos) {
    backOff_.Succeeded(job.host);
    results_.push_back({job.target, job.id, address, expiresNanos});
}

void Resolver::Fail(const Job& job) {
    results_.push_back(
        {job.target, job.id, Address{}, backOff_.Failed(job.host, clock_.SteadyNanos())});
}

} // namespace probe::detail
