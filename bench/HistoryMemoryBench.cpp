// What the monitor window holds a host, side by side with what the prober
// alone holds: each side a fresh process monitoring 10 and 10,000 loopback
// hosts, the difference a host; with "Record history" on (the chart's
// hosts in memory, the rest in the file) and off (every host's ring).
// sudo bench/run build/default/bench/history_memory_bench [--seconds=10]

#include "bench/Process.h"
#include "bench/RatioLine.h"
#include "probe/Prober.h"
#include "ui/Application.h"
#include "ui/monitor/MonitorWindow.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QSettings>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

// The second field of statm counts resident pages, so it is scaled by the page size in KiB: with
// 4,096-byte pages, 5,000 pages give 20,000. If the file cannot be opened, the count stays 0.
long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The prefix takes in the equals sign, so a bare --hosts is passed over and the fallback stands.
// Of an option given twice, the first wins.
std::string Option(int argc, char** argv, const char* name, const char* fallback) {
    std::string prefix = std::string("--") + name + "=";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
            return argv[i] + prefix.size();
    return fallback;
}

QStringList LoopbackHosts(int count) {
    QStringList hosts;
    for (int i = 0; i < count; ++i)
        hosts << QStringLiteral("127.0.%1.%2").arg(1 + i / 250).arg(1 + i % 250);
    return hosts;
}

long ProberSide(int hosts, int seconds) {
    probe::Options options;
    options.count = 0;
    probe::Prober prober(options);
    std::vector<std::string> names;
    for (const QString& host : LoopbackHosts(hosts))
        names.push_back(host.toStdString());
    prober.SetTargets(names);
    std::thread probing([&] { prober.Run(); });
    std::vector<probe::Outcome> batch;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        batch.clear();
        prober.Drain(batch);
        prober.Snapshot(); // as the window takes its figures
    }
    // Read before Stop, while the prober is still at work on its hosts. The thread refers to the
    // local prober, so it has to be joined before this function returns.
    long kib = ResidentKiB();
    prober.Stop();
    probing.join();
    return kib;
}

long WindowSide(int argc, char** argv, int hosts, int seconds, bool record) {
    TApplication application(argc, argv);
    QSettings().remove("Monitor");
    QSettings().setValue("Monitor/recordHistory", record);
    monitor::MonitorWindow window(LoopbackHosts(hosts));
    window.show();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < seconds * 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // The memory is read while the window and the application still stand, as locals are destroyed
    // only after the return value is worked out.
    return ResidentKiB();
}

long Side(const std::string& side, int hosts, int seconds) {
    ProcessRun run =
        RunProcess({ThisProgram(), "--side=" + side, "--hosts=" + std::to_string(hosts),
                    "--seconds=" + std::to_string(seconds)});
    if (run.status != 0)
        std::fprintf(stderr, "%s with %d hosts: %s\n", side.c_str(), hosts, run.err.c_str());
    return std::atol(run.out.c_str());
}

// Whatever a process holds regardless of its hosts cancels out in the difference: 50,000 KiB with
// 10 hosts and 89,960 KiB with 10,000 make 39,960 / 9,990 = 4 KiB a host.
double PerHostKiB(const std::string& side, int seconds) {
    constexpr int kFew = 10, kMany = 10'000;
    long few = Side(side, kFew, seconds);
    long many = Side(side, kMany, seconds);
    return double(many - few) / double(kMany - kFew);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int seconds = std::atoi(Option(argc, argv, "seconds", "10").c_str());
    std::string side = Option(argc, argv, "side", "");
    // The program runs itself as its own child: with --side it measures one side, prints one
    // number for Side to parse and ends. Any name but "prober" means the window, and only
    // "recording" turns the history on, so "rings" runs with it off.
    if (!side.empty()) {
        int hosts = std::atoi(Option(argc, argv, "hosts", "10").c_str());
        long kib = side == "prober" ? ProberSide(hosts, seconds)
                                    : WindowSide(argc, argv, hosts, seconds, side == "recording");
        std::printf("%ld\n", kib);
        return 0;
    }
    // mkdtemp writes the folder's name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/tarnwick-memory-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        return 1;
    setenv("XDG_CONFIG_HOME", folder, 1);
    setenv("XDG_DATA_HOME", folder, 1);
    double prober = PerHostKiB("prober", seconds);
    double recording = PerHostKiB("recording", seconds);
    double rings = PerHostKiB("rings", seconds);
    std::filesystem::remove_all(folder);
    std::printf("memory a host, 10 against 10,000 loopback hosts, after %d s\n", seconds);
    PrintRatioLine("window, recording", recording, "prober alone", prober, "KiB",
                   "at most 4 KiB beyond the prober's");
    std::printf("  %-40s %10.2f KiB   goal: <= 4\n", "beyond the prober's, recording",
                recording - prober);
    PrintRatioLine("window, not recording (rings)", rings, "prober alone", prober, "KiB",
                   "for contrast: every host's hour");
    return 0;
}
