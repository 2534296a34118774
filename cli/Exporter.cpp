#include "cli/Exporter.h"

#include "cli/EventFd.h"
#include "cli/HostFile.h"
#include "cli/HttpServer.h"
#include "cli/Metrics.h"
#include "cli/Output.h"
#include "cli/ProbingThread.h"
#include "cli/Run.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <exception>
#include <iostream>
#include <memory>
#include <poll.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace cli {
namespace {

// While it lives, SIGHUP signals its eventfd: a request to read the host
// file again.
class ReloadOnHangup {
public:
    ReloadOnHangup() {
        target.store(requests_.fd());
        struct sigaction action {};
        action.sa_handler = [](int) { Bump(target.load()); };
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGHUP, &action, nullptr);
    }
    ~ReloadOnHangup() { ::signal(SIGHUP, SIG_IGN); }
    ReloadOnHangup(const ReloadOnHangup&) = delete;
    ReloadOnHangup& operator=(const ReloadOnHangup&) = delete;
    const EventFd& requests() const { return requests_; }

private:
    static inline std::atomic<int> target{-1};
    EventFd requests_;
};

// One target per distinct host: two equal lines would make two series with
// the same labels, which Prometheus rejects as a whole scrape.
std::vector<std::string> Distinct(const std::vector<std::string>& hosts) {
    std::unordered_set<std::string> seen;
    std::vector<std::string> distinct;
    for (const std::string& host : hosts)
        if (seen.insert(host).second)
            distinct.push_back(host);
    if (distinct.size() < hosts.size())
        std::cerr << kProgramName << ": --listen probes each host once; "
                  << hosts.size() - distinct.size() << " repeated lines skipped\n";
    return distinct;
}

const char* kIndexPage = R"(<!DOCTYPE html>
<html lang="en">
<head><meta charset="utf-8"><title>tarnwick-probe</title></head>
<body>
<h1>tarnwick-probe</h1>
<p>An ICMP prober for Prometheus, version )" TARNWICK_VERSION R"(.</p>
<p><a href="/metrics">Metrics</a></p>
</body>
</html>
)";

// One scrape: the figures as they were when it came, written to the client
// piece by piece, so that sending overlaps writing and a page of thousands
// of hosts is never held whole in memory.
struct Scrape {
    Scrape(std::vector<probe::TargetSnapshot> snapshot, const Exposition& exposition)
        : targets(std::move(snapshot))
        , writer(targets, exposition) {}
    Scrape(const Scrape&) = delete;
    Scrape& operator=(const Scrape&) = delete;

    const std::vector<probe::TargetSnapshot> targets;
    MetricsWriter writer;
};

constexpr size_t kScrapePiece = 128 * 1024;

// The pages, answered on the HTTP server's threads: a scrape renders from a
// snapshot copy, so probing never waits for it.
HttpServer::Handler Pages(const probe::Prober& prober, const Exposition& exposition,
                          const std::atomic<bool>& running) {
    return [&prober, &exposition, &running](std::string_view path) -> HttpResponse {
        if (path == "/metrics") {
            HttpResponse page{200, kMetricsContentType, {}};
            auto scrape = std::make_shared<Scrape>(prober.Snapshot(), exposition);
            page.stream = [scrape](std::string& piece) {
                return scrape->writer.Write(piece, kScrapePiece);
            };
            return page;
        }
        if (path == "/")
            return {200, "text/html; charset=utf-8", kIndexPage};
        if (path == "/-/healthy") {
            if (running.load())
                return {200, "text/plain; charset=utf-8", "Healthy\n"};
            return {503, "text/plain; charset=utf-8", "Not probing\n"};
        }
        return {404, "text/plain; charset=utf-8", "Not found\n"};
    };
}

// Prints what the prober drains (unless quiet), naming each outcome's host
// by the list that was in force when it was probed.
class Printer {
public:
    Printer(const Options& options, Recording* recording)
        : quiet_(options.quiet)
        , recording_(recording)
        , output_(MakeOutput(options.format, std::cout)) {}

    // Outcomes of hosts dropped by a reload may still be queued: their names
    // are kept until the next reload.
    void Name(const std::vector<probe::TargetId>& ids, const std::vector<std::string>& hosts) {
        std::unordered_map<probe::TargetId, std::string> named;
        for (size_t i = 0; i < ids.size(); ++i)
            named.emplace(ids[i], hosts[i]);
        previous_ = std::move(current_);
        current_ = std::move(named);
    }

    void Drain(probe::Prober& prober) {
        outcomes_.clear();
        prober.Drain(outcomes_);
        if (recording_)
            recording_->Take(outcomes_,
                             [this](probe::TargetId id) -> std::string_view { return Host(id); });
        if (quiet_ || outcomes_.empty())
            return;
        for (const probe::Outcome& outcome : outcomes_)
            output_->Outcome(outcome, Host(outcome.target));
        std::cout.flush();
    }

    void Summaries(const std::vector<probe::TargetSnapshot>& targets) {
        auto now = std::chrono::system_clock::now();
        for (const probe::TargetSnapshot& target : targets)
            output_->Summary(target, now);
        std::cout.flush();
    }

private:
    const std::string& Host(probe::TargetId id) const {
        if (auto found = current_.find(id); found != current_.end())
            return found->second;
        if (auto found = previous_.find(id); found != previous_.end())
            return found->second;
        static const std::string unknown;
        return unknown;
    }

    bool quiet_;
    Recording* recording_;
    std::unique_ptr<Output> output_;
    std::unordered_map<probe::TargetId, std::string> current_;
    std::unordered_map<probe::TargetId, std::string> previous_;
    std::vector<probe::Outcome> outcomes_;
};

// The hosts named as arguments, then those the file holds now; on a file
// that cannot be read, the list in force stays and the reason is printed.
void Reload(const Options& options, probe::Prober& prober, Printer& printer) {
    if (!options.file || *options.file == "-") {
        std::cerr << kProgramName << ": SIGHUP: no host file to read again\n";
        return;
    }
    std::vector<std::string> hosts = options.arguments;
    try {
        std::vector<std::string> listed = ReadHostFile(*options.file);
        hosts.insert(hosts.end(), listed.begin(), listed.end());
    } catch (const UsageError& error) {
        std::cerr << kProgramName << ": SIGHUP: " << error.what()
                  << "; the hosts stay as they were\n";
        return;
    }
    if (hosts.empty()) {
        std::cerr << kProgramName << ": SIGHUP: --file: '" << *options.file
                  << "' names no host; the hosts stay as they were\n";
        return;
    }
    printer.Drain(prober);
    hosts = Distinct(hosts);
    printer.Name(prober.SetTargets(hosts), hosts);
    std::cerr << kProgramName << ": SIGHUP: " << *options.file << " read again, " << hosts.size()
              << (hosts.size() == 1 ? " host\n" : " hosts\n");
}

// Waits for outcomes, a reload or the end of the run; true at the end.
bool Wait(const probe::Prober& prober, const EventFd& reload, const EventFd& finished,
          bool& reloadAsked) {
    pollfd fds[] = {
        {prober.NotifyFd(), POLLIN, 0}, {reload.fd(), POLLIN, 0}, {finished.fd(), POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0 && errno != EINTR)
        throw probe::SystemError("poll", errno);
    reloadAsked = (fds[1].revents & POLLIN) != 0;
    return (fds[2].revents & POLLIN) != 0;
}

} // namespace

int Serve(const Options& options, probe::Prober& prober, Recording* recording) {
    const Exposition exposition{options.labels, TARNWICK_VERSION, prober.options().histogramBounds};
    std::atomic<bool> running{false};
    std::unique_ptr<HttpServer> server;
    try {
        server = std::make_unique<HttpServer>(options.listen->address, options.listen->port,
                                              Pages(prober, exposition, running));
    } catch (const ListenError& error) {
        std::cerr << kProgramName << ": --listen: " << error.what() << '\n';
        return kSystemFailure;
    }

    Printer printer(options, recording);
    std::vector<std::string> hosts = Distinct(options.hosts);
    printer.Name(prober.SetTargets(hosts), hosts);

    ReloadOnHangup hangup;
    StopOnSignals stopper(prober);

    running.store(true);
    ProbingThread probing(prober, [&running] { running.store(false); });
    bool reloadAsked = false;
    while (!Wait(prober, hangup.requests(), probing.finished(), reloadAsked)) {
        printer.Drain(prober);
        if (reloadAsked) {
            hangup.requests().Clear();
            Reload(options, prober, printer);
        }
    }
    probing.Join();
    printer.Drain(prober);
    std::vector<probe::TargetSnapshot> targets = prober.Snapshot();
    printer.Summaries(targets);
    if (!std::cout) {
        std::cerr << kProgramName << ": cannot write the output\n";
        return kSystemFailure;
    }
    return ExitStatus(targets);
}

} // namespace cli
