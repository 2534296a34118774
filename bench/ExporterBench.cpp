// The exporter's /metrics for many targets: rendering alone, and scraping a
// running tarnwick-probe --listen every second while it probes as many
// loopback addresses, beside its floor: the very bytes of its page, sent
// from memory by the same server and fetched the same way, in turn with
// the scrapes; how many probe intervals the scrapes cost; the worst of
// those scrapes while 1,000 connections from 20 other addresses trickle
// their heads, against the quiet median; its memory under 100 clients that
// never read, against idle; and /probe of one loopback host against fping
// -c1 of it. Run it as root through bench/run (a namespace of its own,
// where ICMP datagram sockets are allowed):
//
//   sudo bench/run build/default/bench/exporter_bench [--targets N] [--seconds S]

#include "bench/Goal.h"
#include "bench/Process.h"
#include "bench/Statistics.h"
#include "cli/HttpServer.h"
#include "cli/Metrics.h"
#include "cli/ScrapeCache.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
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
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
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

// Rendering alone, as the exporter renders each page after the first: the
// labels kept from the page before, each block written over one of its.
void MeasureRender(size_t count) {
    const std::vector<int64_t> bounds = DefaultBounds();
    std::vector<probe::TargetSnapshot> targets = Synthetic(count, bounds.size());
    cli::Exposition exposition{{{"site", "bench"}}, "bench", bounds};
    cli::MetricsLabels labels;
    std::vector<std::string> blocks;
    auto render = [&] {
        labels.Update(targets, exposition.labels);
        cli::MetricsWriter writer(targets, exposition, labels);
        size_t bytes = 0;
        for (size_t i = 0;; ++i) {
            if (i == blocks.size())
                blocks.emplace_back();
            if (!writer.WriteOver(blocks[i], cli::ScrapeCache::Page::kBlockBytes))
                return bytes;
            bytes += blocks[i].size();
        }
    };
    size_t bytes = render();
    std::vector<double> renders;
    for (int i = 0; i < 15; ++i) {
        auto start = Clock::now();
        render();
        renders.push_back(Millis(Clock::now() - start));
    }
    std::printf("%zu targets, %zu buckets each, every bucket counted: %.1f MB a page\n", count,
                bounds.size() + 1, double(bytes) / 1e6);
    PrintFigure("render in process, median", Median(renders), "ms", Goal::AtMost(kGoalMillis));
}

// The floor of a scrape: page, sent from memory by the same server, with
// nothing to snapshot or render.
class StaticPage {
public:
    explicit StaticPage(const std::string& page)
        : page_(std::make_shared<const std::string>(page))
        , server_("127.0.0.1", 0,
                  [this](const cli::HttpRequest&, cli::HttpServer::Reply reply) {
                      reply({200, cli::kMetricsContentType, page_});
                  })
        , scraper_("http://127.0.0.1:" + std::to_string(server_.Port()) + "/metrics") {}

    double Get() {
        size_t bytes = 0;
        double took = scraper_.Get(nullptr, bytes);
        return bytes == page_->size() ? took : -1;
    }

private:
    std::shared_ptr<const std::string> page_;
    cli::HttpServer server_;
    Scraper scraper_;
};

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

// Connections from 20 loopback addresses other than the scraper's, each
// sending its head a byte a second; those the server cuts at its head
// deadline are opened again, so that about as many stay held.
class Tricklers {
public:
    Tricklers(uint16_t port, size_t count)
        : port_(port)
        , fds_(count, -1)
        , thread_([this] { Run(); }) {}
    ~Tricklers() {
        stop_ = true;
        thread_.join();
        for (int fd : fds_)
            if (fd >= 0)
                ::close(fd);
    }
    size_t Reopened() const { return reopened_; }

private:
    int Open(size_t i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, ("127.0.5." + std::to_string(1 + i % 20)).c_str(), &from.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port_);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
        return fd;
    }
    void Run() {
        static const std::string head = "GET /metrics HTTP/1.1\r\nHost: bench\r\nX-Slow: ";
        for (size_t tick = 0; !stop_; ++tick) {
            for (size_t i = 0; i < fds_.size(); ++i) {
                if (fds_[i] >= 0 &&
                    ::send(fds_[i], &head[tick % head.size()], 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
                    continue;
                if (fds_[i] >= 0) {
                    ::close(fds_[i]);
                    ++reopened_;
                }
                fds_[i] = Open(i);
            }
            for (int i = 0; i < 10 && !stop_; ++i)
                std::this_thread::sleep_for(100ms);
        }
    }

    uint16_t port_;
    std::vector<int> fds_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> reopened_{0};
    std::thread thread_;
};

double RssMegabytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            return std::strtod(line.c_str() + 6, nullptr) / 1024;
    return 0;
}

// Clients that send a scrape and never read a byte of the answer.
std::vector<int> NonReaders(uint16_t port, size_t count) {
    std::vector<int> fds;
    for (size_t i = 0; i < count; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, ("127.0.6." + std::to_string(1 + i % 20)).c_str(), &from.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
        const char request[] = "GET /metrics HTTP/1.1\r\nHost: bench\r\n\r\n";
        ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
        fds.push_back(fd);
        // Spread over a few seconds, as clients come: pages rendered for
        // earlier ones are shared while they last.
        std::this_thread::sleep_for(20ms);
    }
    return fds;
}

// Scrapes a gap apart; with a floor, each followed by a fetch of it, so that
// both see the same load.
std::vector<double> Scrapes(Scraper& scraper, int count, std::chrono::milliseconds gap,
                            size_t& bytes, StaticPage* floor = nullptr,
                            std::vector<double>* floors = nullptr) {
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        double took = scraper.Get(nullptr, bytes);
        if (took >= 0)
            times.push_back(took);
        else
            std::fprintf(stderr, "scrape %d failed\n", i);
        if (floor)
            if (double fetched = floor->Get(); fetched >= 0)
                floors->push_back(fetched);
        std::this_thread::sleep_for(gap);
    }
    return times;
}

double Worst(const std::vector<double>& times) {
    return times.empty() ? 0 : *std::max_element(times.begin(), times.end());
}

// /probe of 127.0.0.1 with count=1 against fping -c1 of it, each from
// request to answer, taken in turn.
void MeasureProbe(const std::string& base) {
    Scraper probe(base + "/probe?target=127.0.0.1&count=1&timeout=1000");
    std::vector<double> probes, fpings;
    size_t bytes = 0;
    for (int i = 0; i < 20; ++i) {
        double took = probe.Get(nullptr, bytes);
        if (took >= 0)
            probes.push_back(took);
        ProcessRun run = RunProcess({"fping", "-c1", "-q", "127.0.0.1"});
        if (run.status == 0)
            fpings.push_back(run.wallSeconds * 1e3);
    }
    if (probes.empty() || fpings.empty()) {
        std::printf("  /probe or fping failed (%zu and %zu of 20 answered)\n", probes.size(),
                    fpings.size());
        return;
    }
    PrintRatioLine("/probe count=1 of 127.0.0.1, median", Median(probes), "fping -c1 (process)",
                   Median(fpings), "ms", Goal::Record("fping pays a process start"));
}

int MeasureLive(size_t count, int seconds) {
    std::string hosts = "/tmp/tarnwick-exporter-bench-" + std::to_string(::getpid()) + ".txt";
    {
        std::ofstream file(hosts);
        for (size_t i = 0; i < count; ++i)
            file << LoopbackAddress(i) << '\n';
    }
    const uint16_t port = 19376;
    pid_t exporter = Start({TARNWICK_PROBE, "--listen", "127.0.0.1:" + std::to_string(port),
                            "--file", hosts, "--interval", "1000", "--rate", "0", "--quiet"});
    if (exporter < 0) {
        std::perror("tarnwick-probe");
        return 1;
    }
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    Scraper health(base + "/-/healthy");
    size_t bytes = 0;
    for (int i = 0; i < 100 && health.Get(nullptr, bytes) < 0; ++i)
        std::this_thread::sleep_for(50ms);
    // The first round spreads its requests over one interval.
    std::this_thread::sleep_for(2s);

    Scraper scraper(base + "/metrics");
    std::string page;
    scraper.Get(&page, bytes);
    std::map<std::string, double> first = Requests(page);
    auto firstAt = Clock::now();
    StaticPage floor(page);
    std::vector<double> floors;
    // A page serves the scrapes of one second: a gap of a little more
    // renders each scrape afresh.
    std::vector<double> quiet = Scrapes(scraper, seconds, 1050ms, bytes, &floor, &floors);
    scraper.Get(&page, bytes);
    std::map<std::string, double> last = Requests(page);
    double elapsed = std::chrono::duration<double>(Clock::now() - firstAt).count();
    size_t behind = 0;
    for (const auto& [host, sent] : last) {
        auto before = first.find(host);
        double delta = sent - (before == first.end() ? 0 : before->second);
        if (delta < std::floor(elapsed) - 1)
            ++behind;
    }
    double body = double(bytes) / 1e6;
    std::this_thread::sleep_for(1500ms);
    double idle = RssMegabytes(exporter);

    std::vector<double> busy;
    size_t reopened = 0;
    {
        Tricklers tricklers(port, 1000);
        std::this_thread::sleep_for(2s);
        busy = Scrapes(scraper, seconds, 1050ms, bytes);
        reopened = tricklers.Reopened();
    }
    double quietMedian = Median(quiet);
    std::printf("%zu targets probed every second: %.1f MB a page\n", last.size(), body);
    std::printf("  (a scrape: request, snapshot, render and send, the page going out as it is\n"
                "  rendered, to the client's last byte; the floor: the page's bytes sent from\n"
                "  memory by the same server to the same kind of client, in turn with them)\n");
    PrintRatioLine("/metrics while probing, median", quietMedian, "the same bytes from memory",
                   Median(floors), "ms", Goal::RatioAtMost(1.3));
    std::printf("  (worst scrape %.2f ms of %zu)\n", Worst(quiet), quiet.size());
    PrintFigure("targets behind their 1 s schedule", double(behind), "", Goal::AtMost(0));
    std::printf("  (of %zu, over %.1f s of scrapes)\n", last.size(), elapsed);
    PrintRatioLine("worst scrape, 1000 trickling connections", Worst(busy),
                   "median scrape, no other", quietMedian, "ms", Goal::RatioAtMost(2));
    std::printf("  (median %.2f ms with them; %zu trickling connections cut at the head deadline "
                "and opened again)\n",
                Median(busy), reopened);

    std::vector<int> stalled = NonReaders(port, 100);
    std::this_thread::sleep_for(2s);
    double held = RssMegabytes(exporter);
    PrintRatioLine("RSS growth, 100 clients that never read", held - idle, "one scrape's page",
                   body, "MB", Goal::RatioAtMost(2));
    std::printf("  (RSS %.1f MB idle, %.1f MB with them)\n", idle, held);
    for (int fd : stalled)
        ::close(fd);

    MeasureProbe(base);
    ::kill(exporter, SIGTERM);
    ::waitpid(exporter, nullptr, 0);
    std::remove(hosts.c_str());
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
    MeasureRender(targets);
    return MeasureLive(targets, seconds);
}
