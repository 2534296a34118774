// The monitor window at work and its cost to the main window, measured side
// by side in one run and printed beside their goals:
//
// - 1,000 loopback hosts at a 1 s interval with the window shown: the GUI
//   thread's stalls at the 99th percentile (a 10 ms heartbeat timer's
//   lateness) against the same heartbeat with no window, the process's CPU
//   against one core, and its memory after the first part of the run
//   against its end (the rings are allocated up front, so growth is a leak);
// - the main window's start-up time and peak memory, in fresh processes,
//   against a bare Qt window's (bench/BareWindow.cpp).
//
// Needs ICMP privilege: sudo bench/run build/default/bench/monitor_bench
// [--seconds=60] [--hosts=1000]. Shown under Xvfb when QT_QPA_PLATFORM=xcb.

#include "bench/PeakMemory.h"
#include "bench/Process.h"
#include "bench/RatioLine.h"
#include "bench/Statistics.h"
#include "ui/Application.h"
#include "ui/ProductFacts.h"
#include "ui/Unit1.h"
#include "ui/monitor/MonitorWindow.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int kHeartbeatMs = 10;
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

// Runs the event loop for the time given with a heartbeat timer, noting how
// late each beat came, the CPU used and the memory at the warm-up's end.
LoopFigures MeasureLoop(int seconds, int warmUpSeconds) {
    LoopFigures figures;
    std::vector<double> stalls;
    stalls.reserve(static_cast<size_t>(seconds) * 1000 / kHeartbeatMs + 16);
    QElapsedTimer clock;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(kHeartbeatMs);
    qint64 last = 0;
    double cpuAtWarmUp = 0;
    double guiCpuAtWarmUp = 0;
    qint64 warmUpNs = 0;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        qint64 now = clock.nsecsElapsed();
        if (warmUpNs == 0 && now >= warmUpSeconds * 1000000000LL) {
            warmUpNs = now;
            cpuAtWarmUp = ProcessCpuSeconds();
            guiCpuAtWarmUp = ThreadCpuSeconds();
            figures.residentAtWarmUpKiB = ResidentKiB();
        }
        if (warmUpNs != 0)
            stalls.push_back(std::max(0.0, (now - last) / 1e6 - kHeartbeatMs));
        last = now;
        if (now >= (warmUpSeconds + seconds) * 1000000000LL)
            QCoreApplication::quit();
    });
    clock.start();
    heartbeat.start();
    QCoreApplication::exec();
    figures.stallP99Ms = Percentile(stalls, 0.99);
    figures.stallMaxMs = stalls.empty() ? 0 : *std::max_element(stalls.begin(), stalls.end());
    double measured = (clock.nsecsElapsed() - warmUpNs) / 1e9;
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

struct Start {
    double ms = -1;
    long peakKiB = -1;
};

// A fresh process of the program: the wall time from its spawn to its first
// frame, and the peak memory that it prints as it ends.
Start StartOnce(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const double began = MonotonicMilliseconds();
    double firstFrame = -1;
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    Start start;
    FILE* lines = fdopen(out[0], "r");
    char line[256];
    while (spawned == 0 && std::fgets(line, sizeof line, lines) != nullptr) {
        std::sscanf(line, "peak-kib %ld", &start.peakKiB);
        std::sscanf(line, "first-frame-ms %lf", &firstFrame);
    }
    fclose(lines);
    if (spawned != 0)
        return {};
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || firstFrame < 0)
        return {};
    start.ms = firstFrame - began;
    return start;
}

void MeasureStartup(const std::string& self) {
    std::string folder = self.substr(0, self.rfind('/') + 1);
    struct Side {
        const char* name;
        std::string program;
        std::vector<std::string> args;
        std::vector<double> ms, mib;
    };
    Side sides[] = {
        {"main window, monitor built in", self, {"--startup"}, {}, {}},
        {"bare Qt window + monitor library", folder + "bare_window_monitor", {}, {}, {}},
        {"bare Qt window", folder + "bare_window", {}, {}, {}},
    };
    for (int run = 0; run < kStartupRuns; ++run)
        for (Side& side : sides) {
            Start start = StartOnce(side.program, side.args);
            if (start.ms < 0 || start.peakKiB < 0) {
                std::printf("start-up: %s failed (ICMP privilege? built?)\n", side.name);
                return;
            }
            side.ms.push_back(start.ms);
            side.mib.push_back(start.peakKiB / 1024.0);
        }
    const Side& bare = sides[2];
    double bareMs = Median(bare.ms), bareMiB = Median(bare.mib);
    PrintRatioLine("main window start-up (median)", Median(sides[0].ms), "bare Qt window", bareMs,
                   "ms", "<= 1.3");
    PrintRatioLine("main window peak memory", Median(sides[0].mib), "bare Qt window", bareMiB,
                   "MiB", "<= 1.2");
    PrintRatioLine("start-up, monitor linked in", Median(sides[1].ms), "bare Qt window", bareMs,
                   "ms", "the monitor's own cost: about 1.0");
    PrintRatioLine("peak memory, monitor linked in", Median(sides[1].mib), "bare Qt window",
                   bareMiB, "MiB", "the monitor's own cost: about 1.0");
}

// The child of the start-up measurement: the program's main window, until
// it has painted once.
int StartMainWindow(int argc, char** argv) {
    TApplication application(argc, argv);
    TForm1 form;
    struct FirstPaint : QObject {
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint && !seen_) {
                seen_ = true;
                QTimer::singleShot(0, [] {
                    PrintFirstFrame();
                    QCoreApplication::quit();
                });
            }
            return false;
        }
        bool seen_ = false;
    } firstPaint;
    form.installEventFilter(&firstPaint);
    form.show();
    int status = application.exec();
    PrintPeakResident();
    return status;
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
    if (argc > 1 && std::strcmp(argv[1], "--startup") == 0)
        return StartMainWindow(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window's settings go to a folder of the run's own, at their defaults.
    char settings[] = "/tmp/tarnwick-monitor-bench-XXXXXX";
    if (mkdtemp(settings) == nullptr)
        return 1;
    setenv("XDG_CONFIG_HOME", settings, 1);
    int seconds = IntOption(argc, argv, "seconds", 60);
    int hosts = IntOption(argc, argv, "hosts", 1000);
    {
        TApplication application(argc, argv);
        MeasureMonitor(hosts, seconds);
    }
    char self[4096] = {};
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0)
        MeasureStartup(std::string(self, static_cast<size_t>(length)));
    std::filesystem::remove_all(settings);
    return 0;
}
