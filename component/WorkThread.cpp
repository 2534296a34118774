#include "component/WorkThread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// The jobs left running by destroyed threads. Never destroyed: such a job
// may end while the process exits.
struct Leftovers {
    std::mutex mutex;
    std::condition_variable allEnded;
    int running = 0;
};

Leftovers& LeftoverJobs() {
    static auto* leftovers = new Leftovers;
    return *leftovers;
}

} // namespace

struct TWorkThread::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool running = false;  // a job is under way
    bool stopping = false; // the owner is gone
    bool detached = false; // ... and left the job under way to end on its own
    std::thread thread;
};

void TWorkThread::Serve(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->wake.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
        if (state->stopping)
            break;
        std::function<void()> job = std::move(state->jobs.front());
        state->jobs.pop_front();
        state->running = true;
        lock.unlock();
        job();
        job = nullptr; // what it holds goes before the owner can see it idle
        lock.lock();
        state->running = false;
    }
    if (!state->detached)
        return;
    lock.unlock();
    Leftovers& leftovers = LeftoverJobs();
    std::lock_guard count(leftovers.mutex);
    --leftovers.running;
    leftovers.allEnded.notify_all();
}

TWorkThread::TWorkThread()
    : state_(std::make_shared<State>()) {
    state_->thread = std::thread(Serve, state_);
}

TWorkThread::~TWorkThread() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        dropped.swap(state_->jobs);
        if (state_->running) {
            state_->detached = true;
            std::lock_guard count(LeftoverJobs().mutex);
            ++LeftoverJobs().running;
        }
    }
    state_->wake.notify_all();
    if (state_->detached)
        state_->thread.detach();
    else
        state_->thread.join();
}

void TWorkThread::Run(std::function<void()> job) {
    {
        std::lock_guard lock(state_->mutex);
        state_->jobs.push_back(std::move(job));
    }
    state_->wake.notify_all();
}

void TWorkThread::WaitForLeftovers() {
    Leftovers& leftovers = LeftoverJobs();
    std::unique_lock lock(leftovers.mutex);
    leftovers.allEnded.wait(lock, [&] { return leftovers.running == 0; });
}
