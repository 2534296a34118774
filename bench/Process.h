#pragma once

// The benches' processes: this one's clocks, and programs run to their end
// in processes of their own, from the moment they are started to the moment
// they have ended and their output is read, which is what a user waits for.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

// CLOCK_MONOTONIC, which a parent and its children share, in milliseconds.
inline double MonotonicMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

inline double Seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// User and system time of this process, all its threads.
inline double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

// The CPU time of a thread's clock: the calling thread's unless told.
inline double ThreadCpuSeconds(clockid_t clock = CLOCK_THREAD_CPUTIME_ID) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

inline std::string ThisProgram() {
    return std::filesystem::read_symlink("/proc/self/exe");
}

struct ProcessRun {
    double beganMs = 0; // MonotonicMilliseconds() just before the spawn
    double wallSeconds = 0;
    double cpuSeconds = 0; // user and system, from wait4
    int status = -1;       // the exit code, 128 + the signal, or -1 if it never ran
    std::string out;
    std::string err;

    double EndedMs() const { return beganMs + wallSeconds * 1e3; }
};

// Runs argv (argv[0] found on PATH unless it is a path) to its end.
inline ProcessRun RunProcess(const std::vector<std::string>& argv) {
    ProcessRun run;
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        std::perror("pipe");
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<char*> arguments;
    for (const std::string& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    run.beganMs = MonotonicMilliseconds();
    pid_t pid = -1;
    int spawned = ::posix_spawnp(&pid, arguments[0], &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
        std::fprintf(stderr, "%s: %s\n", argv[0].c_str(), std::strerror(spawned));
        ::close(out[0]);
        ::close(err[0]);
        return run;
    }
    pollfd fds[] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* texts[] = {&run.out, &run.err};
    int open = 2;
    char chunk[65536];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            ssize_t length = ::read(fds[i].fd, chunk, sizeof chunk);
            if (length > 0) {
                texts[i]->append(chunk, static_cast<size_t>(length));
            } else if (length == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.wallSeconds = (MonotonicMilliseconds() - run.beganMs) / 1e3;
    run.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}
