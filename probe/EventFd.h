#pragma once

// An eventfd that one thread, or a signal handler, wakes another's poll or
// epoll through: non-blocking, closed on exec and with its owner.

#include "probe/Types.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>

namespace probe {

// Adds one to an eventfd's counter; safe in a signal handler. A counter
// that could not take it is still readable, so no wake-up is lost.
inline void SignalEventFd(int fd) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(fd, &one, sizeof one);
}

class EventFd {
public:
    // Throws SystemError where no eventfd can be had.
    EventFd()
        : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (fd_ < 0)
            throw SystemError(std::string("eventfd: ") + std::strerror(errno), errno);
    }
    ~EventFd() { ::close(fd_); }
    EventFd(const EventFd&) = delete;
    EventFd& operator=(const EventFd&) = delete;

    int fd() const { return fd_; }
    void Signal() const { SignalEventFd(fd_); }
    // Reads the counter back to zero; true when it was not.
    bool Clear() const {
        uint64_t count;
        return ::read(fd_, &count, sizeof count) == sizeof count;
    }

private:
    int fd_;
};

} // namespace probe
