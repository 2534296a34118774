/*
 * Turns addresses into host names piecemeal, inside the caller's own loop. Ask enters an address
 * in the table with an empty name and starts a c-ares query; Process polls c-ares's sockets and
 * lets it run OnAnswer, which fills the name in; NameOf only reads the table. Queries move on only
 * while the caller is in here, so Process has to be called until it returns false.
 */
#include "probe/ReverseNames.h"

#include "probe/NameServices.h"

#include <ares.h>
#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <stdexcept>
#include <vector>

namespace probe {

// What a callback needs: the table and where the address goes in it.
struct ReverseNames::Answer {
    ReverseNames* names;
    std::string address;
};

namespace {

// c-ares's own lookup order ("fb": the hosts file, then DNS), from the
// system's; the other services have no reverse answer here.
std::string LookupOrder() {
    // The order of the letters is the order of the lookups: DNS listed before files gives "bf",
    // and a configuration with neither gives "fb".
    std::string order;
    for (const detail::NameService& service :
         detail::ParseNameServices(detail::ReadFile("/etc/nsswitch.conf"))) {
        if (service.kind == detail::NameService::Kind::Files)
            order += 'f';
        else if (service.kind == detail::NameService::Kind::Dns)
            order += 'b';
    }
    return order.empty() ? "fb" : order;
}

} // namespace

ReverseNames::ReverseNames() {
    if (::ares_library_init(ARES_LIB_INIT_ALL) != ARES_SUCCESS)
        throw std::runtime_error("c-ares could not be initialised");
    std::string order = LookupOrder();
    ares_options options{};
    // Points into order, which therefore has to live until ares_init_options returns. The option
    // mask names this field alone, so servers and time-outs still come from the system's
    // configuration.
    options.lookups = order.data();
    if (::ares_init_options(&channel_, &options, ARES_OPT_LOOKUPS) != ARES_SUCCESS)
        throw std::runtime_error("c-ares could not read the resolver's configuration");
}

ReverseNames::~ReverseNames() {
    // Cancels what is outstanding: the callbacks run now, while the table lives.
    ::ares_destroy(channel_);
    ::ares_library_cleanup();
}

void ReverseNames::Ask(const Address& address) {
    std::string text = address.ToString();
    // The empty entry also marks the address as asked, so a second Ask starts nothing, even after
    // a lookup that failed.
    if (text.empty() || !names_.emplace(text, "").second)
        return;
    bool ipv6 = address.family == Family::IPv6;
    // Counted before the call, because c-ares may run OnAnswer before ares_gethostbyaddr returns,
    // and the unsigned count would wrap below 0.
    ++outstanding_;
    ::ares_gethostbyaddr(channel_, &address.bytes, ipv6 ? 16 : 4, ipv6 ? AF_INET6 : AF_INET,
                         OnAnswer, new Answer{this, text});
}

void ReverseNames::OnAnswer(void* argument, int status, int, ::hostent* host) {
    // Takes back what Ask allocated, so it is freed on success, failure and cancellation alike. A
    // failed lookup leaves the name empty.
    std::unique_ptr<Answer> answer(static_cast<Answer*>(argument));
    --answer->names->outstanding_;
    if (status == ARES_SUCCESS && host != nullptr && host->h_name != nullptr)
        answer->names->names_[answer->address] = host->h_name;
}

bool ReverseNames::Process(int timeoutMillis) {
    if (outstanding_ == 0)
        return false;
    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    int mask = ::ares_getsock(channel_, sockets, ARES_GETSOCK_MAXNUM);
    std::vector<pollfd> fds;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
        short events = 0;
        if (ARES_GETSOCK_READABLE(mask, i))
            events |= POLLIN;
        if (ARES_GETSOCK_WRITABLE(mask, i))
            events |= POLLOUT;
        if (events != 0)
            fds.push_back({sockets[i], events, 0});
    }
    timeval most{timeoutMillis / 1000, (timeoutMillis % 1000) * 1000};
    timeval due{};
    ::ares_timeout(channel_, &most, &due);
    int wait = int(due.tv_sec * 1000 + due.tv_usec / 1000);
    // A failed poll, for instance one interrupted by a signal, handles nothing; the queries stay
    // outstanding for the next call.
    if (::poll(fds.data(), fds.size(), wait) < 0)
        return outstanding_ > 0;
    // An error or hang-up is passed on as readable, so that c-ares meets it when it reads.
    for (const pollfd& fd : fds)
        ::ares_process_fd(channel_,
                          (fd.revents & (POLLIN | POLLERR | POLLHUP)) ? fd.fd : ARES_SOCKET_BAD,
                          (fd.revents & POLLOUT) ? fd.fd : ARES_SOCKET_BAD);
    // Time-outs and answers from the hosts file come without a socket.
    ::ares_process_fd(channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
    return outstanding_ > 0;
}

std::string ReverseNames::NameOf(const Address& address) const {
    auto found = names_.find(address.ToString());
    return found == names_.end() ? "" : found->second;
}

} // namespace probe
