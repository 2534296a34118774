#pragma once

// The message header that recvmsg fills: one data buffer, the sender's
// address and room for ancillary data.

#include <cstddef>
#include <sys/socket.h>
#include <sys/uio.h>

namespace platform {

template <typename Address, std::size_t ControlSize>
msghdr ReceiveHeader(Address& sender, iovec& data, char (&control)[ControlSize]) {
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof sender;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = ControlSize;
    return message;
}

} // namespace platform
