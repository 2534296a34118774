// tarnwick-probe --listen in the lab, scraped every second by a real
// Prometheus whose stored values the tests read back through its HTTP API.

#include "tests/cli/exporter/Exposition.h"
#include "tests/cli/exporter/HttpClient.h"
#include "tests/cli/exporter/Prometheus.h"
#include "tests/cli/exporter/RawClient.h"
#include "tests/lab/Lab.h"
#include "tests/lab/Process.h"
#include "tests/lab/Topology.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using exporter_test::HttpGet;
using exporter_test::Prometheus;
using exporter_test::RawClient;

namespace {

namespace address = lab::address;

// The unreachable hosts of the lab and what the router answers for each.
struct Refusal {
    const char* address;
    // Kept as text because it is compared with the value of a label.
    const char* status;
    const char* reason;
};
// Both address families share the codes: a closed port is 11005 over IPv4 and over IPv6.
constexpr Refusal kRefusals[] = {
    {address::kNetUnreachable, "11002", "net_unreachable"},
    {address::kHostUnreachable, "11003", "host_unreachable"},
    {address::kProtocolUnreachable, "11004", "protocol_unreachable"},
    {address::kPortUnreachable, "11005", "port_unreachable"},
    {address::kAdminProhibited, "11046", "admin_prohibited"},
    {address::v6::kNoRoute, "11002", "net_unreachable"},
    {address::v6::kAddressUnreachable, "11003", "host_unreachable"},
    {address::v6::kAdminProhibited, "11046", "admin_prohibited"},
    {address::v6::kPortUnreachable, "11005", "port_unreachable"},
};

constexpr const char* kUnknownName = lab::name::kUnknown;
// A name from a host file in Latin-1: no UTF-8, and in no hosts file.
constexpr const char* kLatin1Name = "caf\xE9.lab";
// In UTF-8 the byte E9 must be followed by continuation bytes, and a dot is none, so that one byte
// becomes one U+FFFD.
constexpr const char* kLatin1NameShown = "caf\uFFFD.lab";

// How many hosts the file held when last written.
size_t listed = 0;

// Replaces the whole file. The comment line and the CRLF line ends make the exporter's reader cope
// with both, and an empty list leaves a file with just the comment. The count kept in listed
// leaves that line out; the last test compares it with the number of summaries.
void WriteHosts(const std::filesystem::path& path, const std::vector<std::string>& hosts) {
    listed = hosts.size();
    std::ofstream file(path);
    file << "# the exporter's lab hosts\n";
    for (const std::string& host : hosts)
        file << host << "\r\n";
}

// Goes right behind a metric's name: Selector("server") gives {job="tarnwick",host="server"}. The
// host is put in unescaped, so it must hold no quote or backslash.
std::string Selector(const std::string& host) {
    return "{job=\"tarnwick\",host=\"" + host + "\"}";
}

// One exporter and one Prometheus serve the whole suite, so counters keep growing from test to
// test and the tests check lower bounds, ratios or earlier values instead of exact totals. Order
// matters as well: a later test shortens the host list, and the last one ends the exporter.
class PrometheusLabTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Outside the lab nothing is started and directory_ stays empty, which TearDownTestSuite()
        // relies on.
        if (!lab::Active())
            return;
        // The process id keeps two runs on one machine out of each other's files.
        directory_ = std::filesystem::temp_directory_path() /
                     ("tarnwick-exporter-" + std::to_string(::getpid()));
        std::filesystem::create_directories(directory_);
        hosts_ = directory_ / "hosts.txt";
        std::vector<std::string> hosts = {"server",        address::v6::kServer, address::kDropped,
                                          address::kLossy, kUnknownName,         kLatin1Name};
        for (const Refusal& refusal : kRefusals)
            hosts.push_back(refusal.address);
        WriteHosts(hosts_, hosts);

        port_ = exporter_test::FreePort();
        // The output is captured but not read before the last test, so --quiet keeps the outcome
        // of each request out of it.
        exporter_ = std::make_unique<lab::Child>(
            std::vector<std::string>{TARNWICK_PROBE, "--listen",
                                     "127.0.0.1:" + std::to_string(port_), "--file",
                                     hosts_.string(), "--interval", "100", "--timeout", "500",
                                     "--label", "site=lab", "--format", "json", "--quiet"},
            lab::ChildOptions{.NetworkNamespace = {}, .CaptureOutput = true});
        // Up to 100 tries with 50 ms between them. Running out of tries is no failure here:
        // SetUp() asks the same page again and reports it.
        for (int i = 0; i < 100 && HttpGet(Url("/-/healthy"), 1s).status != 200; ++i)
            std::this_thread::sleep_for(50ms);
        // The message is kept so that SetUp() can show it in each test that fails for want of a
        // server.
        try {
            prometheus_ =
                std::make_unique<Prometheus>("tarnwick", "127.0.0.1:" + std::to_string(port_));
        } catch (const std::exception& error) {
            setupError_ = error.what();
        }
    }

    static void TearDownTestSuite() {
        // Prometheus stops first, so that it does not scrape an exporter that is already gone.
        prometheus_.reset();
        exporter_.reset();
        if (!directory_.empty())
            std::filesystem::remove_all(directory_);
    }

    // A failed ASSERT here keeps the test's body from running, so the tests use prometheus_
    // without checking it for null.
    void SetUp() override {
        TARNWICK_REQUIRE_LAB();
        ASSERT_TRUE(prometheus_) << setupError_;
        ASSERT_EQ(HttpGet(Url("/-/healthy")).status, 200) << "the exporter did not start";
        // Every test reads what Prometheus stored: wait for its first scrapes.
        ASSERT_EQ(prometheus_->WaitFor(
                      "up{job=\"tarnwick\"}", [](double up) { return up == 1; }, 20s),
                  1)
            << prometheus_->LogTail();
    }

    static std::string Url(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    // Static, because googletest makes a new fixture object for each test while these must outlive
    // them all.
    static inline std::filesystem::path directory_;
    static inline std::filesystem::path hosts_;
    static inline uint16_t port_ = 0;
    static inline std::unique_ptr<lab::Child> exporter_;
    static inline std::unique_ptr<Prometheus> prometheus_;
    static inline std::string setupError_;
};

TEST_F(PrometheusLabTest, StoresRequestsAndRepliesOfAnAnsweringHost) {
    // Prometheus sees the counter only at its scrapes, a second apart, so a stored value trails
    // the exporter's own and has to be waited for.
    auto replies = prometheus_->WaitFor(
        "tarnwick_probe_replies_total" + Selector("server"), [](double n) { return n >= 8; }, 20s);
    ASSERT_GE(replies.value_or(0), 8);

    auto series = prometheus_->Query("tarnwick_probe_requests_total" + Selector("server"));
    ASSERT_EQ(series.size(), 1u);
    // A label that is missing reads as an empty string through operator[], so it fails the
    // comparison instead of throwing.
    EXPECT_EQ(series[0].labels["address"], address::kServer);
    EXPECT_EQ(series[0].labels["family"], "ipv4");
    EXPECT_EQ(series[0].labels["site"], "lab");
    // Figures of one scrape: at most the request in flight lacks its reply.
    auto requests = prometheus_->Value("tarnwick_probe_requests_total" + Selector("server"));
    replies = prometheus_->Value("tarnwick_probe_replies_total" + Selector("server"));
    ASSERT_TRUE(requests && replies);
    // With 50 requests stored, 49 or 50 replies pass.
    EXPECT_GE(*replies, *requests - 1);
    EXPECT_LE(*replies, *requests);
    // Both sides are optionals, and replies is known to hold a value, so a missing count series
    // fails here too.
    EXPECT_EQ(prometheus_->Value("tarnwick_probe_rtt_seconds_count" + Selector("server")), replies);
    // PromQL divides series whose labels are equal, so this also needs the sum and the count to
    // carry the same labels. The result is in seconds; the upper bound below is 50 ms.
    auto mean = prometheus_->Value("tarnwick_probe_rtt_seconds_sum" + Selector("server") + " / " +
                                   "tarnwick_probe_rtt_seconds_count" + Selector("server"));
    ASSERT_TRUE(mean);
    EXPECT_GT(*mean, 0);
    EXPECT_LT(*mean, 0.05);
    EXPECT_EQ(prometheus_->Value("tarnwick_probe_up" + Selector("server")), 1);
}

TEST_F(PrometheusLabTest, StoresRepliesOverIPv6) {
    const std::string server = Selector(address::v6::kServer);
    // WaitFor() gives none when the series does not exist; value_or(0) turns that into a failed
    // comparison.
    EXPECT_GE(prometheus_
                  ->WaitFor(
                      "tarnwick_probe_replies_total" + server, [](double n) { return n >= 4; }, 20s)
                  .value_or(0),
              4);
    auto series = prometheus_->Query("tarnwick_probe_requests_total" + server);
    ASSERT_EQ(series.size(), 1u);
    EXPECT_EQ(series[0].labels["address"], address::v6::kServer);
    EXPECT_EQ(series[0].labels["family"], "ipv6");
    EXPECT_EQ(prometheus_->Value("tarnwick_probe_up" + server), 1);
}

TEST_F(PrometheusLabTest, StoresTheReasonOfEachUnreachableHost) {
    for (const Refusal& refusal : kRefusals) {
        // The query names neither status nor reason. A host that met two kinds of error would have
        // two series, for which Value() gives none and the size check below fails.
        std::string query = "tarnwick_probe_errors_total" + Selector(refusal.address);
        ASSERT_TRUE(prometheus_->WaitFor(
            query, [](double n) { return n >= 2; }, 20s))
            << query;
        auto series = prometheus_->Query(query);
        ASSERT_EQ(series.size(), 1u) << refusal.address;
        EXPECT_EQ(series[0].labels["status"], refusal.status) << refusal.address;
        EXPECT_EQ(series[0].labels["reason"], refusal.reason) << refusal.address;
        // The replies counter has to exist with the value 0: a missing series would give none,
        // which is not equal to 0.
        EXPECT_EQ(prometheus_->Value("tarnwick_probe_replies_total" + Selector(refusal.address)),
                  0);
    }
    // A dropped request is met with silence, not with a refusal, so it counts as a timeout and the
    // host has no error series at all, not even one at zero.
    std::string dropped = Selector(address::kDropped);
    EXPECT_TRUE(prometheus_->WaitFor(
        "tarnwick_probe_up" + dropped, [](double up) { return up == 0; }, 20s));
    EXPECT_GE(prometheus_->Value("tarnwick_probe_timeouts_total" + dropped).value_or(0), 1);
    EXPECT_EQ(prometheus_->Query("tarnwick_probe_errors_total" + dropped).size(), 0u);
}

TEST_F(PrometheusLabTest, MarksAnUnknownNameUnresolvable) {
    EXPECT_EQ(prometheus_->WaitFor(
                  "tarnwick_probe_resolvable" + Selector(kUnknownName),
                  [](double resolvable) { return resolvable == 0; }, 20s),
              0);
    EXPECT_EQ(prometheus_->Value("tarnwick_probe_resolvable" + Selector("server")), 1);
    // A name without an address is reported by the resolvable gauge alone; no request counter
    // exists for it.
    EXPECT_EQ(prometheus_->Query("tarnwick_probe_requests_total" + Selector(kUnknownName)).size(),
              0u);
    // Its bytes that are no UTF-8 are shown as U+FFFD: as they are, they
    // would have made Prometheus refuse every scrape.
    // (PromQL takes no U+FFFD in a string: a pattern stands for it.)
    auto shown = prometheus_->Query("tarnwick_probe_resolvable{host=~\"caf.\\\\.lab\"}");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].labels["host"], kLatin1NameShown);
    EXPECT_EQ(shown[0].value, 0);
}

// Drives the gauge from 1 to 0 and back by dropping echo requests on the router, and checks that
// the time of the last change moves forward at both turns.
TEST_F(PrometheusLabTest, UpFallsAndRisesWithTheRoutersRule) {
    const std::string up = "tarnwick_probe_up" + Selector("server");
    const std::string changed = "tarnwick_probe_last_change_timestamp_seconds" + Selector("server");
    ASSERT_EQ(prometheus_->WaitFor(
                  up, [](double value) { return value == 1; }, 20s),
              1);
    double answeringSince = prometheus_->Value(changed).value_or(0);

    // A table of its own lets one delete undo everything without touching the router's other
    // rules. Priority -10 puts the chain ahead of those at the usual filter priority of 0.
    ASSERT_EQ(lab::Run("router", "nft add table ip blackout && "
                                 "nft add chain ip blackout forward '{ type filter hook forward "
                                 "priority -10; }' && "
                                 "nft add rule ip blackout forward ip daddr " +
                                     std::string(address::kServer) +
                                     " icmp type echo-request drop"),
              0);
    EXPECT_EQ(prometheus_->WaitFor(
                  up, [](double value) { return value == 0; }, 20s),
              0);
    double downSince = prometheus_->Value(changed).value_or(0);
    // Strictly greater, as an equal time would mean that the fall was not recorded as a change.
    EXPECT_GT(downSince, answeringSince);

    ASSERT_EQ(lab::Run("router", "nft delete table ip blackout"), 0);
    EXPECT_EQ(prometheus_->WaitFor(
                  up, [](double value) { return value == 1; }, 20s),
              1);
    EXPECT_GT(prometheus_->Value(changed).value_or(0), downSince);
    // The gauge is 1 again, but the outage must still be in the stored history. The two waits
    // above last about 20 seconds each at most, so it lies within the two minutes.
    EXPECT_EQ(prometheus_->Value("min_over_time(" + up + "[2m])"), 0);
}

// One request in lab::kLossOneIn is dropped on the way to the lossy
// address; over 300 requests the stored ratio lies within three and a
// half standard deviations of that.
TEST_F(PrometheusLabTest, StoresTheLossRatioOfTheLossyLink) {
    const std::string lossy = Selector(address::kLossy);
    ASSERT_GE(
        prometheus_
            ->WaitFor(
                "tarnwick_probe_requests_total" + lossy, [](double n) { return n >= 300; }, 60s)
            .value_or(0),
        300);
    // The share of requests without a reply: 270 replies to 300 requests give 1 - 0.9 = 0.1. A
    // request still in flight counts as lost here, which hardly matters among 300.
    auto ratio = prometheus_->Value("1 - tarnwick_probe_replies_total" + lossy +
                                    " / tarnwick_probe_requests_total" + lossy);
    ASSERT_TRUE(ratio);
    // Over 300 requests the margin of 0.06 is 18 requests either way.
    EXPECT_GT(*ratio, 1.0 / lab::kLossOneIn - 0.06);
    EXPECT_LT(*ratio, 1.0 / lab::kLossOneIn + 0.06);
    // Lost requests are timeouts, never errors.
    EXPECT_EQ(prometheus_->Query("tarnwick_probe_errors_total" + lossy).size(), 0u);
}

// Holds 16 connections open while Prometheus goes on scraping: one with an unfinished request, one
// with binary bytes, one that does not read its answer, five that keep sending garbage and eight
// that stay silent.
TEST_F(PrometheusLabTest, BadClientsHarmNoScrape) {
    // The vector keeps the connections open until the test ends, so the checks at the bottom run
    // while they still exist.
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 16; ++i) {
        clients.push_back(std::make_unique<RawClient>(port_));
        ASSERT_TRUE(clients.back()->Connected());
    }
    clients[0]->Send("GET /metrics HTTP/1.1\r\nHost: lab\r\n"); // and never the end
    // The length is given because the text contains zero bytes: built from the pointer alone, the
    // string would end after four bytes instead of 15.
    clients[1]->Send(std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15));
    clients[2]->Send("GET /metrics HTTP/1.1\r\nHost: lab\r\n\r\n"); // and never reads
    for (int second = 0; second < 5; ++second) {
        // What Send() returns is ignored, as the exporter may have closed these connections by
        // now.
        for (int i = 3; i < 8; ++i)
            clients[i]->Send("\x01garbage \r\n");
        std::this_thread::sleep_for(1s);
    }
    // The window is as long as the loop above, so it looks at scrapes made while the clients
    // misbehaved. One scrape a second gives about five samples; four allow for one at the edge.
    const std::string scrapes = "{job=\"tarnwick\"}[5s]";
    EXPECT_GE(prometheus_->Value("count_over_time(up" + scrapes + ")").value_or(0), 4);
    EXPECT_EQ(prometheus_->Value("min_over_time(up" + scrapes + ")"), 1);
    // value_or(1) makes a missing duration fail the limit of half a second.
    EXPECT_LT(
        prometheus_->Value("max_over_time(scrape_duration_seconds" + scrapes + ")").value_or(1),
        0.5);
}

TEST_F(PrometheusLabTest, PromtoolAcceptsAScrape) {
    auto page = HttpGet(Url("/metrics"));
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.contentType, "text/plain; version=0.0.4; charset=utf-8");
    std::filesystem::path scrape = directory_ / "scrape.txt";
    std::ofstream(scrape) << page.body;
    std::string promtool = lab::FindProgram("promtool");
    ASSERT_FALSE(promtool.empty());
    // The shell is there for the redirection, since promtool reads the metrics from its standard
    // input. Both paths come in as $0 and $1 and need no further quoting.
    EXPECT_EQ(lab::RunProgram(
                  {"/bin/sh", "-c", "\"$0\" check metrics < \"$1\"", promtool, scrape.string()}),
              0);

    auto index = HttpGet(Url("/"));
    EXPECT_EQ(index.status, 200);
    EXPECT_NE(index.body.find("<a href=\"/metrics\">"), std::string::npos);
    EXPECT_EQ(HttpGet(Url("/nothing")).status, 404);
}

// Leaves the shorter host list in place, so tests that need every refusing host have to run before
// this one.
TEST_F(PrometheusLabTest, RereadsTheHostFileOnSighupKeepingCounters) {
    const std::string requests = "tarnwick_probe_requests_total";
    double before = prometheus_->Value(requests + Selector("server")).value_or(0);
    ASSERT_GT(before, 0);
    // A file that names no host, or that is gone, leaves the list as it is.
    auto stillProbed = [&](const char* file) {
        exporter_->Signal(SIGHUP);
        std::this_thread::sleep_for(300ms);
        auto page = HttpGet(Url("/metrics"));
        EXPECT_NE(page.body.find("host=\"server\","), std::string::npos) << file;
        EXPECT_NE(page.body.find(address::kPortUnreachable), std::string::npos) << file;
    };
    // This sets listed to 0 for a while; the second WriteHosts() below sets the count that holds
    // from then on.
    WriteHosts(hosts_, {});
    stillProbed("empty");
    std::filesystem::remove(hosts_);
    stillProbed("missing");

    // Five names and eight of the nine refusing addresses make 13 hosts. "near" is new, while the
    // IPv6 server, the lossy address and the closed IPv4 port are left out.
    std::vector<std::string> hosts = {"server", address::kDropped, kUnknownName, kLatin1Name,
                                      "near"};
    // The comparison is between pointers, not texts. It works because the table was filled from
    // the same constant.
    for (const Refusal& refusal : kRefusals)
        if (refusal.address != address::kPortUnreachable)
            hosts.push_back(refusal.address);
    WriteHosts(hosts_, hosts);
    exporter_->Signal(SIGHUP);

    // A counter for the new host shows that the new list is in use, so the checks after it look at
    // the state behind the reread.
    EXPECT_TRUE(prometheus_->WaitFor(
        requests + Selector("near"), [](double n) { return n >= 1; }, 20s));
    // A counter that had started again from zero would show as one reset, even if it had since
    // grown past its old value.
    EXPECT_EQ(prometheus_->Value("resets(" + requests + Selector("server") + "[5m])"), 0);
    EXPECT_GT(prometheus_->Value(requests + Selector("server")).value_or(0), before);
    auto page = HttpGet(Url("/metrics"));
    EXPECT_EQ(page.body.find(address::kPortUnreachable), std::string::npos);
    EXPECT_NE(page.body.find("host=\"near\",address=\"10.77.3.1\""), std::string::npos);
}

// The first case takes the port the shared exporter is listening on, the second an address
// reserved for documentation, which no interface here should have.
TEST_F(PrometheusLabTest, RefusesAnAddressItCannotListenOn) {
    struct Case {
        std::string listen;
        std::string message;
    } cases[] = {
        {"127.0.0.1:" + std::to_string(port_), "Address already in use"},
        {"192.0.2.1:9376", "Cannot assign requested address"},
    };
    for (const Case& c : cases) {
        // Standard error is joined to the captured output, so ReadLine() gets the message
        // whichever stream it is written to.
        lab::Child second(
            {"/bin/sh", "-c", "exec \"$0\" --listen \"$1\" server 2>&1", TARNWICK_PROBE, c.listen},
            {.NetworkNamespace = {}, .CaptureOutput = true});
        EXPECT_EQ(second.ReadLine(10s),
                  "tarnwick-probe: --listen: cannot listen on " + c.listen + ": " + c.message);
        // Exit status 4 tells a failed start from a run that ended with unanswered hosts, which
        // gives 2 in the last test.
        EXPECT_EQ(second.Wait(), 4) << c.listen;
    }
}

// Without --quiet the exporter prints every outcome as --loop does, each
// under the name of its host, also across a reread of the host file.
TEST_F(PrometheusLabTest, PrintsOutcomesUnderTheirHostsAcrossAReread) {
    std::filesystem::path file = directory_ / "printed.txt";
    std::ofstream(file) << "server\n";
    // A second exporter next to the shared one, hence the next port and a host file of its own.
    lab::Child printing({TARNWICK_PROBE, "--listen", "127.0.0.1:" + std::to_string(port_ + 1),
                         "--file", file.string(), "--interval", "100", "--format", "json"},
                        {.NetworkNamespace = {}, .CaptureOutput = true});
    // Gives "?" for a line that names no host and "no line" when none comes within ten seconds, so
    // either one shows up in the comparison that fails.
    auto host = [&printing]() -> std::string {
        auto line = printing.ReadLine(10s);
        return line ? nlohmann::json::parse(*line).value("host", "?") : "no line";
    };
    EXPECT_EQ(host(), "server");
    std::ofstream(file) << "near\n";
    printing.Signal(SIGHUP);
    std::string printed;
    // The work is done in the condition. Lines for the old host may have been printed before the
    // reread, so up to 40 of them are skipped; the loop ends at the first other name.
    for (int i = 0; i < 40 && (printed = host()) == "server"; ++i) {
    }
    EXPECT_EQ(printed, "near");
    // A second line guards against the old host still being probed in turn with the new one.
    EXPECT_EQ(host(), "near");
    printing.Signal(SIGTERM);
    std::vector<std::string> summaries;
    // Outcomes printed before the signal took effect can still come ahead of the summary, so other
    // records are passed over until the output ends.
    while (auto line = printing.ReadLine(10s)) {
        nlohmann::json record = nlohmann::json::parse(*line);
        if (record["type"] == "summary")
            summaries.push_back(record["host"]);
    }
    EXPECT_EQ(summaries, std::vector<std::string>{"near"});
    EXPECT_EQ(printing.Wait(), 0);
}

// Last: it ends the exporter. A scrape, then SIGTERM, and the summaries the
// run prints must tell the same story, give or take the requests sent in
// between.
TEST_F(PrometheusLabTest, ScrapeAgreesWithTheJsonSummaries) {
    // The scrape has to come before the signal: counters can only grow in between, which is what
    // the one-sided margin below expects.
    auto page = HttpGet(Url("/metrics"));
    ASSERT_EQ(page.status, 200);
    std::vector<exporter_test::Sample> samples = exporter_test::ParseExposition(page.body);
    exporter_->Signal(SIGTERM);

    size_t summaries = 0;
    while (auto line = exporter_->ReadLine(10s)) {
        nlohmann::json summary = nlohmann::json::parse(*line);
        if (summary["type"] != "summary")
            continue;
        ++summaries;
        std::string host = summary["host"];
        SCOPED_TRACE(host);
        // With no address there are no request counters to compare, just the gauge, which is
        // looked up by host alone.
        if (!summary["address"].is_string()) { // never resolved
            EXPECT_EQ(exporter_test::Find(samples, "tarnwick_probe_resolvable", {{"host", host}}),
                      0);
            continue;
        }
        std::map<std::string, std::string> labels = {{"host", host},
                                                     {"address", summary["address"]},
                                                     {"family", summary["family"]},
                                                     {"site", "lab"}};
        auto scraped = [&](const char* name) {
            return exporter_test::Find(samples, name, labels).value_or(-1);
        };
        // The printed figure may be up to two ahead and never behind: a scraped 50 goes with 50,
        // 51 or 52, but not with 49 or 53.
        auto near = [](double scrapedValue, int64_t printed) {
            return scrapedValue <= double(printed) && double(printed) <= scrapedValue + 2;
        };
        EXPECT_PRED2(near, scraped("tarnwick_probe_requests_total"),
                     summary["sent"].get<int64_t>());
        EXPECT_PRED2(near, scraped("tarnwick_probe_replies_total"),
                     summary["received"].get<int64_t>());
        EXPECT_PRED2(near, scraped("tarnwick_probe_duplicates_total"),
                     summary["duplicates"].get<int64_t>());
        EXPECT_PRED2(near, scraped("tarnwick_probe_late_replies_total"),
                     summary["late"].get<int64_t>());
        // The summary has one total, while the page splits errors by status and reason, so the
        // host's series are added up first.
        double errors = 0;
        for (const exporter_test::Sample& sample : samples)
            if (sample.name == "tarnwick_probe_errors_total" && sample.labels.at("host") == host)
                errors += sample.value;
        EXPECT_PRED2(near, errors, summary["errors"].get<int64_t>());
        EXPECT_EQ(scraped("tarnwick_probe_up"), summary["state"] == "answering" ? 1 : 0);
        // The means compare only over the same replies: one that came after
        // the scrape moves a mean of a few loopback replies past any margin.
        double count = scraped("tarnwick_probe_rtt_seconds_count");
        // More than four replies also keeps the division below away from zero.
        if (summary["received"].get<int64_t>() > 4 &&
            double(summary["received"].get<int64_t>()) == count) {
            // From seconds to milliseconds: a sum of 0.004 over 20 replies is a mean of 0.2 ms,
            // and the margin is then 0.25 * 0.2 + 0.01 = 0.06 ms.
            double mean = scraped("tarnwick_probe_rtt_seconds_sum") / count * 1000;
            EXPECT_NEAR(mean, summary["rtt_avg_ms"].get<double>(), 0.25 * mean + 0.01);
        }
    }
    // One summary for each host of the file as last written; after the reread test that is 13.
    EXPECT_EQ(summaries, listed);
    // Some host never answered, and one of those never resolved.
    EXPECT_EQ(exporter_->Wait(), 2);
}

} // namespace
