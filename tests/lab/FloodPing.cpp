// tarnwick_lab_flood TARGET MILLISECONDS
//
// Pings TARGET from an ICMP datagram socket, whose identifier the kernel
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

bool SendRequest(int fd, const sockaddr_in& target, uint16_t sequence) {
    uint8_t request[lab::packet::kIcmpHeaderSize + kDataSize] = {};
    request[0] = lab::packet::kEchoRequest;
    lab::packet::Write16(request, 6, sequence);
    std::memset(request + lab::packet::kIcmpHeaderSize, 'f', kDataSize);
    lab::packet::SealIcmp(request);
    return ::sendto(fd, request, sizeof request, MSG_DONTWAIT,
                    reinterpret_cast<const sockaddr*>(&target),
                    sizeof target) == static_cast<ssize_t>(sizeof request);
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
    sockaddr_in target{};
    target.sin_family = AF_INET;
    if (argc != 3 || ::inet_pton(AF_INET, argv[1], &target.sin_addr) != 1) {
        std::fprintf(stderr, "usage: %s ADDRESS MILLISECONDS\n", argv[0]);
        return 2;
    }
    auto deadline = Clock::now() + std::chrono::milliseconds(std::atol(argv[2]));
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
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
        while (inFlight < kWindow && SendRequest(fd, target, sequence++)) {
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
