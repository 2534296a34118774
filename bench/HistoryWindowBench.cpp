// The monitor window over its history file, side by side in one run:
//  - what it holds a host against what the prober alone holds: each side a
//    fresh process monitoring 10 and 10,000 loopback hosts, the difference
//    a host; with "Record history" on (the chart's hosts in memory, the
//    rest in the file) and off (every host's ring);
//  - drawing a day of one host's samples (86,400) and a year of its hour
//    aggregates from a cold file into the chart's band, against a bare
//    SELECT of the same rows.
// sudo bench/run build/default/bench/history_window_bench [--seconds=10]

#include "bench/Goal.h"
#include "bench/Process.h"
#include "bench/Statistics.h"
#include "probe/Prober.h"
#include "store/Recorder.h"
#include "ui/Application.h"
#include "ui/monitor/HistoryView.h"
#include "ui/monitor/MonitorWindow.h"

#include <sqlite3.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QSettings>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <thread>

namespace {

// Resident pages times the page size in KiB, so 5,000 pages of 4,096 bytes give 20,000. The first
// field, the whole address space, is read only to get past it.
long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Returns the text after the equals sign of the first match, which may be empty; the fallback is
// for an option that is not there at all.
std::string Option(int argc, char** argv, const char* name, const char* fallback) {
    std::string prefix = std::string("--") + name + "=";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
            return argv[i] + prefix.size();
    return fallback;
}

// Host i gets third octet 1 + i / 250 and last octet 1 + i % 250, so no two hosts share an address
// and no last octet is 0 or 255: host 9,999 is 127.0.40.250.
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
        // Clearing keeps the vector's capacity, so one batch's storage serves the whole run.
        // Outcomes are dropped once drained, which leaves the figure to what the prober itself
        // holds.
        batch.clear();
        prober.Drain(batch);
        prober.Snapshot(); // as the window takes its figures
    }
    long kib = ResidentKiB();
    prober.Stop();
    probing.join();
    return kib;
}

long WindowSide(int argc, char** argv, int hosts, int seconds, bool record) {
    TApplication application(argc, argv);
    // Both settings are written before the window is built, so that it starts from defaults with
    // only the recording choice set, whatever an earlier child left in the shared folder.
    QSettings().remove("Monitor");
    QSettings().setValue("Monitor/recordHistory", record);
    monitor::MonitorWindow window(LoopbackHosts(hosts));
    window.show();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < seconds * 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return ResidentKiB();
}

long Side(const std::string& side, int hosts, int seconds) {
    ProcessRun run =
        RunProcess({ThisProgram(), "--side=" + side, "--hosts=" + std::to_string(hosts),
                    "--seconds=" + std::to_string(seconds)});
    if (run.status != 0)
        std::fprintf(stderr, "%s with %d hosts: %s\n", side.c_str(), hosts, run.err.c_str());
    // Parses the number at the head of the child's output, so a child must print nothing to stdout
    // ahead of it.
    return std::atol(run.out.c_str());
}

// Dividing the difference by the 9,990 extra hosts leaves out the fixed cost of the process, Qt
// and the libraries, which both runs carry.
double PerHostKiB(const std::string& side, int seconds) {
    constexpr int kFew = 10, kMany = 10'000;
    long few = Side(side, kFew, seconds);
    long many = Side(side, kMany, seconds);
    return double(many - few) / double(kMany - kFew);
}

// ---- drawing from a cold file ------------------------------------------

constexpr int64_t kDayStartMs = 1'800'000'000'000;

// Fills the file in two steps: a day of samples for one host through the recorder, then a year of
// hour rows by plain SQL. The inner block destroys the recorder before the file is opened a second
// time, and the host must be recorded first, as the SQL looks up its id by name.
void MakeHistory(const std::string& path) {
    {
        store::RecorderOptions options;
        options.clock = [] {
            return std::chrono::system_clock::time_point(std::chrono::milliseconds(kDayStartMs));
        };
        store::Recorder recorder(path, options);
        for (int64_t second = 0; second < 86'400; ++second) {
            probe::Outcome outcome;
            outcome.time = std::chrono::system_clock::time_point(
                std::chrono::milliseconds(kDayStartMs + second * 1000));
            // Spreads the times over 15,000 to 23,999 microseconds without a random source, so
            // every run draws the same day: second 1 gives 22,919 and second 2 gives 21,838.
            outcome.rttMicros = 15'000 + (second * 7919) % 9000;
            outcome.ttl = 60;
            if (second % 37 == 0) {
                outcome.kind = probe::OutcomeKind::Timeout;
                outcome.status = 11010;
            }
            recorder.Add("gateway", outcome);
            // Flushes after each hour's 3,600 samples. The last of the 24 flushes falls on second
            // 86,399, the final sample.
            if (second % 3600 == 3599)
                recorder.Flush();
        }
    }
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // n runs from 0 to 8,759, one row an hour, with times in seconds: the first is 1,768,464,000
    // and the last 1,799,996,400, an hour before the day of samples begins. The checkpoint moves
    // the write-ahead log into the main file and empties it, since Evict drops only the main file
    // from the page cache.
    sqlite3_exec(db,
                 "WITH RECURSIVE h(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM h WHERE n < 8759) "
                 "INSERT OR REPLACE INTO hour SELECT (SELECT id FROM host WHERE name = 'gateway'), "
                 "1800000000 - (8760 - n) * 3600, 3600, 3500 - n % 100, 300, 2000 + n % 500, "
                 "9000, 2500 FROM h;"
                 "PRAGMA wal_checkpoint(TRUNCATE)",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// Puts the file out of the page cache so that the next read goes to the disk. The sync comes first
// because the advice does not drop dirty pages; offset 0 with length 0 means the whole file.
void Evict(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// Opens the file, reads the rows and draws them as the chart does.
double DrawMs(const std::string& path, monitor::Source source, const monitor::TimeWindow& window,
              QImage& image) {
    double began = MonotonicMilliseconds();
    store::Reader reader(path);
    monitor::StoredView view;
    view.window = window;
    view.series.push_back(monitor::ReadStored(reader, "gateway", source, window));
    std::fprintf(stderr, "read %.2f ms\n", MonotonicMilliseconds() - began);
    // One image serves every round and starts uninitialised, so it is cleared before each drawing.
    // The clearing counts towards the time.
    image.fill(Qt::white);
    QPainter painter(&image);
    // For the 1000 by 300 image this is 924 by 238 at (64, 40), leaving 12 pixels at the right and
    // 22 below. The strip passed next to it spans y 18 to 30, above the plot.
    QRectF plot(64, 40, image.width() - 76, image.height() - 62);
    monitor::PaintStored(painter, view.series[0], window, monitor::StoredAxis(view, 1, false), plot,
                         QRectF(plot.left(), 18, plot.width(), 12), QColor(0x1f, 0x77, 0xb4));
    return MonotonicMilliseconds() - began;
}

// The floor: opening, preparing, reading and closing with nothing drawn. SQLite finds rows as it
// is stepped, so the loop does the reading, and each column is fetched and kept so that the values
// are really taken out.
double BareMs(const std::string& path, const char* sql, int64_t from, int64_t to) {
    double began = MonotonicMilliseconds();
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &select, nullptr);
    sqlite3_bind_int64(select, 1, from);
    sqlite3_bind_int64(select, 2, to);
    std::vector<int64_t> values;
    while (sqlite3_step(select) == SQLITE_ROW)
        for (int column = 0; column < sqlite3_column_count(select); ++column)
            values.push_back(sqlite3_column_int64(select, column));
    sqlite3_finalize(select);
    sqlite3_close(db);
    return MonotonicMilliseconds() - began;
}

void CompareDrawing(const std::string& folder) {
    std::string path = folder + "/draw.sqlite";
    MakeHistory(path);
    QImage image(1000, 300, QImage::Format_RGB32);
    const monitor::TimeWindow day{kDayStartMs, kDayStartMs + 86'400'000};
    // The LL is needed: 8,760 hours of 3,600,000 ms are 31,536,000,000, beyond a 32-bit int. The
    // window ends where the day begins and its left edge falls on the first hour row.
    const monitor::TimeWindow year{kDayStartMs - 8760LL * 3'600'000, kDayStartMs};
    std::vector<double> dayOurs, dayBare, yearOurs, yearBare;
    // The file is evicted before each of the four timings, or a later one would find the pages an
    // earlier one had read. Taking turns within a round spreads any drift of the machine over both
    // sides.
    for (int round = 0; round < 5; ++round) {
        Evict(path);
        dayOurs.push_back(DrawMs(path, monitor::Source::Samples, day, image));
        Evict(path);
        // The id 1 is written out, which rests on "gateway" being the first and only host in a
        // fresh file.
        dayBare.push_back(BareMs(path,
                                 "SELECT time_ms, code, rtt_us, ttl FROM sample WHERE host = 1 "
                                 "AND time_ms >= ?1 AND time_ms < ?2",
                                 day.leftMs, day.rightMs));
        Evict(path);
        yearOurs.push_back(DrawMs(path, monitor::Source::Hours, year, image));
        Evict(path);
        // The hour table keeps seconds where the window has milliseconds, hence the division by
        // 1000.
        yearBare.push_back(BareMs(path,
                                  "SELECT time_s, sent, received, rtt_min_us, rtt_median_us, "
                                  "rtt_max_us, rtt_mean_us FROM hour WHERE host = 1 AND time_s "
                                  ">= ?1 AND time_s < ?2",
                                  year.leftMs / 1000, year.rightMs / 1000));
    }
    std::printf("\ndrawing one host from a cold file into a 1000-pixel band, five runs "
                "(medians)\n");
    // Both limits must hold: 80 ms against a bare 30 ms is under 100 but has a ratio of 2.67, and
    // so is not met.
    PrintRatioLine("a day of samples (86,400), drawn", Median(dayOurs), "bare SELECT",
                   Median(dayBare), "ms", Goal::RatioAtMost(2).AndAtMost(100));
    PrintRatioLine("a year of hour aggregates, drawn", Median(yearOurs), "bare SELECT",
                   Median(yearBare), "ms", Goal::RatioAtMost(2).AndAtMost(100));
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int seconds = std::atoi(Option(argc, argv, "seconds", "10").c_str());
    std::string side = Option(argc, argv, "side", "");
    if (!side.empty()) {
        int hosts = std::atoi(Option(argc, argv, "hosts", "10").c_str());
        long kib = side == "prober" ? ProberSide(hosts, seconds)
                                    : WindowSide(argc, argv, hosts, seconds, side == "recording");
        std::printf("%ld\n", kib);
        return 0;
    }
    char folder[] = "/tmp/tarnwick-memory-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        return 1;
    setenv("XDG_CONFIG_HOME", folder, 1);
    setenv("XDG_DATA_HOME", folder, 1);
    double prober = PerHostKiB("prober", seconds);
    double recording = PerHostKiB("recording", seconds);
    double rings = PerHostKiB("rings", seconds);
    // Runs in the parent, which has no application object; painting on a QImage does not need one.
    // It has to come before the folder is removed, as its file lies there.
    CompareDrawing(folder);
    std::filesystem::remove_all(folder);
    std::printf("\nmemory a host, 10 against 10,000 loopback hosts, after %d s\n", seconds);
    PrintRatioLine("window, recording", recording, "prober alone", prober, "KiB",
                   Goal::Record("the goal is on what it adds"));
    // The goal is on the signed difference: 9.5 KiB against the prober's 6 adds 3.5 and is met,
    // and so is anything below zero.
    PrintFigure("beyond the prober's, recording", recording - prober, "KiB", Goal::AtMost(4));
    PrintRatioLine("window, not recording (rings)", rings, "prober alone", prober, "KiB",
                   Goal::Record("every host's hour in memory"));
    return 0;
}
