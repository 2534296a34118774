#include "cli/Exporter.h"

#include "cli/Complaints.h"
#include "cli/HostFile.h"
#include "cli/HttpServer.h"
#include "cli/ListedTargets.h"
#include "cli/Metrics.h"
#include "cli/Output.h"
#include "cli/ProbeQuery.h"
#include "cli/ProbeRequests.h"
#include "cli/ProbingThread.h"
#include "cli/ProcessMetrics.h"
#include "cli/Run.h"
#include "cli/ScrapeCache.h"
#include "probe/EventFd.h"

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
#include <variant>

namespace cli {
namespace {

// While it lives, SIGHUP signals its eventfd: a request to read the host
// file again.
class ReloadOnHangup {
public:
    ReloadOnHangup() {
        target.store(requests_.fd());
        struct sigaction action {};
        action.sa_handler = [](int) { probe::SignalEventFd(target.load()); };
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGHUP, &action, nullptr);
    }
    ~ReloadOnHangup() { ::signal(SIGHUP, SIG_IGN); }
    ReloadOnHangup(const ReloadOnHangup&) = delete;
    ReloadOnHangup& operator=(const ReloadOnHangup&) = delete;
    const probe::EventFd& requests() const { return requests_; }

private:
    static inline std::atomic<int> target{-1};
    probe::EventFd requests_;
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
<p><a href="/probe?target=127.0.0.1">Probe 127.0.0.1</a> (/probe?target=HOST)</p>
</body>
</html>
)";

// How long a rendered page serves further scrapes, and how many pages may
// be held at once by clients still reading them.
constexpr std::chrono::milliseconds kPageReuse{1000};
constexpr size_t kMaxPages = 4;
constexpr size_t kMaxProbesAtOnce = 64;

// Renders /metrics on the scrape cache's thread, a block at a time, keeping
// what one page can leave to the next: the labels, and the memory of the
// snapshot.
class PageRenderer {
public:
    PageRenderer(const ListedTargets& listed, const Exposition& exposition)
        : listed_(listed)
        , exposition_(exposition) {}

    void Render(ScrapeCache::Page& page) {
        listed_.Snapshot(targets_);
        labels_.Update(targets_, exposition_.labels);
        MetricsWriter writer(targets_, exposition_, labels_);
        std::string block = page.Buffer();
        while (writer.WriteOver(block, ScrapeCache::Page::kBlockBytes)) {
            page.Add(std::move(block));
            block = page.Buffer();
        }
        AppendProcessMetrics(block);
        page.Add(std::move(block));
    }

private:
    const ListedTargets& listed_;
    const Exposition& exposition_;
    std::vector<probe::TargetSnapshot> targets_;
    MetricsLabels labels_;
};

HttpResponse Text(unsigned status, std::string text) {
    return {status, "text/plain; charset=utf-8", std::move(text)};
}

// The pages, answered on the HTTP server's thread: /metrics and /probe
// hand their work to threads of their own.
HttpServer::Handler Pages(ScrapeCache& scrapes, ProbeRequests& probes,
                          const probe::Options& defaults, const std::atomic<bool>& running) {
    return [&scrapes, &probes, &defaults, &running](const HttpRequest& request,
                                                    HttpServer::Reply reply) {
        const std::string& path = request.path;
        if (path == "/metrics")
            return scrapes.Get(std::move(reply));
        if (path == "/probe") {
            auto query = ParseProbeQuery(
                request.query, request.Header("x-prometheus-scrape-timeout-seconds"), defaults);
            if (auto* why = std::get_if<std::string>(&query))
                return reply(Text(400, *why + "\n"));
            return probes.Start(std::get<ProbeQuery>(query), std::move(reply));
        }
        if (path == "/")
            return reply({200, "text/html; charset=utf-8", kIndexPage});
        if (path == "/-/healthy")
            return reply(running.load() ? Text(200, "Healthy\n") : Text(503, "Not probing\n"));
        reply(Text(404, "Not found\n"));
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
            recording_->Take(outcomes_, [this](probe::TargetId id) -> std::string_view {
                // /probe's targets are none of the list's: not recorded.
                const std::string* host = Host(id);
                return host != nullptr ? std::string_view(*host) : std::string_view();
            });
        if (quiet_ || outcomes_.empty())
            return;
        // Those of /probe's targets are its answers' business.
        for (const probe::Outcome& outcome : outcomes_)
            if (const std::string* host = Host(outcome.target))
                output_->Outcome(outcome, *host);
        std::cout.flush();
    }

    void Summaries(const std::vector<probe::TargetSnapshot>& targets) {
        auto now = std::chrono::system_clock::now();
        for (const probe::TargetSnapshot& target : targets)
            output_->Summary(target, now);
        std::cout.flush();
    }

private:
    const std::string* Host(probe::TargetId id) const {
        if (auto found = current_.find(id); found != current_.end())
            return &found->second;
        if (auto found = previous_.find(id); found != previous_.end())
            return &found->second;
        return nullptr;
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
void Reload(const Options& options, probe::Prober& prober, ListedTargets& listed,
            Printer& printer) {
    if (!options.file || *options.file == "-") {
        std::cerr << kProgramName << ": SIGHUP: no host file to read again\n";
        return;
    }
    std::vector<std::string> hosts = options.arguments;
    try {
        std::vector<std::string> fromFile =
            ReadHostFile(*options.file, probe::HostSource::RegularFile);
        hosts.insert(hosts.end(), fromFile.begin(), fromFile.end());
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
    printer.Name(listed.Set(hosts), hosts);
    std::cerr << kProgramName << ": SIGHUP: " << *options.file << " read again, " << hosts.size()
              << (hosts.size() == 1 ? " host\n" : " hosts\n");
}

// Waits for outcomes, a reload or the end of the run; true at the end.
bool Wait(const probe::Prober& prober, const probe::EventFd& reload, const probe::EventFd& finished,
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
    const Exposition exposition{options.labels, TARNWICK_VERSION, prober.options().histogramBounds,
                                prober.options().downAfter};
    std::atomic<bool> running{false};
    RaiseDescriptorLimit();
    HttpServer::Limits limits;
    limits.complain = [](const std::string& line) {
        std::cerr << kProgramName << ": --listen: " << line << '\n';
    };
    // The pages' refusals, said on the server's thread as its own are.
    Complaints refusals(limits.complain);
    ListedTargets listed(prober);
    PageRenderer renderer(listed, exposition);
    ScrapeCache scrapes([&renderer](ScrapeCache::Page& page) { renderer.Render(page); }, kPageReuse,
                        kMaxPages,
                        [&refusals](const std::string& line) { refusals.Say("scrapes", line); });
    ProbeRequests probes(prober, kMaxProbesAtOnce,
                         [&refusals](const std::string& line) { refusals.Say("probes", line); });
    std::unique_ptr<HttpServer> server;
    try {
        server =
            std::make_unique<HttpServer>(options.listen->address, options.listen->port,
                                         Pages(scrapes, probes, options.probe, running), limits);
    } catch (const ListenError& error) {
        std::cerr << kProgramName << ": --listen: " << error.what() << '\n';
        return kSystemFailure;
    }

    // Before the targets: a name's lookup goes out as it is set.
    StopOnSignals stopper(prober);
    Printer printer(options, recording);
    std::vector<std::string> hosts = Distinct(options.hosts);
    printer.Name(listed.Set(hosts), hosts);

    ReloadOnHangup hangup;

    running.store(true);
    ProbingThread probing(prober, [&running] { running.store(false); });
    bool reloadAsked = false;
    while (!Wait(prober, hangup.requests(), probing.finished(), reloadAsked)) {
        printer.Drain(prober);
        if (!std::cout)
            prober.Stop(); // nobody reads the outcomes any more: status 4 below
        if (reloadAsked) {
            hangup.requests().Clear();
            Reload(options, prober, listed, printer);
        }
    }
    probing.Join();
    printer.Drain(prober);
    std::vector<probe::TargetSnapshot> targets = listed.Snapshot();
    printer.Summaries(targets);
    if (!std::cout) {
        std::cerr << kProgramName << ": cannot write the output\n";
        return kSystemFailure;
    }
    return ExitStatus(targets);
}

} // namespace cli
