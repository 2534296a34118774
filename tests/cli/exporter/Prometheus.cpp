/*
 * Runs a private Prometheus server as a child process and reads its stored values back as C++
 * numbers. The constructor writes the configuration, picks a port, starts the program and returns
 * once the readiness page answers 200, so a constructed object can be queried at once. Query()
 * does the talking to the query API; Value() narrows its result to one number, and WaitFor()
 * repeats Value() until a test passes.
 */
#include "tests/cli/exporter/Prometheus.h"

#include "tests/cli/exporter/HttpClient.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fstream>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace exporter_test {
namespace {

// PromQL is full of characters a URL cannot carry: up{job="x"} becomes up%7Bjob%3D%22x%22%7D. The
// buffer belongs to curl, so it is copied before curl_free().
std::string Encoded(const std::string& text) {
    char* escaped = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
    std::string result(escaped);
    curl_free(escaped);
    return result;
}

} // namespace

uint16_t FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, which lets the kernel choose one at bind(); getsockname() then reads
    // the choice back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free port on 127.0.0.1");
    ::close(fd);
    return ntohs(address.sin_port);
}

Prometheus::Prometheus(const std::string& job, const std::string& target,
                       const std::string& moreJobs) {
    std::string program = lab::FindProgram("prometheus");
    if (program.empty())
        throw std::runtime_error("prometheus not found (Debian's package prometheus)");
    // mkdtemp() writes over the six X in place, so this string holds the real name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-prometheus.XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("no temporary directory");
    directory_ = pattern;
    std::ofstream(directory_ / "prometheus.yml") << "global:\n"
                                                    "  scrape_interval: 1s\n"
                                                    "  scrape_timeout: 1s\n"
                                                    "scrape_configs:\n"
                                                    "  - job_name: "
                                                 << job << "\n    static_configs:\n"
                                                 << "      - targets: ['" << target << "']\n"
                                                 << moreJobs;
    port_ = FreePort();
    std::string log = (directory_ / "prometheus.log").string();
    // With exec the shell turns into the server, so the child process is Prometheus itself and not
    // a shell waiting for it. The program and its options arrive as $0 and $@ and need no quoting.
    process_ = std::make_unique<lab::Child>(
        std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" \"$@\" >" + log + " 2>&1", program,
                                 "--config.file=" + (directory_ / "prometheus.yml").string(),
                                 "--storage.tsdb.path=" + (directory_ / "data").string(),
                                 "--web.listen-address=127.0.0.1:" + std::to_string(port_)});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string ready = "http://127.0.0.1:" + std::to_string(port_) + "/-/ready";
    while (HttpGet(ready, std::chrono::seconds(1)).status != 200) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("prometheus did not get ready:\n" + LogTail());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

Prometheus::~Prometheus() {
    // The server goes first: it keeps its data and log in the directory removed below.
    process_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

std::string Prometheus::LogTail() const {
    std::ifstream log(directory_ / "prometheus.log");
    std::stringstream text;
    text << log.rdbuf();
    std::string all = text.str();
    // Of a log of 10000 bytes this returns those from offset 6000 on.
    return all.size() > 4000 ? all.substr(all.size() - 4000) : all;
}

std::vector<Series> Prometheus::Query(const std::string& promql) const {
    HttpResult answer = HttpGet("http://127.0.0.1:" + std::to_string(port_) +
                                "/api/v1/query?query=" + Encoded(promql));
    if (answer.status != 200)
        throw std::runtime_error("query " + promql + ": " + std::to_string(answer.status) + " " +
                                 answer.error + answer.body);
    nlohmann::json reply = nlohmann::json::parse(answer.body);
    if (reply.at("data").at("resultType") != "vector")
        throw std::runtime_error("query " + promql + ": not a vector");
    std::vector<Series> all;
    for (const nlohmann::json& item : reply["data"]["result"]) {
        Series series;
        for (const auto& [name, value] : item.at("metric").items())
            series.labels[name] = value.get<std::string>();
        // A sample is a pair of timestamp and value, and the value comes as text, so that NaN and
        // +Inf fit in JSON; std::stod reads those too.
        series.value = std::stod(item.at("value").at(1).get<std::string>());
        all.push_back(std::move(series));
    }
    return all;
}

std::optional<double> Prometheus::Value(const std::string& promql) const {
    std::vector<Series> all = Query(promql);
    if (all.size() != 1)
        return std::nullopt;
    return all[0].value;
}

std::optional<double> Prometheus::WaitFor(const std::string& promql,
                                          const std::function<bool(double)>& test,
                                          std::chrono::seconds wait) const {
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        std::optional<double> value = Value(promql);
        // The clock is checked after the query, so even a wait of zero asks once. After the
        // deadline the value returned may be one that fails the test, or none, so callers compare
        // it again.
        if ((value && test(*value)) || std::chrono::steady_clock::now() > deadline)
            return value;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

} // namespace exporter_test
