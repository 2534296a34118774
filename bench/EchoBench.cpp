// One exchange of TICMP with 127.0.0.1 against the floor: a bare send and
// receive of the same echo request on a socket of the same kind. The ratio
// of the two is printed at the end; nothing that an exchange allocates may
// outlive it.

#include "bench/RatioReporter.h"
#include "engine/Icmp.h"
#include "engine/IcmpModule.h"
#include "engine/IcmpPacket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/icmp.h>
#include <map>
#include <netinet/in.h>
#include <new>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<long> allocations{0};
std::atomic<long> liveBytes{0};

} // namespace

// Counting allocator: size is stored in front of each block.
void* operator new(std::size_t size) {
    ++allocations;
    liveBytes += static_cast<long>(size);
    auto* block = static_cast<std::size_t*>(std::malloc(size + sizeof(std::max_align_t)));
    if (block == nullptr)
        throw std::bad_alloc();
    *block = size;
    return reinterpret_cast<char*>(block) + sizeof(std::max_align_t);
}
void operator delete(void* pointer) noexcept {
    if (pointer == nullptr)
        return;
    auto* block =
        reinterpret_cast<std::size_t*>(static_cast<char*>(pointer) - sizeof(std::max_align_t));
    liveBytes -= static_cast<long>(*block);
    std::free(block);
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete[](void* pointer) noexcept {
    operator delete(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
    operator delete(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
    operator delete(pointer);
}

namespace {

using platform::IcmpSocketKind;

const char* KindName(IcmpSocketKind kind) {
    return kind == IcmpSocketKind::Raw ? "raw" : "datagram";
}

int OpenSocket(IcmpSocketKind kind) {
    int fd = ::socket(AF_INET, kind == IcmpSocketKind::Raw ? SOCK_RAW : SOCK_DGRAM, IPPROTO_ICMP);
    if (fd >= 0 && kind == IcmpSocketKind::Raw) {
        // As the engine does: only replies reach the queue, not our own request.
        icmp_filter filter{~(1u << ICMP_ECHOREPLY)};
        ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    }
    return fd;
}

void Floor(benchmark::State& state, IcmpSocketKind kind) {
    int fd = OpenSocket(kind);
    if (fd < 0) {
        state.SkipWithError("cannot open this kind of ICMP socket here");
        return;
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = ::inet_addr("127.0.0.1");
    std::string payload(TICMP::kPayload);
    payload.resize(56, ' ');
    uint8_t packet[8 + 56];
    std::memcpy(packet + 8, payload.data(), payload.size());
    uint8_t reply[65536];
    uint16_t sequence = 0;
    for (auto _ : state) {
        std::span<uint8_t, 8> header(packet, 8);
        platform::icmp::BuildEchoRequestHeader(
            header, 0x4242, ++sequence, {reinterpret_cast<const uint8_t*>(payload.data()), 56});
        ::sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
        benchmark::DoNotOptimize(::recv(fd, reply, sizeof reply, 0));
    }
    ::close(fd);
}

void SendEcho(benchmark::State& state, IcmpSocketKind kind) {
    platform::ScopedIcmpSocketPolicy onlyThisKind(platform::OnlyKind(kind));
    try {
        TICMP icmp;
        icmp.SetAddress("127.0.0.1");
        icmp.Timeout = 1000;
        icmp.SendEcho(); // resolves once, outside the measurement
        long allocationsBefore = allocations;
        long bytesBefore = liveBytes;
        long failures = 0;
        for (auto _ : state)
            failures += icmp.SendEcho() != 1;
        // Read before the counters below allocate their own entries.
        long allocated = allocations - allocationsBefore;
        long outliving = liveBytes - bytesBefore;
        state.counters["allocs_per_exchange"] = double(allocated) / double(state.iterations());
        state.counters["bytes_outliving"] = double(outliving);
        state.counters["failures"] = double(failures);
    } catch (const TICMPException& error) {
        state.SkipWithError(error.what());
    }
}

// A loopback round trip lasts microseconds, so the scheduler's noise on a
// shared machine only ever adds to it: each side is judged by its fastest
// repetition.
double Fastest(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

} // namespace

int main(int argc, char** argv) {
    for (IcmpSocketKind kind : {IcmpSocketKind::Datagram, IcmpSocketKind::Raw}) {
        std::string name = KindName(kind);
        using Measured = void (*)(benchmark::State&, IcmpSocketKind);
        const std::pair<const char*, Measured> sides[] = {{"floor/", Floor},
                                                          {"SendEcho/", SendEcho}};
        for (auto [label, function] : sides)
            benchmark::RegisterBenchmark((label + name).c_str(), function, kind)
                ->Repetitions(9)
                ->ComputeStatistics("min", Fastest)
                ->ReportAggregatesOnly(true);
    }
    InitializeInterleaved(argc, argv);
    RatioReporter reporter("min");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (IcmpSocketKind kind : {IcmpSocketKind::Datagram, IcmpSocketKind::Raw}) {
        std::string name = KindName(kind);
        reporter.PrintRatio("SendEcho/" + name, "floor/" + name, Goal::RatioAtMost(1.2));
    }
    benchmark::Shutdown();
    return 0;
}
