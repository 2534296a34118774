#pragma once

// A process's own peak resident memory, which the start-up benchmark's
// children print as they end: the rusage of a spawned child counts the
// parent's memory from before the exec. And the moment of their first
// frame, which is what a user waits for: their exit, which the parent
// sees, also pays for taking everything down.

#include "bench/Process.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

inline long PeakResidentKiB() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::strncmp(line, "VmHWM:", 6) == 0)
            kib = std::atol(line + 6);
    std::fclose(status);
    return kib;
}

// The line the parent reads for the first frame, once it has been painted.
inline void PrintFirstFrame() {
    std::printf("first-frame-ms %.3f\n", MonotonicMilliseconds());
    std::fflush(stdout);
}

// The line the parent reads.
inline void PrintPeakResident() {
    std::printf("peak-kib %ld\n", PeakResidentKiB());
    std::fflush(stdout);
}
