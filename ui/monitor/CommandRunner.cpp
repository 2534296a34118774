/*
 * Starts the operator's command for queued state changes and watches each run until it ends.
 * Submit puts changes in a queue; one detached thread takes them out in batches, spawns a process
 * for each batch, and polls the processes for their end or their deadline. The runner and the
 * thread share one State through a shared_ptr, so the thread can outlive the runner and still
 * collect its processes. One mutex guards the queue and the runs, a second one the reports, and
 * the first is let go before the second is taken.
 */
#include "ui/monitor/CommandRunner.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace monitor {

namespace {

using Clock = std::chrono::steady_clock;

// How often the runner looks for ended runs while some are under way.
constexpr auto kReapInterval = std::chrono::milliseconds(20);

struct Queued {
    std::vector<std::string> command;
    std::chrono::seconds limit;
    CommandChange change;
};

// Stays in the running list until waitpid has collected the process. The ended flag marks a run
// killed at its deadline, so that it is killed and reported once and its death by SIGKILL brings
// no second line.
struct Run {
    pid_t pid = 0; // also its process group
    Clock::time_point deadline;
    std::chrono::seconds limit;
    std::string what; // "for HOST" or "for HOST and N more"
    bool ended = false;
};

// Batch must not be empty. Three changes of which the first is for printer give "for printer and 2
// more".
std::string RunName(const std::vector<Queued>& batch) {
    std::string name = "for " + batch.front().change.host;
    if (batch.size() > 1)
        name += " and " + std::to_string(batch.size() - 1) + " more";
    return name;
}

// Starts the run in a process group of its own, reading nothing; gives its
// pid, or -errno.
pid_t Spawn(const std::vector<Queued>& batch) {
    // A command of two words with two changes becomes six: the words, then host, state, host,
    // state. The first entry's command stands for all, since TakeBatch groups equal commands only.
    std::vector<std::string> words = batch.front().command;
    for (const Queued& queued : batch) {
        words.push_back(queued.change.host);
        words.push_back(queued.change.state);
    }
    // Points into the strings of words, so words must be complete by now: growing it later could
    // move the strings and leave the pointers dangling.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A spawned program inherits blocked and ignored signals. Clearing the mask and restoring the
    // defaults keeps this process's signal setup from changing how the command behaves.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // Group 0 means a new group whose id is the child's pid. Reap relies on this when it kills by
    // negative pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    // The mask, defaults and group set above take effect only with their flags named here.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                              POSIX_SPAWN_SETPGROUP);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    // Returns the error number itself rather than setting errno, hence the negation below. The
    // program is looked up in PATH.
    int error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return error == 0 ? pid : -error;
}

} // namespace

struct CommandRunner::State {
    explicit State(Report report, CommandLimits limits)
        : report(std::move(report))
        , limits(limits) {}

    void Loop();
    // The next run's changes: the first waiting, or, past the bound, as many
    // as one run takes.
    std::vector<Queued> TakeBatch();
    // Ends runs past their limit, collects those that ended; lines to report.
    std::vector<std::string> Reap();
    // Reports the lines with the queue's lock let go.
    void Say(std::unique_lock<std::mutex>& lock, const std::vector<std::string>& lines);

    // Held while a report is made, so that none is under way once the
    // runner's owner has let it go.
    std::mutex reportMutex;
    Report report;
    // Guards the members below except limits, which is const and so can be read without it.
    mutable std::mutex mutex;
    std::condition_variable wake;
    const CommandLimits limits;
    std::deque<Queued> queue;
    std::vector<Run> running;
    // Counted by Idle, because a batch is in neither queue nor running while Spawn works with the
    // mutex let go.
    size_t starting = 0; // taken from the queue, not yet running
    size_t mostRunning = 0;
    // Set at the first change dropped and cleared when the queue is empty, so that one backlog
    // brings one report rather than one per change.
    bool dropping = false;
    bool stopping = false;
};

// Called with the mutex held and the queue not empty.
std::vector<Queued> CommandRunner::State::TakeBatch() {
    std::vector<Queued> batch;
    batch.push_back(std::move(queue.front()));
    queue.pop_front();
    // Counted after the first is taken: with mergeAfter at 8, eight waiting changes leave seven
    // and the first goes alone, while nine leave eight and merging begins.
    if (queue.size() < limits.mergeAfter)
        return batch;
    size_t bytes = batch.front().change.host.size() + batch.front().change.state.size();
    // Stops at the first change with another command or limit rather than searching past it, so
    // changes are taken in the order they came.
    while (!queue.empty() && queue.front().command == batch.front().command &&
           queue.front().limit == batch.front().limit) {
        bytes += queue.front().change.host.size() + queue.front().change.state.size() + 2;
        // The change that would pass the bound stays at the front for the next run. The first
        // change of a batch is taken whatever its size, so the queue always moves on.
        if (bytes > limits.mergedBytes)
            break;
        batch.push_back(std::move(queue.front()));
        queue.pop_front();
    }
    return batch;
}

// Called with the mutex held; does not block, as WNOHANG makes waitpid return 0 for a process
// still going.
std::vector<std::string> CommandRunner::State::Reap() {
    std::vector<std::string> lines;
    Clock::time_point now = Clock::now();
    for (auto run = running.begin(); run != running.end();) {
        int status = 0;
        pid_t done = ::waitpid(run->pid, &status, WNOHANG);
        if (done == 0) {
            // Asked only after waitpid found the process uncollected, so its pid cannot have
            // passed to another process. The negative pid reaches the whole group. The entry
            // stays, and a later pass collects the process.
            if (!run->ended && now >= run->deadline) {
                ::kill(-run->pid, SIGKILL);
                run->ended = true;
                lines.push_back("The command on state change " + run->what + " ran longer than " +
                                std::to_string(run->limit.count()) + " s and was ended");
            }
            ++run;
            continue;
        }
        // An exit status of 0 brings no line. If waitpid fails, there is nothing left to wait for
        // and the run is dropped from the list without one.
        if (done == run->pid && !run->ended) {
            if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
                lines.push_back("The command on state change " + run->what +
                                " exited with status " + std::to_string(WEXITSTATUS(status)));
            else if (WIFSIGNALED(status))
                lines.push_back("The command on state change " + run->what + " was killed by " +
                                ::strsignal(WTERMSIG(status)));
        }
        run = running.erase(run);
    }
    return lines;
}

void CommandRunner::State::Say(std::unique_lock<std::mutex>& lock,
                               const std::vector<std::string>& lines) {
    if (lines.empty())
        return;
    // A report may take long or call Idle, so the mutex must be free meanwhile. Queue and flags
    // may have changed when this returns, and callers have to look at them again.
    lock.unlock();
    {
        std::lock_guard reporting(reportMutex);
        for (const std::string& line : lines)
            if (report)
                report(line);
    }
    lock.lock();
}

void CommandRunner::State::Loop() {
    std::unique_lock lock(mutex);
    for (;;) {
        Say(lock, Reap());
        // On stopping, the thread stays until the last run is collected; returning then gives up
        // its share of State.
        if (stopping && running.empty())
            return;
        // Checked afresh for each batch, since the mutex is let go during Spawn and Say and the
        // runner may have been told to stop in between.
        while (!stopping && running.size() < limits.running && !queue.empty()) {
            std::vector<Queued> batch = TakeBatch();
            ++starting;
            std::chrono::seconds limit = batch.front().limit;
            std::vector<std::string> lines;
            if (batch.size() > 1)
                lines.push_back("Passed " + std::to_string(batch.size()) +
                                " state changes to one run of the command");
            // Starting a process takes time; with the mutex free, Submit does not have to wait for
            // it on the GUI thread.
            lock.unlock();
            pid_t pid = Spawn(batch);
            lock.lock();
            --starting;
            if (pid < 0)
                lines.push_back("Cannot start the command on state change " +
                                batch.front().command.front() + ": " + std::strerror(-pid));
            else
                running.push_back({pid, Clock::now() + limit, limit, RunName(batch)});
            mostRunning = std::max(mostRunning, running.size());
            Say(lock, lines);
        }
        if (queue.empty())
            dropping = false;
        // With no runs there is nothing to poll, so the thread sleeps until a change or the stop
        // arrives. With runs it wakes at each interval, because a process's end does not signal
        // wake; a deadline may thus be noticed about 20 ms late.
        if (running.empty())
            wake.wait(lock, [this] { return stopping || !queue.empty(); });
        else
            wake.wait_for(lock, kReapInterval);
    }
}

CommandRunner::CommandRunner(Report report, CommandLimits limits)
    : state_(std::make_shared<State>(std::move(report), limits)) {
    // The thread holds its own reference to State, which is why it can be detached and the
    // destructor need not join it.
    std::thread([state = state_] { state->Loop(); }).detach();
}

CommandRunner::~CommandRunner() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        state_->queue.clear();
        state_->wake.notify_one();
    }
    // Waits for a report under way. Once report is cleared here, Say and Submit find it empty, so
    // the owner may destroy what the callback uses.
    std::lock_guard reporting(state_->reportMutex);
    state_->report = nullptr;
}

// An empty command is ignored, which lets TakeBatch and Spawn count on a first word.
void CommandRunner::Submit(const std::vector<std::string>& command, std::chrono::seconds limit,
                           CommandChange change) {
    if (command.empty())
        return;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->queue.size() < state_->limits.waiting) {
            state_->queue.push_back({command, limit, std::move(change)});
            state_->wake.notify_one();
            return;
        }
        if (state_->dropping)
            return;
        state_->dropping = true;
    }
    // Reached only for the first change dropped, with the queue's mutex already released. This
    // report is made on the caller's thread, not the runner's.
    std::lock_guard reporting(state_->reportMutex);
    if (state_->report)
        state_->report("The command on state change is behind: changes beyond " +
                       std::to_string(state_->limits.waiting) +
                       " waiting are not passed to it until the queue empties");
}

size_t CommandRunner::MostRunning() const {
    std::lock_guard lock(state_->mutex);
    return state_->mostRunning;
}

bool CommandRunner::Idle() const {
    std::lock_guard lock(state_->mutex);
    return state_->queue.empty() && state_->starting == 0 && state_->running.empty();
}

} // namespace monitor
