#pragma once

// Runs the command on state change off the GUI thread: a few at a time, the
// rest queued in order; past a bound, the queued changes go to one run that
// names them all; a run still going at its time limit is ended, with every
// process it started. Knows nothing of Qt, so that its thread is plain.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace monitor {

struct CommandChange {
    std::string host;
    std::string state; // "not answering", ...
};

struct CommandLimits {
    size_t running = 4;           // runs at once
    size_t mergeAfter = 8;        // changes waiting beyond which the next run takes them all
    size_t mergedBytes = 1 << 17; // of hosts and states in one run, well within ARG_MAX
    size_t waiting = 100000;      // changes queued at most; the rest are dropped and said so
};

class CommandRunner {
public:
    // Called on the runner's thread with a line for the log: a run that
    // could not start, failed, was ended at its limit, or took many changes.
    using Report = std::function<void(const std::string& line)>;

    explicit CommandRunner(Report report, CommandLimits limits = {});
    // Drops what is still queued and reports no more; runs under way go on
    // to their end or their time limit on the runner's thread, which then ends.
    ~CommandRunner();
    CommandRunner(const CommandRunner&) = delete;
    CommandRunner& operator=(const CommandRunner&) = delete;

    // Queues a run of program and arguments with the change's host and
    // state appended; returns at once. Consecutive changes for the same
    // command may share a run, their pairs appended in order.
    void Submit(const std::vector<std::string>& command, std::chrono::seconds limit,
                CommandChange change);

    // The most runs that were under way at once, so far.
    size_t MostRunning() const;
    // Whether nothing is queued or running.
    bool Idle() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace monitor
