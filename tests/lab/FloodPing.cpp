// tarnwick_lab_flood TARGET MILLISECONDS
//
// Pings TARGET (IPv4 or IPv6) from an ICMP datagram socket, whose identifier the kernel
// gives and keeps apart from every other socket's, as fast as the replies
// come back: up to a window of requests in flight, and one more whenever
// nothing came for a tick. Prints "running" once the first reply came and
// "sent N received M" at the end: after MILLISECONDS, or on SIGTERM or
// SIGINT.

#include "tests/lab/Packet.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWindow = 32;
constexpr int kTickMilliseconds = 10;
constexpr size_t kDataSize = 56;

volatile sig_atomic_t stopped = 0;

void OnStop(int) {
    stopped = 1;
}

// ICMPv6 echo request; the kernel sums an ICMPv6 socket's messages.
constexpr uint8_t kEchoRequest6 = 128;

bool SendRequest(int fd, const sockaddr_storage& target, socklen_t targetSize, uint16_t sequence) {
    uint8_t request[lab::packet::kIcmpHeaderSize + kDataSize] = {};
    request[0] = target.ss_family == AF_INET6 ? kEchoRequest6 : lab::packet::kEchoRequest;
    lab::packet::Write16(request, 6, sequence);
    std::memset(request + lab::packet::kIcmpHeaderSize, 'f', kDataSize);
    if (target.ss_family == AF_INET)
        lab::packet::SealIcmp(request);
    return ::sendto(fd, request, sizeof request, MSG_DONTWAIT,
                    reinterpret_cast<const sockaddr*>(&target),
                    targetSize) == static_cast<ssize_t>(sizeof request);
}

// The target as a socket address; its size, or 0 when it is no address.
socklen_t ParseTarget(const char* text, sockaddr_storage& target) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&target);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&target);
    if (::inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        return sizeof *v4;
    }
    if (::inet_pton(AF_INET6, text, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        return sizeof *v6;
    }
    return 0;
}

long DrainReplies(int fd) {
    long count = 0;
    uint8_t reply[2048];
    while (::recv(fd, reply, sizeof reply, MSG_DONTWAIT) > 0)
        ++count;
    return count;
}

} // namespace

int main(int argc, char** argv) {
    sockaddr_storage target{};
    socklen_t targetSize = argc == 3 ? ParseTarget(argv[1], target) : 0;
    if (targetSize == 0) {
        std::fprintf(stderr, "usage: %s ADDRESS MILLISECONDS\n", argv[0]);
        return 2;
    }
    auto deadline = Clock::now() + std::chrono::milliseconds(std::atol(argv[2]));
    int fd = ::socket(target.ss_family, SOCK_DGRAM | SOCK_CLOEXEC,
                      target.ss_family == AF_INET6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP});
    if (fd < 0) {
        std::perror("ICMP datagram socket");
        return 1;
    }
    std::signal(SIGTERM, OnStop);
    std::signal(SIGINT, OnStop);

    long sent = 0;
    long received = 0;
    int inFlight = 0;
    uint16_t sequence = 0;
    while (!stopped && Clock::now() < deadline) {
        while (inFlight < kWindow && SendRequest(fd, target, targetSize, sequence++)) {
            ++sent;
            ++inFlight;
        }
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, kTickMilliseconds) <= 0) {
            inFlight = inFlight > 0 ? inFlight - 1 : 0; // taken as lost
            continue;
        }
        long replies = DrainReplies(fd);
        if (received == 0 && replies > 0) {
            std::puts("running");
            std::fflush(stdout);
        }
        received += replies;
        inFlight = replies >= inFlight ? 0 : inFlight - static_cast<int>(replies);
    }
    std::printf("sent %ld received %ld\n", sent, received);
    return 0;
}
