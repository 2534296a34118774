#include "probe/Resolver.h"

#include "probe/HostName.h"

#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <unistd.h>

namespace probe::detail {
namespace {

int AddressFamily(Family family) {
    switch (family) {
    case Family::IPv4:
        return AF_INET;
    case Family::IPv6:
        return AF_INET6;
    case Family::Any:
        break;
    }
    return AF_UNSPEC;
}

Address FromSockaddr(const sockaddr* address) {
    if (address->sa_family == AF_INET)
        return Address::FromIPv4(reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
    if (address->sa_family == AF_INET6)
        return Address::FromIPv6(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
    return {};
}

Address Lookup(const std::string& host, Family family, int flags) {
    addrinfo hints{};
    hints.ai_family = AddressFamily(family);
    hints.ai_socktype = SOCK_DGRAM; // one entry per address
    hints.ai_flags = flags;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0)
        return {};
    Address address;
    for (addrinfo* entry = found; entry != nullptr && address.family == Family::Any;
         entry = entry->ai_next)
        address = FromSockaddr(entry->ai_addr);
    ::freeaddrinfo(found);
    return address;
}

} // namespace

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
        literal = Lookup(host, Family::Any, AI_NUMERICHOST);
    if (literal.family == Family::Any && !IsHostName(host))
        return Address{}; // no name either: never sent to the resolver
    if (literal.family == Family::Any)
        return std::nullopt; // a name
    if (family != Family::Any && literal.family != family)
        return Address{}; // a literal of the other family never resolves
    return literal;
}

Address ResolveName(const std::string& host, Family family) {
    return Lookup(host, family, 0);
}

Resolver::Resolver(Family family, int notifyFd, unsigned threads)
    : family_(family)
    , notifyFd_(notifyFd)
    , maxThreads_(threads == 0 ? 1 : threads) {}

Resolver::~Resolver() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

void Resolver::Submit(Job job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (idle_ == 0 && threads_.size() < maxThreads_)
        threads_.emplace_back([this] { Work(); });
    else
        wake_.notify_one();
}

void Resolver::Collect(std::vector<Result>& out) {
    std::lock_guard lock(mutex_);
    out.insert(out.end(), results_.begin(), results_.end());
    results_.clear();
}

void Resolver::Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        --idle_;
        if (stopping_)
            return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        Address address = ResolveName(job.host, family_);
        lock.lock();
        results_.push_back({job.target, job.id, address});
        uint64_t one = 1;
        // A full counter is still readable: the wake-up is not lost.
        [[maybe_unused]] ssize_t written = ::write(notifyFd_, &one, sizeof one);
    }
}

} // namespace probe::detail
