#pragma once

// Taking away, inside the lab, what lets a process ping.

#include <string>

namespace lab {

// Sets who may open ICMP datagram sockets in this process's network
// namespace for the guard's life.
class PingGroupRange {
public:
    explicit PingGroupRange(const std::string& range);
    ~PingGroupRange();
    PingGroupRange(const PingGroupRange&) = delete;
    PingGroupRange& operator=(const PingGroupRange&) = delete;

private:
    std::string original_;
};

// Capabilities belong to a thread: only the caller loses CAP_NET_RAW, for
// good. Reports a failure to the running test.
void DropNetRawFromThisThread();

} // namespace lab
