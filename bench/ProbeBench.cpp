// probe_bench: the concurrent prober against the fastest fair way to do the
// same work, each pair measured side by side in one run, each ratio printed
// beside its goal. Run by bench/run (as root, in a namespace pair of its
// own whose far side answers all of 10.78.0.0/15):
//
//   sweep     1,000 and 10,000 addresses once: the CPU of tarnwick-probe
//             -r 0 against bare_sweep's, a bare socket's sweep of the same
//             list, both run as programs; fping -i 0 -r 0 beside them for
//             the record (and its wall time), losses
//   sweep64k  65,536 addresses once against bare_sweep (fping refuses that
//             many at -i 0)
//   scale     10,000 and 100,000 targets at a 1 s interval in the core:
//             CPU of its thread against a bare socket sending the same
//             schedule beside it, heap bytes per target, every interval
//   rtt       median round trip on loopback against iputils ping's,
//             both from kernel time stamps
//   names     10,000 names from the namespace's hosts file against the same
//             addresses as literals: time to the first reply and to the
//             end of the sweep; the resolver against getaddrinfo
//   path      a report of one five-hop path, and of 100 at once, against
//             mtr's of the one
//
// Options: --short (a few seconds each, for CI), --only NAME,
// --scale-seconds N.

#include "bench/BareSocket.h"
#include "bench/Goal.h"
#include "bench/PathBench.h"
#include "bench/Process.h"
#include "bench/Statistics.h"
#include "probe/Prober.h"
#include "probe/Resolver.h"
#include "tests/lab/Ping.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <netdb.h>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Settings {
    bool brief = false;
    std::string only;
    int scaleSeconds = 30;
};

size_t CountLines(const std::string& text, const std::string& containing) {
    std::istringstream lines(text);
    size_t count = 0;
    for (std::string line; std::getline(lines, line);)
        count += line.find(containing) != std::string::npos;
    return count;
}

// ---- addresses ---------------------------------------------------------

// The count addresses from first on, one a line, in a file of their own.
class AddressList {
public:
    AddressList(uint32_t first, size_t count)
        : path_(std::filesystem::temp_directory_path() /
                ("tarnwick-bench-" + std::to_string(::getpid()) + "-" + std::to_string(count))) {
        std::ofstream file(path_);
        for (const std::string& address : Addresses(first, count))
            file << address << '\n';
    }
    ~AddressList() { std::filesystem::remove(path_); }
    AddressList(const AddressList&) = delete;
    AddressList& operator=(const AddressList&) = delete;

    std::string Path() const { return path_.string(); }

    static std::vector<std::string> Addresses(uint32_t first, size_t count) {
        std::vector<std::string> addresses;
        addresses.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            in_addr address{htonl(first + static_cast<uint32_t>(i))};
            addresses.emplace_back(::inet_ntoa(address));
        }
        return addresses;
    }

private:
    std::filesystem::path path_;
};

// 10.78.0.0: every address from here to 10.79.255.255 answers.
constexpr uint32_t kSweepBase = 10u << 24 | 78u << 16;

// ---- sweeps --------------------------------------------------------------

// The floor runs as a program of its own, bare_sweep: the command's CPU
// time holds a process's start (exec, the dynamic loader, static
// initialisers) and end, so the floor's holds those of a bare C++ program
// reading the same list, and both are taken alike from wait4.
struct SweepFigures {
    std::vector<double> wall, cpu;
    size_t lostMost = 0;
    std::string firstFailure;
};

void Record(SweepFigures& figures, const ProcessRun& run, size_t answered, size_t count) {
    figures.wall.push_back(run.wallSeconds);
    figures.cpu.push_back(run.cpuSeconds);
    figures.lostMost = std::max(figures.lostMost, count - std::min(answered, count));
    if (answered < count && figures.firstFailure.empty())
        figures.firstFailure = run.err.substr(0, run.err.find('\n'));
}

void PrintSweepLine(const char* name, const SweepFigures& figures, size_t count) {
    std::printf("  %-22s wall %8.4f s   cpu %8.4f s (%6.2f us a probe)   lost at most %zu\n", name,
                Median(figures.wall), Median(figures.cpu),
                Median(figures.cpu) / static_cast<double>(count) * 1e6, figures.lostMost);
    if (!figures.firstFailure.empty())
        std::printf("    (%s)\n", figures.firstFailure.c_str());
}

std::vector<std::string> OurSweep(const AddressList& list) {
    return {TARNWICK_PROBE, "-q", "-r", "0", "-t", "500", "-f", list.Path()};
}

size_t OursAnswered(const ProcessRun& run) {
    return CountLines(run.out, ": 1 sent, 1 received");
}

size_t BareAnswered(const ProcessRun& run) {
    return static_cast<size_t>(std::strtoull(run.out.c_str(), nullptr, 10));
}

struct Sweeps {
    SweepFigures ours, bare, fping;
};

// The same list swept by each side in turn, so that none has the quieter
// moments; fping only where it takes that many at -i 0.
Sweeps SweepInTurns(const AddressList& list, size_t count, int repetitions, bool withFping) {
    Sweeps sweeps;
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        ProcessRun mine = RunProcess(OurSweep(list));
        Record(sweeps.ours, mine, OursAnswered(mine), count);
        ProcessRun floor = RunProcess({BARE_SWEEP, list.Path()});
        Record(sweeps.bare, floor, BareAnswered(floor), count);
        if (!withFping)
            continue;
        ProcessRun theirs = RunProcess({"fping", "-i", "0", "-r", "0", "-f", list.Path()});
        Record(sweeps.fping, theirs, CountLines(theirs.out, " is alive"), count);
    }
    return sweeps;
}

// The sweep's CPU against the floor's, held to its goal, and its replies.
void PrintFloorGoals(const Sweeps& sweeps, double most) {
    PrintRatioLine("  CPU, tarnwick-probe", 1e3 * Median(sweeps.ours.cpu), "the bare socket's",
                   1e3 * Median(sweeps.bare.cpu), "ms", Goal::RatioAtMost(most));
    PrintFigure("replies lost (most in a run)", static_cast<double>(sweeps.ours.lostMost), "",
                Goal::AtMost(0));
}

void SweepOnce(size_t count, int repetitions, double most) {
    AddressList list(kSweepBase + 1, count);
    Sweeps sweeps = SweepInTurns(list, count, repetitions, true);
    std::printf("\nsweep of %zu addresses once, no rate cap, %d runs each (medians)\n", count,
                repetitions);
    PrintSweepLine("tarnwick-probe -r 0", sweeps.ours, count);
    PrintSweepLine("bare socket (floor)", sweeps.bare, count);
    PrintSweepLine("fping -i 0 -r 0", sweeps.fping, count);
    PrintFloorGoals(sweeps, most);
    PrintFigure("wall time / fping's", Median(sweeps.ours.wall) / Median(sweeps.fping.wall), "",
                Goal::AtMost(1));
    PrintFigure("CPU / fping's", Median(sweeps.ours.cpu) / Median(sweeps.fping.cpu), "",
                Goal::Record());
    PrintFigure("fping's CPU / the bare socket's",
                Median(sweeps.fping.cpu) / Median(sweeps.bare.cpu), "", Goal::Record());
}

void SweepAgainstFloor(const Settings& settings) {
    // A small sweep is mostly the process's start: more runs steady it.
    SweepOnce(1'000, settings.brief ? 5 : 21, 1.2);
    SweepOnce(10'000, settings.brief ? 3 : 7, 1.1);
}

void SweepAll(const Settings& settings) {
    constexpr size_t kCount = 65'536;
    const int repetitions = settings.brief ? 2 : 5;
    AddressList list(kSweepBase, kCount);
    Sweeps sweeps = SweepInTurns(list, kCount, repetitions, false);
    ProcessRun theirs = RunProcess({"fping", "-i", "0", "-r", "0", "-f", list.Path()});
    std::printf("\nsweep of all %zu addresses of 10.78.0.0/16 once, %d runs each (medians)\n",
                kCount, repetitions);
    PrintSweepLine("tarnwick-probe -r 0", sweeps.ours, kCount);
    PrintSweepLine("bare socket (floor)", sweeps.bare, kCount);
    std::printf("  fping -i 0 -r 0        status %d: %s\n", theirs.status,
                theirs.err.substr(0, theirs.err.find('\n')).c_str());
    PrintFloorGoals(sweeps, 1.1);
    PrintFigure("wall time", Median(sweeps.ours.wall), "s", Goal::AtMost(2));
}

// ---- scale ------------------------------------------------------------------

size_t HeapInUse() {
    struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

int64_t Micros(std::chrono::system_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
}

struct ScaleFigures {
    size_t targets = 0;
    double seconds = 0;
    double threadCpuShare = 0;  // of one core, the probing thread
    double processCpuShare = 0; // of one core, the process (draining too), the floor's not
    double floorCpuShare = 0;   // of one core, the floor's thread, in the same window
    size_t heapBytes = 0;       // the prober's, while it runs
    uint64_t replies = 0, losses = 0, intervals = 0, offIntervals = 0;
    size_t targetsOff = 0; // with an interval more than 1 % off
    double worstOffPercent = 0;
};

// The CPUs this process may run on.
std::vector<int> OwnCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set))
            cpus.push_back(cpu);
    return cpus;
}

void Pin(std::thread& thread, std::optional<int> cpu) {
    if (!cpu)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(*cpu, &set);
    ::pthread_setaffinity_np(thread.native_handle(), sizeof set, &set);
}

// Where the two sides of a turn run: each on a CPU of its own where the
// process has two or more, so that neither waits for the other.
struct Placement {
    std::optional<int> prober, floor;
};

// The floor of the same load, on a thread of its own beside the prober: a
// bare socket that sends every target a request each second, a
// millisecond's share at a time (as many as the prober's wake-ups may
// gather), and reads whatever came back. Its CPU is what the kernel's
// sending, the far side's answering on this CPU and the receiving cost.
// Its targets are the prober's count, taken half the range further on (round
// the range): none the prober's at 10,000, and none sent to by both within a
// third of a second at 100,000, so that neither side finds the kernel's
// per-address state in the other's cache. Everything it needs is allocated
// before it starts.
class FloorLoad {
public:
    explicit FloorLoad(size_t count)
        : bare_(kSweepBase, kRange)
        , count_(count)
        , perTick_(std::max<size_t>(1, count / 1000)) {}
    ~FloorLoad() { Stop(); }
    FloorLoad(const FloorLoad&) = delete;
    FloorLoad& operator=(const FloorLoad&) = delete;

    void Start(std::optional<int> cpu) {
        stop_ = false;
        thread_ = std::thread([this] { Run(); });
        ::pthread_setname_np(thread_.native_handle(), "floor");
        Pin(thread_, cpu);
        pthread_getcpuclockid(thread_.native_handle(), &clock_);
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    double CpuSeconds() const { return ThreadCpuSeconds(clock_); }
    uint64_t Sent() const { return sent_; }
    uint64_t Received() const { return received_; }

private:
    // All of 10.78.0.0/15.
    static constexpr size_t kRange = 2 * 65'536;

    void Run() {
        timespec tick{};
        ::clock_gettime(CLOCK_MONOTONIC, &tick);
        size_t next = 0;
        while (!stop_) {
            // One batch a tick, but none across the end of the list.
            size_t batch = std::min(perTick_, count_ - next);
            size_t went = bare_.Send((kRange / 2 + next) % kRange, batch);
            next = (next + went) % count_;
            sent_ += went;
            received_ += bare_.Receive();
            tick.tv_nsec += 1'000'000;
            if (tick.tv_nsec >= 1'000'000'000) {
                tick.tv_nsec -= 1'000'000'000;
                ++tick.tv_sec;
            }
            ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &tick, nullptr);
        }
    }

    BareSocket bare_;
    const size_t count_;
    const size_t perTick_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> sent_{0}, received_{0};
    std::thread thread_;
    clockid_t clock_{};
};

// Probes the hosts at a 1 s interval for the given time, draining as a
// consumer would, and measures the core while it runs; with a floor, runs
// it beside the prober and measures it over the same window.
ScaleFigures Scale(const std::vector<std::string>& hosts, std::chrono::seconds length,
                   FloorLoad* floor = nullptr, Placement placement = {}) {
    constexpr int64_t kInterval = 1'000'000; // us
    ScaleFigures figures;
    const size_t count = hosts.size();
    figures.targets = count;
    std::vector<int64_t> lastSent(count, -1);
    std::vector<uint8_t> off(count, 0);
    std::vector<probe::Outcome> drained;
    drained.reserve(count);

    size_t before = HeapInUse();
    probe::Options options;
    options.interval = std::chrono::milliseconds(kInterval / 1000);
    options.timeout = 900ms;
    options.rate = 0;
    options.count = 0;
    auto prober = std::make_unique<probe::Prober>(options);
    std::vector<probe::TargetId> ids = prober->SetTargets(hosts);
    const probe::TargetId firstId = ids.front();
    bool contiguous = ids.back() - firstId + 1 == ids.size();
    if (!contiguous) {
        std::fprintf(stderr, "scale: target ids are not contiguous\n");
        return figures;
    }

    std::thread probing([&] { prober->Run(); });
    // Named, so that a profile tells the two sides apart.
    ::pthread_setname_np(probing.native_handle(), "prober");
    Pin(probing, placement.prober);
    clockid_t threadClock;
    pthread_getcpuclockid(probing.native_handle(), &threadClock);
    if (floor != nullptr)
        floor->Start(placement.floor);

    auto drain = [&] {
        drained.clear();
        prober->Drain(drained);
        for (const probe::Outcome& outcome : drained) {
            size_t place = outcome.target - firstId;
            if (outcome.kind == probe::OutcomeKind::Timeout)
                ++figures.losses;
            if (outcome.kind != probe::OutcomeKind::Reply)
                continue;
            ++figures.replies;
            int64_t sent = Micros(outcome.time) - outcome.rttMicros;
            if (lastSent[place] >= 0) {
                double offPercent =
                    100.0 * std::abs(static_cast<double>(sent - lastSent[place] - kInterval)) /
                    kInterval;
                ++figures.intervals;
                figures.worstOffPercent = std::max(figures.worstOffPercent, offPercent);
                if (offPercent > 1.0) {
                    ++figures.offIntervals;
                    off[place] = 1;
                }
            }
            lastSent[place] = sent;
        }
    };

    // The first second fills the schedule; then the window measured.
    auto start = Clock::now();
    while (Clock::now() - start < 1s) {
        std::this_thread::sleep_for(50ms);
        drain();
    }
    auto windowStart = Clock::now();
    double threadStart = ThreadCpuSeconds(threadClock);
    double processStart = ProcessCpuSeconds();
    double floorStart = floor != nullptr ? floor->CpuSeconds() : 0;
    while (Clock::now() - start < length) {
        std::this_thread::sleep_for(50ms);
        drain();
    }
    double window = std::chrono::duration<double>(Clock::now() - windowStart).count();
    figures.threadCpuShare = (ThreadCpuSeconds(threadClock) - threadStart) / window;
    figures.processCpuShare = (ProcessCpuSeconds() - processStart) / window;
    if (floor != nullptr) {
        figures.floorCpuShare = (floor->CpuSeconds() - floorStart) / window;
        figures.processCpuShare -= figures.floorCpuShare;
        floor->Stop();
    }
    figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    figures.heapBytes = HeapInUse() - before;
    prober->Stop();
    probing.join();
    figures.targetsOff = static_cast<size_t>(std::count(off.begin(), off.end(), 1));
    return figures;
}

void PrintScaleLine(const ScaleFigures& figures) {
    std::printf("  %7zu targets, %5.1f s: thread CPU %5.2f %% of a core (process %5.2f %%), "
                "heap %8.1f KiB, %llu replies, %llu lost, %llu of %llu intervals over 1 %% off "
                "(worst %.2f %%)\n",
                figures.targets, figures.seconds, 100 * figures.threadCpuShare,
                100 * figures.processCpuShare, static_cast<double>(figures.heapBytes) / 1024,
                static_cast<unsigned long long>(figures.replies),
                static_cast<unsigned long long>(figures.losses),
                static_cast<unsigned long long>(figures.offIntervals),
                static_cast<unsigned long long>(figures.intervals), figures.worstOffPercent);
}

struct ScaleCase {
    std::vector<ScaleFigures> turns;
    std::vector<double> ratios; // the prober's CPU / the floor's, a turn each
    size_t targetsOff = 0;
    uint64_t intervals = 0;
};

// Turns of the prober with the floor beside it: both see the machine as it
// is in the same window, which a busy machine changes from one second to
// the next. The two swap CPUs from turn to turn, so that neither keeps the
// better one.
ScaleCase ScaleAgainstFloor(size_t count, std::chrono::seconds length, int turns) {
    std::vector<std::string> hosts = AddressList::Addresses(kSweepBase, count);
    std::vector<int> cpus = OwnCpus();
    ScaleCase result;
    for (int turn = 0; turn < turns; ++turn) {
        Placement placement;
        if (cpus.size() >= 2) {
            placement.prober = cpus[turn % 2];
            placement.floor = cpus[(turn + 1) % 2];
        }
        FloorLoad floor(count);
        ScaleFigures figures = Scale(hosts, length, &floor, placement);
        PrintScaleLine(figures);
        std::printf("  %7s the floor beside it: CPU %5.2f %% of a core, %llu of %llu replies\n", "",
                    100 * figures.floorCpuShare, static_cast<unsigned long long>(floor.Received()),
                    static_cast<unsigned long long>(floor.Sent()));
        result.ratios.push_back(figures.threadCpuShare / figures.floorCpuShare);
        result.targetsOff += figures.targetsOff;
        result.intervals += figures.intervals;
        result.turns.push_back(figures);
    }
    return result;
}

// The turn whose ratio is the median (the upper one of an even count).
const ScaleFigures& MedianTurn(const ScaleCase& scaled) {
    std::vector<size_t> order(scaled.ratios.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return scaled.ratios[a] < scaled.ratios[b]; });
    return scaled.turns[order[order.size() / 2]];
}

void ScaleToManyTargets(const Settings& settings) {
    constexpr size_t kTargets = 100'000;
    constexpr size_t kBaseTargets = 10'000;
    // Each list's turns come to the time asked for; the small list's, at a
    // tenth of the CPU, take more of them to steady its median.
    const int smallTurns = settings.brief ? 1 : 5;
    const int largeTurns = settings.brief ? 1 : 3;
    int seconds = settings.brief ? 4 : settings.scaleSeconds;
    std::printf("\nscale: targets at a 1 s interval, in turns beside the floor (a bare socket "
                "sending the same schedule at the same time)\n");
    ScaleCase small = ScaleAgainstFloor(
        kBaseTargets, std::chrono::seconds(std::max(3, seconds / smallTurns)), smallTurns);
    ScaleCase large = ScaleAgainstFloor(
        kTargets, std::chrono::seconds(std::max(3, seconds / largeTurns)), largeTurns);
    // Beyond a fixed base: what the tenfold list costs over the small one.
    double perTarget = (static_cast<double>(large.turns.front().heapBytes) -
                        static_cast<double>(small.turns.front().heapBytes)) /
                       static_cast<double>(kTargets - kBaseTargets);
    for (const ScaleCase* scaled : {&small, &large}) {
        const ScaleFigures& middle = MedianTurn(*scaled);
        auto [low, high] = std::minmax_element(scaled->ratios.begin(), scaled->ratios.end());
        std::printf("  %zu targets: the turns' ratios from %.3f to %.3f, the median turn's:\n",
                    middle.targets, *low, *high);
        std::string what = "  CPU, % of a core, " + std::to_string(middle.targets) + " targets";
        PrintRatioLine(what.c_str(), 100 * middle.threadCpuShare, "the floor beside it",
                       100 * middle.floorCpuShare, "%", Goal::RatioAtMost(1.1));
    }
    PrintFigure("heap bytes a target beyond the base", perTarget, "B", Goal::AtMost(300));
    // No interval measured is no pass.
    size_t off = small.targetsOff + large.targetsOff;
    PrintFigure("targets with an interval 1 % off, all turns",
                small.intervals > 0 && large.intervals > 0 ? static_cast<double>(off)
                                                           : std::nan(""),
                "", Goal::AtMost(0));
}

// ---- round-trip accuracy -------------------------------------------------

// Requests this far apart keep the CPU from sleeping deeply between them,
// which would make either side's figures swing between two modes.
constexpr auto kRttInterval = 2ms;

std::vector<double> OurRtts(const char* target, uint32_t count) {
    probe::Options options;
    options.interval = kRttInterval;
    options.count = count;
    options.rate = 0;
    probe::Prober prober(options);
    prober.SetTargets({target});
    prober.Run();
    std::vector<probe::Outcome> outcomes;
    prober.Drain(outcomes);
    std::vector<double> rtts;
    for (const probe::Outcome& outcome : outcomes)
        if (outcome.kind == probe::OutcomeKind::Reply)
            rtts.push_back(static_cast<double>(outcome.rttMicros));
    return rtts;
}

// iputils ping prints each round trip to the microsecond below 1 ms, from
// the kernel's time stamp of the reply.
std::vector<double> PingRtts(const char* target, uint32_t count) {
    char interval[16];
    std::snprintf(interval, sizeof interval, "%.3f",
                  std::chrono::duration<double>(kRttInterval).count());
    ProcessRun run =
        RunProcess({"ping", "-n", "-c", std::to_string(count), "-i", interval, target});
    std::vector<double> rtts;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
        if (auto rtt = lab::PingRttMicros(line))
            rtts.push_back(*rtt);
    if (rtts.empty())
        std::fprintf(stderr, "ping %s: %s", target, run.err.c_str());
    return rtts;
}

// Short turns, one side right after the other: the machine's state changes
// less within a turn than over the whole run, so each turn's difference of
// medians is judged, and the median of those printed.
void RoundTripAccuracy(const Settings& settings) {
    constexpr uint32_t kCount = 50;
    const int turns = settings.brief ? 6 : 20;
    std::printf("\nround trip on loopback, %d turns of %u requests %lld ms apart a side "
                "(medians)\n",
                turns, kCount, static_cast<long long>(kRttInterval.count()));
    for (const char* target : {"127.0.0.1", "::1"}) {
        std::vector<double> ours, theirs, differences;
        for (int turn = 0; turn < turns; ++turn) {
            std::vector<double> mine = OurRtts(target, kCount);
            std::vector<double> ping = PingRtts(target, kCount);
            differences.push_back(Median(mine) - Median(ping));
            ours.insert(ours.end(), mine.begin(), mine.end());
            theirs.insert(theirs.end(), ping.begin(), ping.end());
        }
        double difference = Median(differences);
        std::printf("  %-10s tarnwick %7.1f us (%zu replies)   ping %7.1f us (%zu replies)\n",
                    target, Median(ours), ours.size(), Median(theirs), theirs.size());
        std::string what = std::string("median difference to ping's (") + target + ")";
        PrintFigure(what.c_str(), difference, "us", Goal::WithinEitherWay(5));
    }
}

// ---- names -----------------------------------------------------------------

// bench/run gives the namespace a hosts file of its own that starts with
// this line; the names are written there and nowhere else.
constexpr const char* kHostsMarker = "# tarnwick bench hosts";

bool OwnHostsFile() {
    std::ifstream hosts("/etc/hosts");
    std::string first;
    return std::getline(hosts, first) && first == kHostsMarker;
}

std::string BenchName(size_t i) {
    return "bench-" + std::to_string(i) + ".lab";
}

// In place: the file is mounted over /etc/hosts, a new one would not be.
bool WriteBenchHosts(const std::vector<std::string>& addresses) {
    std::string text = std::string(kHostsMarker) + "\n127.0.0.1 localhost\n";
    for (size_t i = 0; i < addresses.size(); ++i)
        text += addresses[i] + " " + BenchName(i) + "\n";
    int fd = ::open("/etc/hosts", O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && written;
}

struct StartFigures {
    double firstReply = 0, end = 0; // seconds from SetTargets()
    size_t replies = 0;
};

// One sweep in the core, from the list's handing over to the first reply
// (the first request's round trip on top of its sending) and to the end.
StartFigures SweepFrom(const std::vector<std::string>& hosts) {
    probe::Options options;
    options.rate = 0;
    options.timeout = 500ms;
    probe::Prober prober(options);
    StartFigures figures;
    auto start = Clock::now();
    prober.SetTargets(hosts);
    std::thread run([&] { prober.Run(); });
    std::vector<probe::Outcome> outcomes;
    bool first = true;
    for (auto deadline = Clock::now() + 10s; Clock::now() < deadline;) {
        pollfd ready{prober.NotifyFd(), POLLIN, 0};
        ::poll(&ready, 1, 10);
        outcomes.clear();
        prober.Drain(outcomes);
        for (const probe::Outcome& outcome : outcomes) {
            if (outcome.kind != probe::OutcomeKind::Reply)
                continue;
            if (first)
                figures.firstReply = std::chrono::duration<double>(Clock::now() - start).count();
            first = false;
            ++figures.replies;
        }
        if (figures.replies == hosts.size())
            break;
    }
    run.join();
    figures.end = std::chrono::duration<double>(Clock::now() - start).count();
    return figures;
}

// Every name through the resolver, as the core hands them over at start.
double ResolverSeconds(size_t count) {
    auto start = Clock::now();
    probe::detail::Resolver resolver(probe::Family::IPv4);
    for (size_t i = 0; i < count; ++i)
        resolver.Submit({static_cast<uint32_t>(i), i + 1, BenchName(i)});
    std::vector<probe::detail::Resolver::Result> results;
    while (results.size() < count) {
        pollfd ready{resolver.PollFd(), POLLIN, 0};
        ::poll(&ready, 1, std::max(resolver.TimeoutMillis(), 0));
        resolver.Process();
        resolver.Collect(results);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The way before: getaddrinfo on four threads, each lookup reading the file.
double GetaddrinfoSeconds(size_t count) {
    constexpr size_t kThreads = 4;
    auto start = Clock::now();
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t)
        threads.emplace_back([t, count] {
            for (size_t i = t; i < count; i += kThreads) {
                addrinfo hints{};
                hints.ai_family = AF_INET;
                hints.ai_socktype = SOCK_DGRAM;
                addrinfo* found = nullptr;
                if (::getaddrinfo(BenchName(i).c_str(), nullptr, &hints, &found) == 0)
                    ::freeaddrinfo(found);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void NamesAtStart(const Settings& settings) {
    constexpr size_t kCount = 10'000;
    // getaddrinfo reads the whole file for each name: a share of them
    // gives its figure a name in reasonable time.
    const size_t kGetaddrinfoCount = settings.brief ? 200 : 1000;
    const int repetitions = settings.brief ? 3 : 7;
    std::printf("\nnames: %zu names from the hosts file against the same addresses as "
                "literals, a sweep once, %d runs each (medians)\n",
                kCount, repetitions);
    if (!OwnHostsFile()) {
        std::puts("  skipped: /etc/hosts is not bench/run's own");
        return;
    }
    std::vector<std::string> literals = AddressList::Addresses(kSweepBase + 1, kCount);
    std::vector<std::string> names;
    for (size_t i = 0; i < kCount; ++i)
        names.push_back(BenchName(i));
    if (!WriteBenchHosts(literals)) {
        std::perror("  writing /etc/hosts");
        return;
    }
    std::vector<double> literalFirst, nameFirst, literalEnd, nameEnd, ours, theirs;
    size_t fewestReplies = kCount;
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        StartFigures literal = SweepFrom(literals);
        StartFigures named = SweepFrom(names);
        literalFirst.push_back(literal.firstReply);
        nameFirst.push_back(named.firstReply);
        literalEnd.push_back(literal.end);
        nameEnd.push_back(named.end);
        fewestReplies = std::min({fewestReplies, literal.replies, named.replies});
        ours.push_back(ResolverSeconds(kCount) / kCount);
        theirs.push_back(GetaddrinfoSeconds(kGetaddrinfoCount) / kGetaddrinfoCount);
    }
    std::printf("  %-22s first reply %8.2f ms   sweep %8.3f s\n", "literals",
                1e3 * Median(literalFirst), Median(literalEnd));
    std::printf("  %-22s first reply %8.2f ms   sweep %8.3f s   (fewest replies %zu)\n", "names",
                1e3 * Median(nameFirst), Median(nameEnd), fewestReplies);
    std::printf("  a name: the resolver %.2f us, getaddrinfo on 4 threads %.2f us\n",
                1e6 * Median(ours), 1e6 * Median(theirs));
    // In a loop every round asks the table again for its name.
    const auto length = std::chrono::seconds(settings.brief ? 3 : 6);
    ScaleFigures loopedLiterals = Scale(literals, length);
    ScaleFigures loopedNames = Scale(names, length);
    std::printf("  at a 1 s interval:\n");
    PrintScaleLine(loopedLiterals);
    PrintScaleLine(loopedNames);
    const Goal floorIsOne = Goal::Record("the floor is 1");
    PrintFigure("CPU at a 1 s interval, names / literals",
                loopedNames.threadCpuShare / loopedLiterals.threadCpuShare, "", floorIsOne);
    PrintFigure("first reply, names / literals", Median(nameFirst) / Median(literalFirst), "",
                floorIsOne);
    PrintFigure("sweep, names / literals", Median(nameEnd) / Median(literalEnd), "", floorIsOne);
    PrintFigure("a name, getaddrinfo / the resolver", Median(theirs) / Median(ours), "",
                Goal::Record("the way before / now"));
}

Settings Parse(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--short")
            settings.brief = true;
        else if (argument == "--only" && i + 1 < argc)
            settings.only = argv[++i];
        else if (argument == "--scale-seconds" && i + 1 < argc)
            settings.scaleSeconds = std::max(3, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr,
                         "usage: %s [--short] [--only sweep|sweep64k|scale|rtt|names|path] "
                         "[--scale-seconds N]\n",
                         argv[0]);
            std::exit(2);
        }
    }
    return settings;
}

} // namespace

int main(int argc, char** argv) {
    Settings settings = Parse(argc, argv);
    if (::geteuid() != 0) {
        std::puts("probe_bench: needs root (fping -i 0, and the namespaces of bench/run)");
        return 0;
    }
    const std::pair<const char*, void (*)(const Settings&)> parts[] = {
        {"sweep", SweepAgainstFloor},
        {"sweep64k", SweepAll},
        {"scale", ScaleToManyTargets},
        {"rtt", RoundTripAccuracy},
        {"names", NamesAtStart},
        {"path", [](const Settings& settings) { bench::TracePaths(settings.brief); }},
    };
    for (auto [name, part] : parts)
        if (settings.only.empty() || settings.only == name)
            part(settings);
    return 0;
}
