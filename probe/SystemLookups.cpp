/*
 * Runs blocking getaddrinfo calls on detached threads and hands the results back through a
 * descriptor the owner can poll. Submit queues a question and starts a thread if fewer than the
 * limit run; Work empties the queue and signals each answer; Collect fetches the answers. The
 * mutex in Shared guards the queue, the answers, the thread count and the closed flag, and each
 * thread holds a reference to Shared, so it outlives the owner for as long as a lookup runs.
 */
#include "probe/SystemLookups.h"

#include "probe/EventFd.h"

#include <deque>
#include <mutex>
#include <netdb.h>
#include <system_error>
#include <thread>

namespace probe::detail {
int SocketFamily(Family family) {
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

namespace {

// Any other family gives an empty address, which makes the loop in SystemLookup go on to the next
// entry.
Address FromSockaddr(const sockaddr* address) {
    if (address->sa_family == AF_INET)
        return Address::FromIPv4(reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
    if (address->sa_family == AF_INET6)
        return Address::FromIPv6(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
    return {};
}

} // namespace

Address SystemLookup(const std::string& host, Family family, int flags) {
    addrinfo hints{};
    hints.ai_family = SocketFamily(family);
    hints.ai_socktype = SOCK_DGRAM; // one entry per address
    hints.ai_flags = flags;
    addrinfo* found = nullptr;
    // Failures are not told apart: each gives an address of Family::Any.
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0)
        return {};
    Address address;
    for (addrinfo* entry = found; entry != nullptr && address.family == Family::Any;
         entry = entry->ai_next)
        address = FromSockaddr(entry->ai_addr);
    ::freeaddrinfo(found);
    return address;
}

struct SystemLookups::Shared {
    // A limit of 0 becomes 1; otherwise Submit would never start a thread and questions would stay
    // queued.
    explicit Shared(unsigned maxThreads)
        : maxThreads(maxThreads == 0 ? 1 : maxThreads) {}

    const unsigned maxThreads;
    const EventFd notifyFd;
    std::mutex mutex;
    struct Question {
        uint64_t token;
        std::string host;
        Family family;
    };
    std::deque<Question> queue;
    std::vector<Answer> answers;
    // Raised by Submit before the thread starts, lowered by the thread as it ends.
    unsigned running = 0;
    bool closed = false; // the owner is gone: answers go nowhere
};

namespace {

void Work(const std::shared_ptr<SystemLookups::Shared>& shared) {
    std::unique_lock lock(shared->mutex);
    while (!shared->closed && !shared->queue.empty()) {
        SystemLookups::Shared::Question question = std::move(shared->queue.front());
        shared->queue.pop_front();
        // Unlocked during the lookup, which may take seconds, so that Submit, Collect and the
        // destructor do not wait for it.
        lock.unlock();
        Address address = SystemLookup(question.host, question.family, 0);
        lock.lock();
        // The owner may have gone during the lookup; its answer is then dropped.
        if (shared->closed)
            break;
        shared->answers.push_back({question.token, address});
        shared->notifyFd.Signal();
    }
    // Still under the lock that saw the queue empty. Were it released in between, a Submit could
    // count on this thread and leave its question with nobody to take it.
    --shared->running;
}

} // namespace

SystemLookups::SystemLookups(unsigned maxThreads)
    : shared_(std::make_shared<Shared>(maxThreads)) {}

// Joins no thread: one inside getaddrinfo finds closed set when it returns, and the last reference
// frees Shared.
SystemLookups::~SystemLookups() {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    shared_->queue.clear();
}

int SystemLookups::NotifyFd() const {
    return shared_->notifyFd.fd();
}

void SystemLookups::Submit(uint64_t token, std::string host, Family family) {
    std::lock_guard lock(shared_->mutex);
    shared_->queue.push_back({token, std::move(host), family});
    if (shared_->running >= shared_->maxThreads)
        return; // a running thread takes it
    ++shared_->running;
    try {
        std::thread([shared = shared_] { Work(shared); }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: a running one takes it, or the next Submit.
        --shared_->running;
    }
}

void SystemLookups::Collect(std::vector<Answer>& out) {
    // Cleared before the answers are taken: one that arrives in between signals again, at worst
    // waking the owner for nothing. The other way round its signal could be lost.
    shared_->notifyFd.Clear();
    std::lock_guard lock(shared_->mutex);
    out.insert(out.end(), shared_->answers.begin(), shared_->answers.end());
    shared_->answers.clear();
}

} // namespace probe::detail
