// The monitor window at work and its cost to a program's start, measured
// side by side in one run and printed beside their goals:
//
// - 1,000 loopback hosts at a 1 s interval with the window shown: the GUI
//   thread's stalls at the 99th percentile (a 10 ms heartbeat timer's
//   lateness) against the same heartbeat with no window, the process's CPU
//   against one core, and its memory after the first part of the run
//   against its end (the rings are allocated up front, so growth is a leak);
// - the start-up time and peak memory the monitor alone adds to a program,
//   in fresh processes: a bare Qt window with the monitor linked in against
//   one without (bench/BareWindow.cpp).
//
// Needs ICMP privilege: sudo bench/run build/default/bench/monitor_bench
// [--seconds=60] [--hosts=1000]. Shown under Xvfb when QT_QPA_PLATFORM=xcb.

#include "bench/FirstFrame.h"
#include "bench/Heartbeat.h"
#include "bench/Process.h"
#include "bench/RatioLine.h"
#include "bench/Statistics.h"
#include "ui/Application.h"
#include "ui/monitor/MonitorWindow.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kStartupRuns = 21;

long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct LoopFigures {
    double stallP99Ms = 0;
    double stallMaxMs = 0;
    double cpuShare = 0;    // of one core, the whole process
    double guiCpuShare = 0; // of one core, the GUI thread
    long residentAtWarmUpKiB = 0;
    long residentAtEndKiB = 0;
};

// A loop of its own: with the application's ended and started again, the
// monitor's probing came to a stop.
void RunEventLoopFor(int seconds) {
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop through a warm-up and then for the time given,
// noting how late a heartbeat came, the CPU used and the memory at the
// warm-up's end and at the end.
LoopFigures MeasureLoop(int seconds, int warmUpSeconds) {
    RunEventLoopFor(warmUpSeconds);
    LoopFigures figures;
    const double cpuAtWarmUp = ProcessCpuSeconds();
    const double guiCpuAtWarmUp = ThreadCpuSeconds();
    figures.residentAtWarmUpKiB = ResidentKiB();
    QElapsedTimer clock;
    clock.start();
    {
        Heartbeat heartbeat;
        RunEventLoopFor(seconds);
        figures.stallP99Ms = heartbeat.P99();
        figures.stallMaxMs = heartbeat.Worst();
    }
    const double measured = clock.nsecsElapsed() / 1e9;
    figures.cpuShare = (ProcessCpuSeconds() - cpuAtWarmUp) / measured;
    figures.guiCpuShare = (ThreadCpuSeconds() - guiCpuAtWarmUp) / measured;
    figures.residentAtEndKiB = ResidentKiB();
    return figures;
}

QStringList LoopbackHosts(int count) {
    QStringList hosts;
    for (int i = 0; i < count; ++i)
        hosts << QStringLiteral("127.0.%1.%2").arg(1 + i / 250).arg(1 + i % 250);
    return hosts;
}

void MeasureMonitor(int hosts, int seconds) {
    int warmUp = std::max(1, std::min(60, seconds / 2));
    std::printf("monitor: %d loopback hosts at 1 s, %d s warm-up, %d s measured\n", hosts, warmUp,
                seconds);
    LoopFigures idle = MeasureLoop(std::max(2, seconds / 4), 1);

    monitor::MonitorWindow window(LoopbackHosts(hosts)); // starts at the default 1 s
    window.resize(1100, 760);
    window.show();
    if (!window.Running()) {
        std::printf("monitor: could not start (ICMP privilege?)\n");
        return;
    }
    LoopFigures busy = MeasureLoop(seconds, warmUp);
    int answering = 0;
    for (int row = 0; row < window.Model()->rowCount(); ++row)
        answering += window.Model()->index(row, monitor::kStateColumn).data() == "answering";
    std::printf("monitor: %d of %d hosts answering at the end\n", answering, hosts);

    // The idle floors are kept above nothing, for a ratio even on a quiet machine.
    PrintRatioLine("GUI stall p99, monitoring", busy.stallP99Ms, "same heartbeat, no window",
                   std::max(idle.stallP99Ms, 0.001), "ms", "p99 <= 16 ms");
    std::printf("%-40s %10.2f ms\n", "GUI stall max, monitoring", busy.stallMaxMs);
    PrintRatioLine("CPU, monitoring", busy.cpuShare * 100, "one core", 100, "%",
                   "<= 10 % of one core (ratio <= 0.10)");
    PrintRatioLine("CPU of the GUI thread", busy.guiCpuShare * 100, "same heartbeat, no window",
                   std::max(idle.guiCpuShare * 100, 1e-4), "%", "part of the 10 %");
    PrintRatioLine("memory at the end", busy.residentAtEndKiB / 1024.0, "memory after warm-up",
                   busy.residentAtWarmUpKiB / 1024.0, "MiB", "flat: ratio 1.00");
}

// What the monitor alone costs a program's start, in fresh processes: a
// bare Qt window with the monitor linked in against the same without
// (bench/BareWindow.cpp). The main window's own start-up is window_bench's.
void MeasureStartup() {
    const std::string self = ThisProgram();
    const std::string folder = self.substr(0, self.rfind('/') + 1);
    struct Side {
        const char* name;
        std::string program;
        std::vector<double> ms, mib;
    };
    Side linked{"bare Qt window + monitor library", folder + "bare_window_monitor", {}, {}};
    Side bare{"bare Qt window", folder + "bare_window", {}, {}};
    for (int run = 0; run < kStartupRuns; ++run)
        for (Side* side : {&linked, &bare}) {
            std::optional<StartUp> start = StartToFirstFrame({side->program});
            if (!start) {
                std::printf("start-up: %s failed (built?)\n", side->name);
                return;
            }
            side->ms.push_back(start->milliseconds);
            side->mib.push_back(start->peakMiB);
        }
    PrintRatioLine("start-up, monitor linked in", Median(linked.ms), "bare Qt window",
                   Median(bare.ms), "ms", "the monitor's own cost: about 1.0");
    PrintRatioLine("peak memory, monitor linked in", Median(linked.mib), "bare Qt window",
                   Median(bare.mib), "MiB", "the monitor's own cost: about 1.0");
}

int IntOption(int argc, char** argv, const char* name, int fallback) {
    std::string prefix = std::string("--") + name + "=";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
            return std::atoi(argv[i] + prefix.size());
    return fallback;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window's settings go to a folder of the run's own, at their defaults.
    char settings[] = "/tmp/tarnwick-monitor-bench-XXXXXX";
    if (mkdtemp(settings) == nullptr)
        return 1;
    setenv("XDG_CONFIG_HOME", settings, 1);
    setenv("XDG_DATA_HOME", settings, 1); // and the history file
    int seconds = IntOption(argc, argv, "seconds", 60);
    int hosts = IntOption(argc, argv, "hosts", 1000);
    {
        TApplication application(argc, argv);
        MeasureMonitor(hosts, seconds);
    }
    MeasureStartup();
    std::filesystem::remove_all(settings);
    return 0;
}
