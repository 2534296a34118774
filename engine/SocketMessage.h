#pragma once

// Socket messages with one data buffer, a peer's address (the sender that
// recvmsg fills in, or the destination of sendmsg) and room for ancillary
// data, and reading and writing that ancillary data.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <linux/errqueue.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>

namespace platform {

// control: an array of bytes, best aligned as a cmsghdr.
template <typename Address, typename Control>
msghdr MessageHeader(Address& peer, iovec& data, Control& control) {
    msghdr message{};
    message.msg_name = &peer;
    message.msg_namelen = sizeof peer;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = std::data(control);
    message.msg_controllen = std::size(control) * sizeof *std::data(control);
    return message;
}

// The first ancillary entry of level and type, or null.
inline const cmsghdr* FindControl(msghdr& message, int level, int type) {
    for (cmsghdr* entry = CMSG_FIRSTHDR(&message); entry != nullptr;
         entry = CMSG_NXTHDR(&message, entry))
        if (entry->cmsg_level == level && entry->cmsg_type == type)
            return entry;
    return nullptr;
}

// An entry's data as a Value; false where there is no entry or it is too short.
template <typename Value> bool ReadControl(const cmsghdr* entry, Value& value) {
    if (entry == nullptr || entry->cmsg_len < CMSG_LEN(sizeof value))
        return false;
    std::memcpy(&value, CMSG_DATA(entry), sizeof value);
    return true;
}

// Makes value the message's one ancillary entry; its control buffer must
// hold CMSG_SPACE(sizeof value).
template <typename Value>
void WriteControl(msghdr& message, int level, int type, const Value& value) {
    message.msg_controllen = CMSG_SPACE(sizeof value);
    cmsghdr* entry = CMSG_FIRSTHDR(&message);
    entry->cmsg_level = level;
    entry->cmsg_type = type;
    entry->cmsg_len = CMSG_LEN(sizeof value);
    std::memcpy(CMSG_DATA(entry), &value, sizeof value);
}

// An error queue entry's extended error and the address the kernel appends
// to it, the ICMP message's sender; false where the entry is missing or too
// short.
template <typename Address>
bool ReadExtendedError(const cmsghdr* entry, sock_extended_err& extended, Address& offender) {
    if (entry == nullptr || entry->cmsg_len < CMSG_LEN(sizeof extended + sizeof offender))
        return false;
    std::memcpy(&extended, CMSG_DATA(entry), sizeof extended);
    std::memcpy(&offender, CMSG_DATA(entry) + sizeof extended, sizeof offender);
    return true;
}

// The wall clock that the kernel's arrival stamps read, in nanoseconds.
inline int64_t WallClockNanos() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The kernel's arrival stamp of a message (SO_TIMESTAMPNS) on that clock;
// 0 where none came.
inline int64_t ArrivalNanos(msghdr& message) {
    timespec stamp{};
    if (!ReadControl(FindControl(message, SOL_SOCKET, SCM_TIMESTAMPNS), stamp))
        return 0;
    return static_cast<int64_t>(stamp.tv_sec) * 1'000'000'000 + stamp.tv_nsec;
}

} // namespace platform
