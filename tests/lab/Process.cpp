/*
 * Starts programs with fork and exec, if asked in another network namespace or with standard
 * output on a pipe, and collects their lines and exit status. The constructor prepares arguments
 * and descriptors before the fork, because the child may then make system calls only. ReadLine()
 * moves pipe data through a buffer that outlives the call. Wait() reaps the process and keeps its
 * status, which Signal() and the destructor check first.
 */
#include "tests/lab/Process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lab {
namespace {

std::runtime_error SystemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

int StatusOf(int waitStatus) {
    // A program ended by SIGKILL (9) gives 137.
    if (WIFSIGNALED(waitStatus))
        return 128 + WTERMSIG(waitStatus);
    return WEXITSTATUS(waitStatus);
}

// Only system calls from here on: the parent may run other threads.
[[noreturn]] void BecomeProgram(char* const* argv, pid_t parent, int namespaceFd, int outputFd) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have ended before prctl() took effect, and then no death signal would come; a
    // changed parent pid shows that.
    if (::getppid() != parent)
        ::_exit(127);
    // The signal mask survives exec, so the program would otherwise start with the forking
    // thread's blocked signals.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (namespaceFd >= 0 && ::setns(namespaceFd, CLONE_NEWNET) != 0)
        ::_exit(126);
    // The copy made by dup2() lacks close-on-exec, so it stays open in the program while the
    // pipe's own descriptors close.
    if (outputFd >= 0 && ::dup2(outputFd, STDOUT_FILENO) < 0)
        ::_exit(126);
    ::execv(argv[0], argv);
    ::_exit(127);
}

} // namespace

std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream directories(std::string(path != nullptr ? path : "") +
                                   ":/usr/local/sbin:/usr/sbin:/sbin:/usr/bin:/bin");
    std::string directory;
    while (std::getline(directories, directory, ':')) {
        // An empty PATH entry is skipped instead of standing for the current directory.
        if (directory.empty())
            continue;
        std::string candidate = directory + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate))
            return candidate;
    }
    return {};
}

Child::Child(std::vector<std::string> argv, const ChildOptions& options) {
    if (argv.empty())
        throw std::invalid_argument("no program to start");
    if (argv[0].find('/') == std::string::npos) {
        std::string found = FindProgram(argv[0]);
        if (found.empty())
            throw std::runtime_error(argv[0] + " not found");
        argv[0] = found;
    }
    // The pointers refer into argv's strings, so argv must not change between here and the exec.
    std::vector<char*> arguments;
    for (std::string& argument : argv)
        arguments.push_back(argument.data());
    arguments.push_back(nullptr);

    int namespaceFd = -1;
    if (!options.NetworkNamespace.empty()) {
        namespaceFd = ::open(options.NetworkNamespace.c_str(), O_RDONLY | O_CLOEXEC);
        if (namespaceFd < 0)
            throw SystemError(options.NetworkNamespace);
    }
    int pipeFds[2] = {-1, -1};
    if (options.CaptureOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        int error = errno;
        if (namespaceFd >= 0)
            ::close(namespaceFd);
        errno = error;
        throw SystemError("pipe");
    }
    pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0)
        BecomeProgram(arguments.data(), parent, namespaceFd, pipeFds[1]);
    int forkError = errno;
    if (namespaceFd >= 0)
        ::close(namespaceFd);
    // While the parent held the write end, read() would never report the end of the output.
    if (pipeFds[1] >= 0)
        ::close(pipeFds[1]);
    output_ = pipeFds[0];
    if (pid_ < 0) {
        if (output_ >= 0)
            ::close(output_);
        errno = forkError;
        throw SystemError("fork " + argv[0]);
    }
}

Child::~Child() {
    if (!status_) {
        // Wait() blocks until the process has ended, so the kill comes first.
        Signal(SIGKILL);
        Wait();
    }
    if (output_ >= 0)
        ::close(output_);
}

std::optional<std::string> Child::ReadLine(std::chrono::milliseconds wait) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // Lines already buffered are served first, even with a wait of zero or after the pipe was
        // closed.
        if (auto end = unread_.find('\n'); end != std::string::npos) {
            std::string line = unread_.substr(0, end);
            unread_.erase(0, end + 1);
            return line;
        }
        if (output_ < 0)
            return std::nullopt;
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (remaining.count() <= 0)
            return std::nullopt;
        pollfd readable{output_, POLLIN, 0};
        int ready = ::poll(&readable, 1, static_cast<int>(remaining.count()));
        // A timeout or an interrupted poll goes back to the deadline check, so signals do not
        // lengthen the wait.
        if (ready <= 0)
            continue;
        char chunk[512];
        ssize_t length = ::read(output_, chunk, sizeof chunk);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0) {
            ::close(output_);
            output_ = -1;
            continue;
        }
        unread_.append(chunk, static_cast<size_t>(length));
    }
}

void Child::Signal(int signal) {
    // Once the process is reaped, its pid may belong to another one.
    if (!status_)
        ::kill(pid_, signal);
}

int Child::Wait() {
    if (status_)
        return *status_;
    int waitStatus = 0;
    while (::waitpid(pid_, &waitStatus, 0) < 0) {
        if (errno == EINTR)
            continue;
        std::fprintf(stderr, "lab: waiting for process %d: %s\n", pid_, std::strerror(errno));
        // Stored like a real status, so later calls neither wait nor signal again.
        status_ = -1;
        return *status_;
    }
    status_ = StatusOf(waitStatus);
    return *status_;
}

int RunProgram(std::vector<std::string> argv) {
    return Child(std::move(argv)).Wait();
}

} // namespace lab
