#pragma once

// Starting programs from the lab and from test processes, which may run
// several threads: between fork and exec the child makes system calls only.

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lab {

// The full path of an executable named on PATH or in the sbin directories,
// which a plain user's PATH may lack; empty when there is none.
std::string FindProgram(const std::string& name);

struct ChildOptions {
    // The namespace file (/run/netns/NAME) to enter before the program starts.
    std::string NetworkNamespace;
    // Whether the child's standard output comes back through ReadLine().
    bool CaptureOutput = false;
};

// A program running as our child. It is killed when the thread that started
// it ends (PR_SET_PDEATHSIG) and when the Child is destroyed before it ended.
class Child {
public:
    // argv[0] is a full path or a name looked up with FindProgram().
    explicit Child(std::vector<std::string> argv, const ChildOptions& options = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return pid_; }
    // The next line of output without its newline; empty when none came in
    // time or the output ended.
    std::optional<std::string> ReadLine(std::chrono::milliseconds wait);
    void Signal(int signal);
    // The exit status, or 128 + the signal that ended it; -1 when it cannot
    // be waited for.
    int Wait();

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string unread_;
    std::optional<int> status_;
};

// Runs a program to its end and returns what Child::Wait() returns.
int RunProgram(std::vector<std::string> argv);

} // namespace lab
