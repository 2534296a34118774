#pragma once

// The /probe requests being probed: each on a thread of its own with a
// prober of its own, at most a set number at once; past it a request is
// refused with 503.

#include "cli/HttpServer.h"
#include "cli/ProbeQuery.h"
#include "probe/EventFd.h"
#include "probe/Prober.h"

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace cli {

class ProbeRequests {
public:
    // base gives what a query does not: the rate cap, the sockets' kind,
    // TOS, source address and interface.
    ProbeRequests(probe::Options base, size_t maxAtOnce);
    // Ends the probes under way (their answers are not sent) and waits.
    ~ProbeRequests();
    ProbeRequests(const ProbeRequests&) = delete;
    ProbeRequests& operator=(const ProbeRequests&) = delete;

    // Probes query.host and replies with the page, or with 503 at once.
    void Start(ProbeQuery query, HttpServer::Reply reply);

private:
    struct Request {
        std::thread thread;
        bool done = false;
    };
    void Probe(const ProbeQuery& query, const HttpServer::Reply& reply) const;
    void Reap();

    const probe::Options base_;
    const size_t maxAtOnce_;
    probe::EventFd stopping_;
    std::mutex mutex_;
    std::list<Request> requests_;
};

} // namespace cli
