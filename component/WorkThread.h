#pragma once

// A thread of its own for blocking work: the name lookups and echo exchanges
// that the GUI thread must not wait for. Jobs run one at a time, in the
// order given. Destroyed while a job runs, it drops the jobs not yet begun
// and lets that one finish on its own, so that its owner never waits for a
// resolver that stalls or a reply that does not come.

#include <functional>
#include <memory>

class TWorkThread {
public:
    TWorkThread();
    ~TWorkThread();
    TWorkThread(const TWorkThread&) = delete;
    TWorkThread& operator=(const TWorkThread&) = delete;

    // Queues job after those given before. A job must not throw.
    void Run(std::function<void()> job);

    // Blocks until every job that a destroyed TWorkThread left running has
    // ended (tests, before they take away what such a job still uses).
    static void WaitForLeftovers();

private:
    struct State;
    static void Serve(const std::shared_ptr<State>& state);
    std::shared_ptr<State> state_;
};
