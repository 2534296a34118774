#pragma once

// A real Prometheus server (Debian's) for the exporter's tests: started on
// 127.0.0.1 with a free port and a data folder of its own in a temporary
// directory, scraping one target every second; killed and removed at the end.

#include "tests/lab/Process.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace exporter_test {

// A port on 127.0.0.1 that nothing listens on just now.
uint16_t FreePort();

struct Series {
    std::map<std::string, std::string> labels;
    double value = 0;
};

class Prometheus {
public:
    // Throws std::runtime_error when the program is missing or does not come
    // up within a while.
    // moreJobs: further entries of scrape_configs, as YAML indented by two.
    Prometheus(const std::string& job, const std::string& target, const std::string& moreJobs = {});
    ~Prometheus();
    Prometheus(const Prometheus&) = delete;
    Prometheus& operator=(const Prometheus&) = delete;

    // An instant query's vector result; throws when the query fails.
    std::vector<Series> Query(const std::string& promql) const;
    // The value of a query's only series; none for no series (or several).
    std::optional<double> Value(const std::string& promql) const;
    // Polls Value() until test(value) holds or wait has passed; returns the
    // last value seen.
    std::optional<double> WaitFor(const std::string& promql,
                                  const std::function<bool(double)>& test,
                                  std::chrono::seconds wait) const;

    uint16_t Port() const { return port_; }
    std::string LogTail() const;

private:
    std::filesystem::path directory_;
    uint16_t port_ = 0;
    std::unique_ptr<lab::Child> process_;
};

} // namespace exporter_test
