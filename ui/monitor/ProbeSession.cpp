/*
 * Runs a prober on its own thread and carries an exception that ends the run over to the caller of
 * RethrowFailure(). ReserveProbeSockets() keeps sockets that each later session duplicates, so it
 * has to run before the sessions that need them.
 */
#include "ui/monitor/ProbeSession.h"

#include "probe/ReservedSockets.h"

#include <fcntl.h>
#include <utility>

namespace monitor {

namespace {

std::vector<int>& Reserved() {
    static std::vector<int> sockets;
    return sockets;
}

// Endless, and with copies of the reserved sockets, which the core closes.
probe::Options ForSession(probe::Options options) {
    options.count = 0;
    for (int fd : Reserved()) {
        // The prober closes what it is given, so the reserved originals stay open for the next
        // session.
        int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy >= 0)
            options.presetSockets.push_back(copy);
    }
    return options;
}

} // namespace

void ReserveProbeSockets() {
    if (Reserved().empty())
        Reserved() = probe::OpenRawSocketsWhereNeeded();
}

// The thread starts last, when the prober has its targets and the failure members exist.
ProbeSession::ProbeSession(const probe::Options& options, const std::vector<std::string>& hosts)
    : prober_(ForSession(options))
    , ids_(prober_.SetTargets(hosts))
    , thread_([this] {
        try {
            prober_.Run();
        } catch (...) {
            std::lock_guard lock(failureMutex_);
            failure_ = std::current_exception();
        }
    }) {}

ProbeSession::~ProbeSession() {
    // Run() has to be told to end first, or join() would wait forever.
    prober_.Stop();
    thread_.join();
}

const std::vector<probe::TargetId>&
ProbeSession::SetTargets(const std::vector<std::string>& hosts) {
    ids_ = prober_.SetTargets(hosts);
    return ids_;
}

void ProbeSession::RethrowFailure() {
    std::exception_ptr failure;
    {
        std::lock_guard lock(failureMutex_);
        failure = std::exchange(failure_, nullptr);
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace monitor
