// tarnwick-probe --listen in the lab: with no host at all, and under
// clients that hold its answers unread.

#include "tests/cli/exporter/Exposition.h"
#include "tests/cli/exporter/HttpClient.h"
#include "tests/cli/exporter/Prometheus.h"
#include "tests/lab/Lab.h"
#include "tests/lab/Process.h"

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using exporter_test::Find;
using exporter_test::HttpGet;
using exporter_test::ParseExposition;

namespace {

// Runs the exporter as a child process on a free loopback port and gives the tests its URLs and
// its memory use.
struct Exporter {
    explicit Exporter(std::vector<std::string> more)
        : port(exporter_test::FreePort()) {
        // The child is started in the body and not in the initialiser list, because its arguments
        // need the port already chosen.
        std::vector<std::string> argv = {TARNWICK_PROBE, "--listen",
                                         "127.0.0.1:" + std::to_string(port), "--quiet"};
        argv.insert(argv.end(), more.begin(), more.end());
        child = std::make_unique<lab::Child>(argv);
        // Polls until the exporter answers 200, at most 100 times. Running out of tries raises no
        // error here, so a test finds out from its own first request.
        for (int i = 0; i < 100 && HttpGet(Url("/-/healthy"), 1s).status != 200; ++i)
            std::this_thread::sleep_for(50ms);
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
    // Resident memory from /proc, where the figure is in kB: "VmRSS:   20480 kB" gives 20.
    // std::stod skips the blanks and stops at the unit. The result is 0 when the line is not
    // found, as when the process has gone.
    double RssMegabytes() const {
        std::ifstream status("/proc/" + std::to_string(child->Pid()) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("VmRSS:"))
                return std::stod(line.substr(6)) / 1024;
        return 0;
    }

    uint16_t port;
    std::unique_ptr<lab::Child> child;
};

// The unit starts on a fresh install with an empty list: /probe serves,
// and /metrics has the process's own series.
TEST(ExporterLoadLabTest, ServesProbeAloneWithNoHosts) {
    TARNWICK_REQUIRE_LAB();
    Exporter exporter({"--interval", "100"});
    ASSERT_EQ(HttpGet(exporter.Url("/-/healthy")).status, 200) << "the exporter did not start";
    auto probe = HttpGet(exporter.Url("/probe?target=server&count=2"));
    ASSERT_EQ(probe.status, 200) << probe.body;
    auto probed = ParseExposition(probe.body);
    EXPECT_EQ(Find(probed, "tarnwick_probe_success", {}), 1) << probe.body;
    EXPECT_EQ(Find(probed, "tarnwick_probe_received", {}), 2);

    auto page = HttpGet(exporter.Url("/metrics"));
    ASSERT_EQ(page.status, 200);
    auto samples = ParseExposition(page.body);
    EXPECT_EQ(page.body.find("host="), std::string::npos);
    // The fallback given to value_or makes a missing series fail its check: 0 is not above 3 here,
    // and in the next check 0 is not at least 1.
    EXPECT_GT(Find(samples, "process_open_fds", {}).value_or(0), 3);
    EXPECT_GE(Find(samples, "process_max_fds", {}).value_or(0),
              Find(samples, "process_open_fds", {}).value_or(1));
    EXPECT_GT(Find(samples, "process_resident_memory_bytes", {}).value_or(0), 1e6);
    EXPECT_GE(Find(samples, "process_cpu_seconds_total", {}).value_or(-1), 0);
    double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Accepts a start between about 31 seconds ago and 29 seconds ahead, enough to catch a value
    // in the wrong unit or counted from boot.
    EXPECT_NEAR(Find(samples, "process_start_time_seconds", {}).value_or(0), now - 1, 30);
}

// Clients that ask for a scrape and never read it share one page: the
// exporter's memory grows by about that page, not by a copy each.
TEST(ExporterLoadLabTest, ClientsThatNeverReadShareOnePage) {
    TARNWICK_REQUIRE_LAB();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory swamps the figures";
#endif
    std::filesystem::path hosts = std::filesystem::temp_directory_path() /
                                  ("tarnwick-load-" + std::to_string(::getpid()) + ".txt");
    {
        std::ofstream file(hosts);
        for (int i = 1; i <= 3000; ++i)
            file << "127.1." << i / 256 << '.' << i % 256 << '\n';
    }
    Exporter exporter({"--file", hosts.string(), "--interval", "1000", "--rate", "0"});
    std::filesystem::remove(hosts);
    // Longer than the 1000 ms interval, so that the hosts have been probed before the page is
    // measured.
    std::this_thread::sleep_for(1500ms);
    auto page = HttpGet(exporter.Url("/metrics"));
    ASSERT_EQ(page.status, 200);
    double pageMegabytes = double(page.body.size()) / 1e6;
    // Measured after a first scrape, so that the memory taken by building a page is already in the
    // baseline.
    double idle = exporter.RssMegabytes();

    std::vector<int> clients;
    for (int i = 0; i < 80; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Set before connect, since the receive buffer bounds the window offered to the server.
        // With little room at the client, the rest of the page has to wait on the server's side.
        int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, ("127.0.7." + std::to_string(1 + i % 8)).c_str(), &from.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(exporter.port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        // The send below leaves out the array's closing NUL, which is not part of the request.
        const char request[] = "GET /metrics HTTP/1.1\r\nHost: lab\r\n\r\n";
        ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
        clients.push_back(fd);
    }
    std::this_thread::sleep_for(1s);
    double held = exporter.RssMegabytes();
    // One more client must still get its page while the 80 hold theirs unread.
    EXPECT_EQ(HttpGet(exporter.Url("/metrics"), 5s).status, 200);
    for (int fd : clients)
        ::close(fd);
    // For a page of 1 MB the limit is 3 MB of growth, where a copy for each client would take
    // about 80 MB.
    EXPECT_LT(held - idle, 3 * pageMegabytes)
        << "RSS " << idle << " MB idle, " << held << " MB with 80 clients; a page is "
        << pageMegabytes << " MB";
}

} // namespace
