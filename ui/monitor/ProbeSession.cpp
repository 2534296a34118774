#include "ui/monitor/ProbeSession.h"

#include <utility>

namespace monitor {

namespace {

probe::Options Endless(probe::Options options) {
    options.count = 0;
    return options;
}

} // namespace

ProbeSession::ProbeSession(const probe::Options& options, const std::vector<std::string>& hosts)
    : prober_(Endless(options))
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
