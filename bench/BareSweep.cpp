// bare_sweep FILE: the floor of a sweep as a command, for probe_bench to
// run beside tarnwick-probe. It reads the same list of addresses, sends
// each one echo request on a bare socket, as fast as the socket takes
// them, and counts the replies (waiting at most half a second after the
// last send, as the command does), then prints that count. Being a process
// of its own, its CPU time holds a program's start and end, as the
// command's does.

#include "bench/BareSocket.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <poll.h>

namespace {

std::vector<sockaddr_in> ReadAddresses(const char* path) {
    std::vector<sockaddr_in> targets;
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        std::perror(path);
        return targets;
    }
    char line[64];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        line[std::strcspn(line, "\r\n")] = '\0';
        sockaddr_in target{};
        target.sin_family = AF_INET;
        if (::inet_pton(AF_INET, line, &target.sin_addr) == 1)
            targets.push_back(target);
    }
    std::fclose(file);
    return targets;
}

} // namespace

int main(int argc, char** argv) {
    using Clock = std::chrono::steady_clock;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    BareSocket bare(ReadAddresses(argv[1]));
    const size_t count = bare.Targets();
    size_t replies = 0;
    for (size_t sent = 0; sent < count;) {
        size_t went = bare.Send(sent, std::min(BareSocket::kBatch, count - sent));
        sent += went;
        replies += bare.Receive();
        if (went == 0) {
            pollfd writable{bare.Fd(), POLLOUT, 0};
            ::poll(&writable, 1, 1);
        }
    }
    auto deadline = Clock::now() + std::chrono::milliseconds(500);
    while (replies < count && Clock::now() < deadline) {
        pollfd readable{bare.Fd(), POLLIN, 0};
        ::poll(&readable, 1, 10);
        replies += bare.Receive();
    }
    std::printf("%zu of %zu replied\n", replies, count);
    return replies == count ? 0 : 1;
}
