/*
 * Runs a prober on a thread of its own: an exception from Run is kept in failure_ for Join to
 * rethrow, and finished_ is signalled last, after the ended callback.
 */
#include "cli/ProbingThread.h"

#include <utility>

namespace cli {

ProbingThread::ProbingThread(probe::Prober& prober, std::function<void()> ended)
    : prober_(prober)
    , thread_([this, ended = std::move(ended)] {
        try {
            prober_.Run();
        } catch (...) {
            failure_ = std::current_exception();
        }
        if (ended)
            ended();
        finished_.Signal();
    }) {}

// Without a Join before it, a kept failure is dropped here.
ProbingThread::~ProbingThread() {
    if (!thread_.joinable())
        return;
    prober_.Stop();
    thread_.join();
}

void ProbingThread::Join() {
    thread_.join();
    if (failure_)
        std::rethrow_exception(failure_);
}

} // namespace cli
