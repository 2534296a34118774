#pragma once

// The prober's run on a thread of its own, beside the command's main loop.

#include "probe/EventFd.h"
#include "probe/Prober.h"

#include <exception>
#include <functional>
#include <thread>

namespace cli {

class ProbingThread {
public:
    // ended runs on the probing thread once Run() has returned, before
    // finished() says so.
    explicit ProbingThread(probe::Prober& prober, std::function<void()> ended = {});
    // Left without Join() (the main loop threw), it stops the run and waits.
    ~ProbingThread();
    ProbingThread(const ProbingThread&) = delete;
    ProbingThread& operator=(const ProbingThread&) = delete;

    // Readable once Run() has returned.
    const probe::EventFd& finished() const { return finished_; }
    // Waits for the thread and throws what Run() threw.
    void Join();

private:
    probe::Prober& prober_;
    probe::EventFd finished_;
    std::exception_ptr failure_;
    std::thread thread_;
};

} // namespace cli
