/*
 * Opens a listening TCP socket on one numeric address or on every address, and tells which port it
 * got. Listen() drives the steps: ListenOn() creates and binds the socket, or hands an empty
 * address to ListenEverywhere(), and then the socket is set listening and non-blocking. The
 * helpers put the descriptor in the caller's Socket, which closes it on every failure. Failures
 * reach the caller as ListenError, naming the address and port.
 */
#include "cli/ListenSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace cli {
namespace {

// Brackets keep an IPv6 address apart from the port: ::1 and 80 give [::1]:80, while an empty
// address gives just :80.
std::string Where(const std::string& address, uint16_t port) {
    std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
    return host + ":" + std::to_string(port);
}

[[noreturn]] void Fail(const std::string& address, uint16_t port, const std::string& why) {
    throw ListenError("cannot listen on " + Where(address, port) + ": " + why);
}

// Owns a descriptor, -1 meaning none. Release() leaves -1 behind, so the destructor no longer
// closes what was handed over.
struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0)
            ::close(fd);
    }
    int Release() { return std::exchange(fd, -1); }
};

// Numeric addresses only: a listener's address is never looked up by name.
addrinfo* ParseAddress(const std::string& address, uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    int error =
        ::getaddrinfo(address.empty() ? nullptr : address.c_str(), service.c_str(), &hints, &found);
    // getaddrinfo() returns its own error codes, so the text comes from gai_strerror() and not
    // from errno.
    if (error != 0)
        Fail(address, port,
             error == EAI_NONAME ? "not a numeric IPv4 or IPv6 address" : ::gai_strerror(error));
    // The caller owns the list and must release it with freeaddrinfo().
    return found;
}

// Every address, both families, on one socket where the system has IPv6.
int ListenEverywhere(uint16_t port, Socket& listener) {
    sockaddr_in6 any6{};
    any6.sin6_family = AF_INET6;
    any6.sin6_port = htons(port);
    any6.sin6_addr = in6addr_any;
    listener.fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener.fd >= 0) {
        // With IPV6_V6ONLY off, IPv4 clients reach this socket too, under mapped addresses such as
        // ::ffff:192.0.2.1. It has to be set before bind().
        int off = 0;
        ::setsockopt(listener.fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        int on = 1;
        ::setsockopt(listener.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        return ::bind(listener.fd, reinterpret_cast<sockaddr*>(&any6), sizeof any6);
    }
    // Only a system without IPv6 falls back to IPv4. Any other failure, such as running out of
    // descriptors, is returned with its errno for Listen() to report.
    if (errno != EAFNOSUPPORT)
        return -1;
    sockaddr_in any4{};
    any4.sin_family = AF_INET;
    any4.sin_port = htons(port);
    any4.sin_addr.s_addr = htonl(INADDR_ANY);
    listener.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener.fd < 0)
        return -1;
    int on = 1;
    ::setsockopt(listener.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    return ::bind(listener.fd, reinterpret_cast<sockaddr*>(&any4), sizeof any4);
}

// Returns 0 once bound, otherwise -1; a name or malformed address throws from ParseAddress()
// instead.
int ListenOn(const std::string& address, uint16_t port, Socket& listener) {
    if (address.empty())
        return ListenEverywhere(port, listener);
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> found(ParseAddress(address, port),
                                                               &::freeaddrinfo);
    listener.fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener.fd < 0)
        return -1;
    // Set before bind(), so that a restart can take the port again while old connections linger in
    // TIME_WAIT.
    int on = 1;
    ::setsockopt(listener.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    return ::bind(listener.fd, found->ai_addr, found->ai_addrlen);
}

} // namespace

uint16_t BoundPort(int fd) {
    // Large enough for either family; ss_family then tells which structure holds the port. This is
    // how a caller who asked for port 0 learns the one picked.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    if (bound.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

int Listen(const std::string& address, uint16_t port) {
    Socket listener;
    // The order matters: listen() runs only on a bound socket, since listening unbound would pick
    // a port of the system's choosing.
    if (ListenOn(address, port, listener) != 0 || ::listen(listener.fd, SOMAXCONN) != 0)
        Fail(address, port, std::strerror(errno));
    ::fcntl(listener.fd, F_SETFL, ::fcntl(listener.fd, F_GETFL) | O_NONBLOCK);
    // From here the caller must close the descriptor.
    return listener.Release();
}

} // namespace cli
