#include "tests/cli/exporter/RawClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace exporter_test {

RawClient::RawClient(uint16_t port, const std::string& from)
    : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (!from.empty()) {
        // Sets the address the connection comes from; the port stays zero, so the kernel picks it.
        sockaddr_in source{};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, from.c_str(), &source.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0)
            return;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
}

RawClient::~RawClient() {
    ::close(fd_);
}

bool RawClient::Send(std::string_view text) {
    // MSG_NOSIGNAL turns a closed connection into false; otherwise SIGPIPE could end the test
    // program.
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

std::string RawClient::ReadAll() {
    // The five seconds hold for each recv(), not for the whole; a timeout ends the loop just as a
    // close does.
    timeval wait{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string all;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;)
        all.append(buffer, static_cast<size_t>(n));
    return all;
}

} // namespace exporter_test

namespace exporter_test {

std::string RawClient::ReadUntil(std::string_view end, std::chrono::milliseconds wait) {
    auto until = std::chrono::steady_clock::now() + wait;
    std::string all;
    char buffer[4096];
    while (!all.ends_with(end)) {
        // Worked out anew each round, so a server that trickles bytes cannot stretch the wait. On
        // timeout or close the caller gets what came so far.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd ready{fd_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            break;
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0)
            break;
        all.append(buffer, static_cast<size_t>(n));
    }
    return all;
}

bool RawClient::ClosedWithin(std::chrono::milliseconds wait) {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0)
        return false;
    char buffer[4096];
    // What the server sent before it closed is read past.
    for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) != 0;)
        if (n < 0)
            return errno == ECONNRESET;
    return true;
}

} // namespace exporter_test
