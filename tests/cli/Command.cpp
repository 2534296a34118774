/*
 * Runs a program as a child process with its standard streams on pipes, and collects its output
 * and exit status. The constructor spawns it and writes the whole input; after that, output is
 * read only inside ReadSome, which WaitForOutput and Finish call until a deadline. Both add to the
 * same result_, so what WaitForOutput read is still in what Finish returns. Finish reaps the
 * child; the destructor kills and reaps one that was never finished.
 */
#include "tests/cli/Command.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace clitest {
namespace {

// Has no destructor: the Command constructor closes each end or keeps it in a member.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        // Close-on-exec keeps the child from inheriting these descriptors; the copies made by dup2
        // stay open in it. Otherwise the child would hold the write end of its own input and never
        // see it end.
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
        read = fds[0];
        write = fds[1];
    }
};

// Returns false once the stream has ended or failed, and then sets the caller's descriptor to -1,
// the mark for a finished stream that ReadSome, Finish and the destructor test.
bool Append(int& fd, std::string& to) {
    char buffer[65536];
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
        to.append(buffer, size_t(got));
        return true;
    }
    if (got < 0 && errno == EINTR)
        return true;
    ::close(fd);
    fd = -1;
    return false;
}

} // namespace

std::string ProbeCommand() {
    return TARNWICK_PROBE;
}

Command::Command(const std::vector<std::string>& argv, const std::string& input) {
    Pipe in, out, err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
    // The child starts with default signal handling and nothing blocked.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Ignored signals stay ignored across exec, and this constructor ignores SIGPIPE for the whole
    // process further down, so a later child would inherit that.
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    // posix_spawn needs the closing null; the other pointers borrow from argv, which outlives the
    // call.
    args.push_back(nullptr);
    int failed = ::posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in.read);
    ::close(out.write);
    ::close(err.write);
    // With the child's ends closed on this side, these streams end when the last process holding
    // them closes them.
    out_ = out.read;
    err_ = err.read;
    if (failed != 0) {
        ::close(in.write);
        throw std::runtime_error("posix_spawn " + argv[0] + ": " + std::strerror(failed));
    }
    // Small inputs fit the pipe's buffer; the child reads them at its pace,
    // or ends without reading them.
    ::signal(SIGPIPE, SIG_IGN);
    // With SIGPIPE ignored, writing to a child that has already ended fails with EPIPE instead of
    // killing this process.
    ssize_t written = ::write(in.write, input.data(), input.size());
    ::close(in.write);
    if (written != ssize_t(input.size()) && !(written < 0 && errno == EPIPE))
        throw std::runtime_error("the input did not fit the pipe");
}

Command::~Command() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0)
        ::close(out_);
    if (err_ >= 0)
        ::close(err_);
}

bool Command::ReadSome(std::chrono::milliseconds wait) {
    pollfd fds[] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (out_ < 0 && err_ < 0)
        return false;
    // A timeout or an interrupted poll also returns true: it means that a stream is still open,
    // not that something was read, so callers watch the clock themselves.
    if (::poll(fds, 2, int(wait.count())) <= 0)
        return true;
    // Any event counts, not just POLLIN: a hang-up must reach Append, whose read finds the end and
    // closes the descriptor. poll skips a descriptor of -1 and leaves its revents 0.
    if (fds[0].revents != 0)
        Append(out_, result_.out);
    if (fds[1].revents != 0)
        Append(err_, result_.err);
    return true;
}

bool Command::WaitForOutput(const std::string& text, std::chrono::milliseconds wait) {
    auto end = std::chrono::steady_clock::now() + wait;
    // Searches everything collected so far, so text split over two reads is found, and text that
    // came earlier matches at once.
    while (result_.out.find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        // Checked before polling, as poll takes a negative timeout as no limit.
        if (left.count() <= 0 || !ReadSome(left))
            return false;
    }
    return true;
}

void Command::Signal(int signal) {
    ::kill(pid_, signal);
}

Result Command::Finish(std::chrono::milliseconds wait) {
    auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end &&
           ReadSome(std::chrono::duration_cast<std::chrono::milliseconds>(
               end - std::chrono::steady_clock::now())))
        ;
    // A stream still open here means that the time ran out; the kill lets waitpid return.
    if (out_ >= 0 || err_ >= 0)
        ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Keeps the destructor from signalling a process id that the system may have given to another
    // process.
    pid_ = -1;
    // Death by a signal is reported as shells do: SIGKILL (9) gives 137, which is also what a
    // child killed at the deadline shows.
    result_.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    return result_;
}

Result RunProbe(const std::vector<std::string>& arguments, const std::string& input) {
    std::vector<std::string> argv{ProbeCommand()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return Command(argv, input).Finish();
}

std::string Shown(const Result& result) {
    return "status " + std::to_string(result.status) + "\nstdout:\n" + result.out + "stderr:\n" +
           result.err;
}

} // namespace clitest
