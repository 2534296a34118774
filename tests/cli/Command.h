#pragma once

// Runs the built tarnwick-probe (or another program) as a child with its
// standard input given and its standard output and error captured.

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace clitest {

// The built command's path.
std::string ProbeCommand();

struct Result {
    int status = -1; // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

class Command {
public:
    // argv[0] is a full path; input is written to its standard input, which
    // is then closed.
    explicit Command(const std::vector<std::string>& argv, const std::string& input = "");
    ~Command();
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    // Reads until standard output holds text; false when it did not in time.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds wait);
    void Signal(int signal);
    // Reads everything and waits for the end; a child still running after
    // the wait is killed.
    Result Finish(std::chrono::milliseconds wait = std::chrono::seconds(20));

private:
    // Reads what is there within the wait; false once both outputs ended.
    bool ReadSome(std::chrono::milliseconds wait);

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    Result result_;
};

// A result as a failure message shows it: the status and both outputs.
std::string Shown(const Result& result);

// The built command with these arguments, run to its end.
Result RunProbe(const std::vector<std::string>& arguments, const std::string& input = "");

} // namespace clitest
