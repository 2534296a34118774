/*
 * Takes the process's own figures from /proc and a few system calls and appends them to a metrics
 * text. The stat line is read and split once, and the CPU, memory and start-time series then pick
 * their fields by number. A figure that cannot be had is carried as a negative value or a failed
 * call, and its series is left out while the others are still written. Nothing is kept between
 * calls, so each call gives the figures of that moment.
 */
#include "cli/ProcessMetrics.h"

#include "cli/Metrics.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace cli {
namespace {

// The fields of /proc/self/stat after the command's name, which may hold
// spaces and parentheses: field 3 (the state) first.
std::vector<std::string> StatFields() {
    std::ifstream file("/proc/self/stat");
    std::string line;
    std::getline(file, line);
    // The last parenthesis, since a command named "a) b" holds one of its own, and counting from
    // that one would shift every field.
    size_t close = line.rfind(')');
    std::vector<std::string> fields;
    // A file that did not open ends here too, with an empty line; the empty list then makes
    // Field() give -1 throughout.
    if (close == std::string::npos)
        return fields;
    std::istringstream rest(line.substr(close + 1));
    for (std::string field; rest >> field;)
        fields.push_back(field);
    return fields;
}

double Field(const std::vector<std::string>& fields, size_t number) {
    // Numbers count from 1, as proc(5) does, while the list starts at field 3: field 14 is at
    // index 11.
    size_t index = number - 3;
    if (index >= fields.size())
        return -1;
    // from_chars leaves this untouched when the text is no number, so -1 stands for that as well.
    double value = -1;
    const std::string& text = fields[index];
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

int OpenDescriptors() {
    DIR* directory = ::opendir("/proc/self/fd");
    if (directory == nullptr)
        return -1;
    int count = 0;
    while (dirent* entry = ::readdir(directory))
        if (entry->d_name[0] != '.')
            ++count;
    ::closedir(directory);
    // Reading the directory takes a descriptor, which is listed among the others.
    return count - 1; // the directory's own
}

} // namespace

void AppendProcessMetrics(std::string& out) {
    std::vector<std::string> fields = StatFields();
    double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    double utime = Field(fields, 14), stime = Field(fields, 15);
    double started = Field(fields, 22), rss = Field(fields, 24);
    if (utime >= 0 && stime >= 0)
        AppendUnlabelledSeries(out, "process_cpu_seconds_total", "counter",
                               "Total user and system CPU time spent in seconds.",
                               (utime + stime) / ticks);
    // The kernel gives this in pages: 2,000 pages of 4,096 bytes make 8,192,000.
    if (rss >= 0)
        AppendUnlabelledSeries(out, "process_resident_memory_bytes", "gauge",
                               "Resident memory size in bytes.",
                               rss * static_cast<double>(::sysconf(_SC_PAGESIZE)));
    if (int open = OpenDescriptors(); open >= 0)
        AppendUnlabelledSeries(out, "process_open_fds", "gauge", "Number of open file descriptors.",
                               open);
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0)
        AppendUnlabelledSeries(out, "process_max_fds", "gauge",
                               "Maximum number of open file descriptors.",
                               static_cast<double>(files.rlim_cur));
    // The start in ticks since boot, set against the boot clock now: no
    // need of /proc/stat, which the unit hides.
    timespec boot{};
    if (started >= 0 && ::clock_gettime(CLOCK_BOOTTIME, &boot) == 0) {
        double sinceBoot =
            static_cast<double>(boot.tv_sec) + static_cast<double>(boot.tv_nsec) / 1e9;
        double now =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        // With 1,000 s since boot and a start at tick 95,000, at 100 ticks a second, the process
        // is 50 s old and began 50 s before now.
        AppendUnlabelledSeries(out, "process_start_time_seconds", "gauge",
                               "Start time of the process since unix epoch in seconds.",
                               now - (sinceBoot - started / ticks));
    }
}

} // namespace cli
