// The monitor window at work and its cost to a program's start, measured
// side by side in one run and printed beside their goals:
//
// - 1,000 loopback hosts at a 1 s interval with the window shown: the GUI
//   thread's stalls at the 99th percentile (a 10 ms heartbeat timer's
//   lateness) against the same heartbeat with no window, the process's CPU
//   against one core, and its memory after the first part of the run
//   against its end (the rings are allocated up front, so growth is a leak);
// - an outage: 2,000 hosts of the server's network stop answering at once
//   (an nft rule drops their replies) with a command on state change that
//   sleeps: the GUI thread's stalls at the 99th percentile and at worst
//   against starting the same 2,000 commands on the GUI thread as the
//   window once did, and the most commands running at once against 2,000;
// - the start-up time and peak memory the monitor alone adds to a program,
//   in fresh processes: a bare Qt window with one label and the monitor
//   linked in against the same without (bench/BareWindow.cpp).
//
// Needs ICMP privilege and nft: sudo bench/run build/default/bench/monitor_bench
// [--seconds=60] [--hosts=1000] [--outage=2000]. Shown under Xvfb when QT_QPA_PLATFORM=xcb.

#include "bench/FirstFrame.h"
#include "bench/Goal.h"
#include "bench/Heartbeat.h"
#include "bench/Process.h"
#include "bench/Statistics.h"
#include "ui/Application.h"
#include "ui/monitor/CommandRunner.h"
#include "ui/monitor/MonitorWindow.h"

#include <QProcess>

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
#include <thread>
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
                   std::max(idle.stallP99Ms, 0.001), "ms", Goal::AtMost(16));
    PrintFigure("GUI stall max, monitoring", busy.stallMaxMs, "ms", Goal::Record());
    PrintRatioLine("CPU, monitoring", busy.cpuShare * 100, "one core", 100, "%", Goal::AtMost(10));
    PrintRatioLine("CPU of the GUI thread", busy.guiCpuShare * 100, "same heartbeat, no window",
                   std::max(idle.guiCpuShare * 100, 1e-4), "%", Goal::Record("part of the 10 %"));
    PrintRatioLine("memory at the end", busy.residentAtEndKiB / 1024.0, "memory after warm-up",
                   busy.residentAtWarmUpKiB / 1024.0, "MiB", Goal::RatioAtMost(1.05));
}

// Spins the event loop until done() holds or the seconds are up.
bool RunUntil(const std::function<bool()>& done, int seconds) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < seconds * 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// nft in a thread of its own, so that the GUI thread goes on meanwhile.
void Nft(const std::string& commands) {
    std::thread([commands] {
        if (std::system(("nft '" + commands + "'").c_str()) != 0)
            std::printf("outage: nft failed: %s\n", commands.c_str());
    }).join();
}

// The old way, for the side by side: every command started on the GUI
// thread, one process each; the milliseconds it kept the thread.
double StartOnTheGuiThread(const QString& program, int count) {
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < count; ++i)
        QProcess::startDetached(program, {QStringLiteral("10.78.0.1"), QStringLiteral("down")});
    return clock.nsecsElapsed() / 1e6;
}

void MeasureOutage(int hosts) {
    const std::string folder = std::filesystem::temp_directory_path() / "tarnwick-outage-bench";
    std::filesystem::create_directories(folder);
    const std::string script = folder + "/outage.sh";
    std::ofstream(script) << "#!/bin/sh\nsleep 2\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    monitor::MonitorSettings settings;
    settings.timeoutMs = 500;
    settings.downAfter = 2;
    settings.command = QString::fromStdString(script);
    monitor::SaveSettings(settings);
    QStringList list;
    for (int i = 0; i < hosts; ++i)
        list << QStringLiteral("10.78.%1.%2").arg(i / 250).arg(1 + i % 250);
    std::printf("outage: %d hosts of 10.78.0.0/16 stop answering at once, a command that sleeps "
                "2 s\n",
                hosts);
    {
        monitor::MonitorWindow window(list);
        window.resize(1100, 760);
        window.show();
        auto answering = [&] {
            for (int row = 0; row < window.Model()->rowCount(); ++row)
                if (window.Model()->index(row, monitor::kStateColumn).data() != "answering")
                    return false;
            return true;
        };
        if (!window.Running() || !RunUntil(answering, 30)) {
            std::printf("outage: the hosts do not answer (run through bench/run?)\n");
            return;
        }
        Heartbeat heartbeat;
        Nft("add table ip outagebench; add chain ip outagebench input { type filter hook input "
            "priority -10; }; add rule ip outagebench input ip saddr 10.78.0.0/16 icmp type "
            "echo-reply drop");
        bool down = RunUntil([&] { return window.Model()->DownCount() == hosts; }, 30);
        bool idle = RunUntil([&] { return window.Commands().Idle(); }, 120);
        Nft("delete table ip outagebench");
        std::printf("outage: %s, commands %s\n", down ? "every host went down" : "not all down",
                    idle ? "all done" : "still running");
        PrintRatioLine("GUI stall p99, outage", heartbeat.P99(), "old way: all on GUI thread",
                       StartOnTheGuiThread(QStringLiteral("/bin/true"), hosts), "ms",
                       Goal::AtMost(16));
        PrintFigure("GUI stall max, outage", heartbeat.Worst(), "ms", Goal::Record());
        PrintRatioLine("most commands at once, outage",
                       static_cast<double>(window.Commands().MostRunning()), "one per change",
                       hosts, "", Goal::AtMost(4));
    }
    std::filesystem::remove_all(folder);
}

// What the monitor alone costs a program's start, in fresh processes: a
// bare Qt window with one label and the monitor linked in against the same
// without (bench/BareWindow.cpp). The program's own start-up is
// window_bench's.
void MeasureStartup() {
    const std::string self = ThisProgram();
    const std::string folder = self.substr(0, self.rfind('/') + 1);
    struct Side {
        const char* name;
        std::string program;
        std::vector<double> ms, mib;
    };
    Side linked{"bare window + label + monitor library", folder + "bare_window_monitor", {}, {}};
    Side bare{"bare window + label", folder + "bare_window", {}, {}};
    for (int run = 0; run < kStartupRuns; ++run)
        for (Side* side : {&linked, &bare}) {
            std::optional<StartUp> start =
                StartToFirstFrame({side->program, "--label"}, "QMainWindow");
            if (!start) {
                std::printf("start-up: %s failed (built?)\n", side->name);
                return;
            }
            side->ms.push_back(start->milliseconds);
            side->mib.push_back(start->peakMiB);
        }
    // Linked in, the monitor costs its two libraries (c-ares, SQLite) and
    // its code's pages, 1 to 5 % of the time and 2 % of the memory here;
    // whatever it built or opened before it is asked for would show above
    // these.
    PrintRatioLine("start-up, monitor linked in", Median(linked.ms), "bare window + label",
                   Median(bare.ms), "ms", Goal::RatioAtMost(1.08));
    PrintRatioLine("peak memory, monitor linked in", Median(linked.mib), "bare window + label",
                   Median(bare.mib), "MiB", Goal::RatioAtMost(1.03));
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
    int outage = IntOption(argc, argv, "outage", 2000);
    {
        TApplication application(argc, argv);
        MeasureMonitor(hosts, seconds);
        MeasureOutage(outage);
    }
    MeasureStartup();
    std::filesystem::remove_all(settings);
    return 0;
}
