#pragma once

// Running a test's body in a child process of its own: single-threaded, so
// that it may give privilege up for good, and gone afterwards with whatever
// it changed. The body notes what it found wrong with Check().

#include <exception>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace enginetest {

inline void Check(std::string& failures, bool condition, const std::string& what) {
    if (!condition)
        failures += what + "\n";
}

// What the body found wrong, one line each; empty when all went well.
inline std::string InChild(const std::function<void(std::string& failures)>& body) {
    int pipe[2];
    if (::pipe(pipe) != 0)
        return "pipe failed";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe[0]);
        std::string failures;
        try {
            body(failures);
        } catch (const std::exception& error) {
            failures += std::string("raised: ") + error.what() + "\n";
        }
        (void)!::write(pipe[1], failures.data(), failures.size());
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string failures;
    char buffer[512];
    for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        failures.append(buffer, static_cast<size_t>(got));
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        failures += "child ended abnormally\n";
    return failures;
}

} // namespace enginetest
