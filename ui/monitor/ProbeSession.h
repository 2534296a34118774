#pragma once

// One run of the probing core on a thread of its own, from Start to Stop:
// the window drains its outcomes and figures on the GUI thread.

#include "probe/Prober.h"

#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace monitor {

class ProbeSession {
public:
    // Opens the core's sockets and starts probing; throws probe::SystemError.
    ProbeSession(const probe::Options& options, const std::vector<std::string>& hosts);
    // Stops the core and waits for its thread.
    ~ProbeSession();
    ProbeSession(const ProbeSession&) = delete;
    ProbeSession& operator=(const ProbeSession&) = delete;

    const std::vector<probe::TargetId>& Ids() const { return ids_; }
    // Hosts that stay keep their figures; returns the ids in list order.
    const std::vector<probe::TargetId>& SetTargets(const std::vector<std::string>& hosts);

    // Targets beside the list, such as a traced path's hops.
    std::vector<probe::TargetId> AddTargets(const std::vector<probe::TargetSpec>& targets) {
        return prober_.AddTargets(targets);
    }
    void RemoveTargets(const std::vector<probe::TargetId>& ids) { prober_.RemoveTargets(ids); }

    size_t Drain(std::vector<probe::Outcome>& out) { return prober_.Drain(out); }
    std::vector<probe::TargetSnapshot> Snapshot() const { return prober_.Snapshot(); }

    // What ended the probing thread early, if anything did; raised once.
    void RethrowFailure();

private:
    probe::Prober prober_;
    std::vector<probe::TargetId> ids_;
    std::mutex failureMutex_;
    std::exception_ptr failure_;
    std::thread thread_;
};

} // namespace monitor
