#pragma once

// Records outcomes into a history file on a writer thread of its own: the
// probing and GUI threads only queue them; at most one transaction a second
// takes what was queued, with a bounded step of aggregating and removing.
//
// Faults are said in one log line each, and recording goes on where it can:
// a full disk pauses it until there is room; another process recording into
// the same file makes this one wait for it to end; a file that is no
// history of ours is moved aside. A file from a later version is refused
// and left alone.

#include "probe/Prober.h"
#include "store/Maintenance.h"
#include "store/Sample.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace store {

struct RecorderOptions {
    Retention retention;
    std::chrono::milliseconds period{1000}; // between two transactions
    // Outcomes queued while the file cannot take them; past this many, new
    // ones are dropped (and counted).
    size_t maxQueued = size_t{1} << 18;
    // The time aggregates and retention go by; the system clock by default.
    std::function<std::chrono::system_clock::time_point()> clock;
    // One line for each fault and recovery, on the writer thread.
    std::function<void(const std::string&)> log;
};

enum class RecorderState : uint8_t {
    Opening,
    Recording,
    Waiting, // another process records into the file
    Paused,  // the disk is full
    Refused, // a later version's file, or one that cannot be opened
};

class Recorder {
public:
    // Starts the writer thread, which opens the file.
    Recorder(std::string path, RecorderOptions options);
    // Writes what was queued, then stops.
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Queues the outcome of the host as written; late and duplicate replies
    // are not kept. Any thread.
    void Add(std::string_view host, const probe::Outcome& outcome);
    // Queues a drained batch, naming each outcome's host by hostOf; those
    // it names no host (a traced path's hops, say) are not kept.
    void Add(const std::vector<probe::Outcome>& outcomes,
             const std::function<std::string_view(probe::TargetId)>& hostOf);

    // Runs a transaction now and waits for it; returns the state after it
    // (the first one opens the file).
    RecorderState Flush();
    RecorderState State() const;
    // The line that said why the file was refused.
    std::string Refusal() const;
    uint64_t Dropped() const;
    const std::string& Path() const { return path_; }

private:
    struct Queued {
        uint32_t host; // index into names_
        probe::Outcome outcome;
    };
    class Writer;

    void Run();
    void AddLocked(std::string_view host, const probe::Outcome& outcome);
    void SetState(RecorderState state);

    std::string path_;
    RecorderOptions options_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::vector<Queued> queue_;
    std::vector<std::string> names_;
    // Looked up by string_view, so that a known host costs no copy.
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const {
            return std::hash<std::string_view>{}(name);
        }
    };
    std::unordered_map<std::string, uint32_t, NameHash, std::equal_to<>> slots_;
    uint64_t dropped_ = 0;
    uint64_t requested_ = 0; // flushes asked for
    uint64_t served_ = 0;    // flushes done
    bool stopping_ = false;
    RecorderState state_ = RecorderState::Opening;
    std::string refusal_;
    std::thread thread_;
};

} // namespace store
