#pragma once

// The /probe requests under way: each a target of its own in the one
// prober (so that they share its sockets and its rate cap), watched on one
// thread until its count is settled or the scraper's deadline comes, then
// answered and removed. At most a set number at once; past it a request
// is refused with 503.

#include "cli/HttpServer.h"
#include "cli/ProbeQuery.h"
#include "probe/Prober.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cli {

class ProbeRequests {
public:
    // refused (if set) is told of each request refused, on Start()'s thread.
    ProbeRequests(probe::Prober& prober, size_t maxAtOnce,
                  std::function<void(const std::string&)> refused = {});
    // Removes the probes under way, unanswered, and waits for its thread.
    ~ProbeRequests();
    ProbeRequests(const ProbeRequests&) = delete;
    ProbeRequests& operator=(const ProbeRequests&) = delete;

    // Probes query.host and replies with the page, or at once with 503
    // (too many) or 400 (options the prober refuses).
    void Start(const ProbeQuery& query, HttpServer::Reply reply);

private:
    struct Request {
        probe::TargetId id;
        uint32_t count;
        std::chrono::steady_clock::time_point start;
        std::chrono::steady_clock::time_point due;
        HttpServer::Reply reply;
    };
    void Watch();

    probe::Prober& prober_;
    const size_t maxAtOnce_;
    std::function<void(const std::string&)> refused_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Request> requests_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace cli
