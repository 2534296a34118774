// The exporter's /metrics for many targets: rendering alone, serving a page
// of the same size from memory (the floor: what HTTP over loopback costs),
// and scraping a running tarnwick-probe --listen every second while it
// probes as many loopback addresses, with how many probe intervals that
// cost. Run it as root through bench/run (a namespace of its own, where
// ICMP datagram sockets are allowed):
//
//   sudo bench/run build/default/bench/exporter_bench [--targets N] [--seconds S]

#include "bench/Statistics.h"
#include "cli/HttpServer.h"
#include "cli/Metrics.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr double kGoalMillis = 100;

double Millis(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

std::string LoopbackAddress(size_t index) {
    // 127.1.0.1 onwards: every 127/8 address answers on lo.
    size_t n = index + 1;
    return "127." + std::to_string(1 + n / 65536) + "." + std::to_string(n / 256 % 256) + "." +
           std::to_string(n % 256);
}

// 50 microseconds doubling to about 26 s, as the command's default.
std::vector<int64_t> DefaultBounds() {
    std::vector<int64_t> bounds;
    for (int64_t bound = 50; bound <= 26'214'400; bound *= 2)
        bounds.push_back(bound);
    return bounds;
}

// Targets as an hour of probing leaves them: every bucket of the histogram
// counted, a few with errors.
std::vector<probe::TargetSnapshot> Synthetic(size_t count, size_t buckets) {
    std::vector<probe::TargetSnapshot> targets(count);
    for (size_t i = 0; i < count; ++i) {
        probe::TargetSnapshot& target = targets[i];
        target.id = i + 1;
        target.host = LoopbackAddress(i);
        in_addr address{};
        ::inet_pton(AF_INET, target.host.c_str(), &address);
        target.address = probe::Address::FromIPv4(address);
        target.stats.sent = 3600 + i;
        target.stats.received = 3590 + i;
        target.stats.lost = 10;
        if (i % 10 == 0)
            target.stats.errors[1] = 7;
        target.stats.state = probe::State::Answering;
        target.stats.stateSince = std::chrono::system_clock::now();
        target.histogram.assign(buckets + 1, 0);
        for (size_t b = 0; b < target.histogram.size(); ++b)
            target.histogram[b] = (i + b * 7919) % 500;
        target.rttSumMicros = int64_t(1234567 + i);
    }
    return targets;
}

size_t Discard(char*, size_t size, size_t count, void* bytes) {
    *static_cast<size_t*>(bytes) += size * count;
    return size * count;
}

size_t Keep(char* data, size_t size, size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// One kept-alive connection, as Prometheus scrapes.
class Scraper {
public:
    explicit Scraper(std::string url)
        : curl_(curl_easy_init())
        , url_(std::move(url)) {
        curl_easy_setopt(curl_, CURLOPT_URL, url_.c_str());
        curl_easy_setopt(curl_, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, 10000L);
        curl_easy_setopt(curl_, CURLOPT_BUFFERSIZE, 512L * 1024);
    }
    ~Scraper() { curl_easy_cleanup(curl_); }

    // Milliseconds from request to the last byte; the body in body, if asked.
    double Get(std::string* body, size_t& bytes) {
        bytes = 0;
        if (body) {
            body->clear();
            curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Keep);
            curl_easy_setopt(curl_, CURLOPT_WRITEDATA, body);
        } else {
            curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Discard);
            curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &bytes);
        }
        auto start = Clock::now();
        CURLcode code = curl_easy_perform(curl_);
        double took = Millis(Clock::now() - start);
        if (body)
            bytes = body->size();
        long status = 0;
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
        return code == CURLE_OK && status == 200 ? took : -1;
    }

private:
    CURL* curl_;
    std::string url_;
};

// Requests sent per target, from a scrape's tarnwick_probe_requests_total.
std::map<std::string, double> Requests(const std::string& page) {
    std::map<std::string, double> sent;
    const std::string prefix = "tarnwick_probe_requests_total{host=\"";
    for (size_t at = page.find(prefix); at != std::string::npos; at = page.find(prefix, at)) {
        size_t host = at + prefix.size();
        size_t quote = page.find('"', host);
        size_t space = page.find("} ", quote);
        sent[page.substr(host, quote - host)] = std::strtod(page.c_str() + space + 2, nullptr);
        at = space;
    }
    return sent;
}

// Returns the floor in milliseconds.
double MeasureInProcess(size_t count) {
    const std::vector<int64_t> bounds = DefaultBounds();
    std::vector<probe::TargetSnapshot> targets = Synthetic(count, bounds.size());
    cli::Exposition exposition{{{"site", "bench"}}, "bench", bounds};
    std::vector<double> renders;
    std::string page;
    cli::RenderMetrics(targets, exposition, page);
    for (int i = 0; i < 15; ++i) {
        auto start = Clock::now();
        std::string rendered;
        cli::RenderMetrics(targets, exposition, rendered);
        renders.push_back(Millis(Clock::now() - start));
    }

    // The floor: the same bytes sent over the same server from memory,
    // with nothing to render.
    auto shared = std::make_shared<const std::string>(page);
    cli::HttpServer server("127.0.0.1", 0,
                           [&shared](const cli::HttpRequest&, cli::HttpServer::Reply reply) {
                               reply({200, cli::kMetricsContentType, shared});
                           });
    Scraper scraper("http://127.0.0.1:" + std::to_string(server.Port()) + "/metrics");
    std::vector<double> serves;
    size_t bytes = 0;
    for (int i = 0; i < 15; ++i)
        serves.push_back(scraper.Get(nullptr, bytes));
    double render = Median(renders);
    double floor = Median(serves);
    std::printf("%zu targets, %zu buckets each: %.1f MB per scrape\n", count, bounds.size() + 1,
                double(page.size()) / 1e6);
    std::printf("  render in process      %8.2f ms  (goal < %.0f ms: %.2f of it)\n", render,
                kGoalMillis, render / kGoalMillis);
    std::printf(
        "  static page (floor)    %8.2f ms  (the same bytes from memory, same server)\n",
        floor);
    return floor;
}

pid_t Start(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // Its summaries at the end are not part of the report.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int error = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

int MeasureLive(size_t count, int seconds, double floor) {
    std::string hosts = "/tmp/tarnwick-exporter-bench-" + std::to_string(::getpid()) + ".txt";
    {
        std::ofstream file(hosts);
        for (size_t i = 0; i < count; ++i)
            file << LoopbackAddress(i) << '\n';
    }
    const std::string port = "19376";
    pid_t exporter = Start({TARNWICK_PROBE, "--listen", "127.0.0.1:" + port, "--file", hosts,
                            "--interval", "1000", "--rate", "0", "--quiet"});
    if (exporter < 0) {
        std::perror("tarnwick-probe");
        return 1;
    }
    std::string base = "http://127.0.0.1:" + port;
    Scraper health(base + "/-/healthy");
    size_t bytes = 0;
    for (int i = 0; i < 100 && health.Get(nullptr, bytes) < 0; ++i)
        std::this_thread::sleep_for(50ms);
    // The first round spreads its requests over one interval.
    std::this_thread::sleep_for(2s);

    Scraper scraper(base + "/metrics");
    std::vector<double> times;
    std::string page;
    std::map<std::string, double> first;
    std::map<std::string, double> last;
    Clock::time_point firstAt;
    Clock::time_point lastAt;
    auto next = Clock::now();
    for (int i = 0; i <= seconds; ++i) {
        std::this_thread::sleep_until(next);
        next += 1s;
        auto at = Clock::now();
        double took = scraper.Get(&page, bytes);
        if (took < 0) {
            std::fprintf(stderr, "scrape %d failed\n", i);
            continue;
        }
        times.push_back(took);
        (i == 0 ? first : last) = Requests(page);
        (i == 0 ? firstAt : lastAt) = at;
    }
    ::kill(exporter, SIGTERM);
    ::waitpid(exporter, nullptr, 0);
    std::remove(hosts.c_str());

    // Over the scrapes each target is due once a second; one fewer is the
    // phase of its schedule against the scrapes, more is a missed interval.
    double elapsed = std::chrono::duration<double>(lastAt - firstAt).count();
    size_t behind = 0;
    for (const auto& [host, sent] : last) {
        auto before = first.find(host);
        double delta = sent - (before == first.end() ? 0 : before->second);
        if (delta < std::floor(elapsed) - 1)
            ++behind;
    }
    double median = Median(times);
    double worst = times.empty() ? 0 : *std::max_element(times.begin(), times.end());
    std::printf("  scrape while probing   %8.2f ms  median of %zu, worst %.2f ms, %.1f MB "
                "(goal < %.0f ms: %.2f of it; %.2f times the floor)\n",
                median, times.size(), worst, double(bytes) / 1e6, kGoalMillis, median / kGoalMillis,
                median / floor);
    std::printf("  targets behind their 1 s schedule over %.1f s of scrapes: %zu of %zu (goal 0)\n",
                elapsed, behind, last.size());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    size_t targets = 10000;
    int seconds = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--targets") == 0)
            targets = std::strtoul(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atoi(argv[i + 1]);
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    double floor = MeasureInProcess(targets);
    return MeasureLive(targets, seconds, floor);
}
