#pragma once

// An eventfd the command's threads and signal handlers wake its main loop
// through: the run has ended, or the host file is to be read again.

#include "probe/Prober.h"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace cli {

// Adds one to an eventfd's counter; safe in a signal handler.
inline void Bump(int fd) {
    uint64_t one = 1;
    ssize_t written = ::write(fd, &one, sizeof one);
    (void)written; // a counter far from full always takes it
}

class EventFd {
public:
    EventFd()
        : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (fd_ < 0)
            throw probe::SystemError("eventfd", errno);
    }
    ~EventFd() { ::close(fd_); }
    EventFd(const EventFd&) = delete;
    EventFd& operator=(const EventFd&) = delete;
    int fd() const { return fd_; }
    void Signal() const { Bump(fd_); }
    void Clear() const {
        uint64_t count;
        ssize_t read = ::read(fd_, &count, sizeof count);
        (void)read; // empty already: nothing to clear
    }

private:
    int fd_;
};

} // namespace cli
