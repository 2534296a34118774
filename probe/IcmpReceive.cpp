// Receiving: replies and ICMP errors read in batches, and a datagram
// socket's error queue, each matched to its request and named to the loop
// by the request's token.

#include "probe/IcmpTransport.h"

#include "engine/SocketMessage.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime> // before linux/errqueue.h, which needs timespec
#include <linux/errqueue.h>
#include <sys/epoll.h>

namespace probe::detail {
namespace {

// What a received message's ancillary data carries.
struct Ancillary {
    int64_t stamp = 0;              // the kernel's receive time (wall clock); 0 where none came
    int ttl = 0;                    // of a reply on a datagram socket, or any IPv6 one
    const cmsghdr* error = nullptr; // the extended error of an error queue entry
};

Ancillary ReadAncillary(msghdr& message, bool ipv6) {
    Ancillary ancillary;
    ancillary.stamp = platform::ArrivalNanos(message);
    platform::ReadControl(ipv6 ? platform::FindControl(message, SOL_IPV6, IPV6_HOPLIMIT)
                               : platform::FindControl(message, SOL_IP, IP_TTL),
                          ancillary.ttl);
    ancillary.error = ipv6 ? platform::FindControl(message, SOL_IPV6, IPV6_RECVERR)
                           : platform::FindControl(message, SOL_IP, IP_RECVERR);
    return ancillary;
}

Address SourceOf(const sockaddr_in6& from, bool ipv6) {
    if (ipv6)
        return Address::FromIPv6(from.sin6_addr);
    return Address::FromIPv4(reinterpret_cast<const sockaddr_in&>(from).sin_addr);
}

// The ICMP type, code and sender of an error queue entry, and the MTU it
// names; the kernel appends the sender's address to the extended error.
bool ReadExtendedError(const cmsghdr* entry, bool ipv6, QueuedErrorInfo& error) {
    sock_extended_err extended;
    sockaddr_in6 offender{};
    bool read = ipv6 ? platform::ReadExtendedError(entry, extended, offender)
                     : platform::ReadExtendedError(entry, extended,
                                                   reinterpret_cast<sockaddr_in&>(offender));
    if (!read)
        return false;
    error.origin = extended.ee_origin;
    error.type = extended.ee_type;
    error.code = extended.ee_code;
    error.info = extended.ee_info;
    if (offender.sin6_family == (ipv6 ? AF_INET6 : AF_INET))
        error.offender = SourceOf(offender, ipv6);
    return true;
}

} // namespace

void IcmpTransport::Receive(std::vector<Response>& out) {
    if (watching_) {
        for (auto& socket : sockets_)
            if (!SetWatched(*socket, true))
                ReceiveFrom(*socket); // until it can go back
        ReceiveReady();
    } else
        for (auto& socket : sockets_)
            // One that Send() has just read empty waits for the next call.
            if (!socket->drained && socket->table.InFlight() != 0)
                ReceiveFrom(*socket);
    for (auto& socket : sockets_)
        socket->drained = false;
    out.insert(out.end(), responses_.begin(), responses_.end());
    responses_.clear();
}

void IcmpTransport::ReceiveReady() {
    std::array<epoll_event, 16> events;
    int count = ::epoll_wait(epollFd_, events.data(), static_cast<int>(events.size()), 0);
    for (int i = 0; i < count; ++i) {
        const epoll_event& event = events[static_cast<size_t>(i)];
        Socket& socket = *sockets_[event.data.u64];
        if (event.events & EPOLLIN)
            ReceiveFrom(socket);
        if (event.events & EPOLLERR)
            ReadErrorQueue(socket);
    }
}

// A socket with nothing in flight is not read: what it may still get (a
// late or duplicate reply) waits until the epoll set watches it.
void IcmpTransport::ReceiveAll() {
    for (auto& socket : sockets_)
        if (socket->table.InFlight() != 0)
            ReceiveFrom(*socket);
}

void IcmpTransport::ReceiveFrom(Socket& socket) {
    // A bounded number of batches, so that a flood cannot hold up sends.
    for (int i = 0; i < 64 && ReceiveBatchOf(socket); ++i) {
    }
}

void IcmpTransport::OnAnswer(Socket& socket, const Answer& answer, int64_t receivedNanos) {
    const Request& record = socket.table[answer.sequence];
    if (record.state != SequenceState::Sent)
        return;
    Response response;
    response.token = record.token;
    response.kind = answer.kind == AnswerKind::Reply ? ResponseKind::Reply : ResponseKind::Error;
    response.status = answer.status;
    response.from = answer.from;
    response.ttl = answer.ttl;
    response.bytes = answer.bytes;
    response.icmpType = answer.icmpType;
    response.icmpCode = answer.icmpCode;
    response.mtu = answer.mtu;
    response.sentNanos = record.sentNanos;
    response.receivedNanos = receivedNanos;
    responses_.push_back(response);
}

// Reads up to one batch; true when the queue may hold more.
bool IcmpTransport::ReceiveBatchOf(Socket& socket) {
    ReceiveBatch& received = received_;
    // The kernel writes only the headers of the messages it returns.
    for (size_t i = 0; i < received.stale; ++i) {
        received.parts[i] = {received.buffers.data() + i * received.bufferSize,
                             received.bufferSize};
        received.messages[i].msg_hdr =
            platform::MessageHeader(received.sources[i], received.parts[i], received.controls[i]);
    }
    int count = ::recvmmsg(socket.fd, received.messages.data(), kBatch, MSG_DONTWAIT, nullptr);
    received.stale = static_cast<size_t>(std::max(count, 0));
    socket.drained = static_cast<size_t>(std::max(count, 0)) < kBatch;
    if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        // A pending socket error fails the read before any reply: it comes
        // with an entry of the error queue, which tells an unwatched socket
        // of it.
        ReadErrorQueue(socket);
        return true;
    }
    if (count <= 0)
        return false;
    bool ipv6 = socket.traits.family == Family::IPv6;
    for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
        msghdr& message = received.messages[i].msg_hdr;
        if (message.msg_flags & MSG_TRUNC)
            continue;
        Ancillary ancillary = ReadAncillary(message, ipv6);
        std::span<const uint8_t> bytes{static_cast<const uint8_t*>(message.msg_iov->iov_base),
                                       received.messages[i].msg_len};
        Answer answer =
            MatchMessage(socket.table, socket.traits, bytes, SourceOf(received.sources[i], ipv6),
                         static_cast<uint8_t>(ancillary.ttl));
        if (answer.kind != AnswerKind::None)
            OnAnswer(socket, answer,
                     ancillary.stamp != 0 ? ancillary.stamp : platform::WallClockNanos());
    }
    return static_cast<size_t>(count) == kBatch;
}

void IcmpTransport::ReadErrorQueue(Socket& socket) {
    bool ipv6 = socket.traits.family == Family::IPv6;
    bool any = false;
    for (;;) {
        sockaddr_in6 original{};
        uint8_t quoted[64];
        alignas(cmsghdr) uint8_t control[512];
        iovec data{quoted, sizeof quoted};
        msghdr message = platform::MessageHeader(original, data, control);
        ssize_t length = ::recvmsg(socket.fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (length < 0)
            break;
        any = true;
        Ancillary ancillary = ReadAncillary(message, ipv6);
        QueuedErrorInfo error;
        if (!ReadExtendedError(ancillary.error, ipv6, error))
            continue;
        error.originalDestination = SourceOf(original, ipv6);
        size_t quotedSize = std::min(static_cast<size_t>(length), sizeof quoted);
        Answer answer = MatchQueuedError(socket.table, socket.traits, error, {quoted, quotedSize});
        if (answer.kind == AnswerKind::None)
            continue;
        Request& record = socket.table[answer.sequence];
        int64_t when = ancillary.stamp != 0 ? ancillary.stamp : platform::WallClockNanos();
        if (record.state == SequenceState::Queued) {
            // The kernel refused the send itself (a message too long for
            // the path): the request never left.
            record.state = SequenceState::Failed;
            socket.table.Release(answer.sequence);
            Response response;
            response.token = record.token;
            response.kind = ResponseKind::SendFailed;
            response.status = answer.status;
            response.from = answer.from;
            response.mtu = error.info;
            response.sentNanos = when;
            response.receivedNanos = when;
            responses_.push_back(response);
            continue;
        }
        OnAnswer(socket, answer, when);
    }
    if (!any) {
        // A bare socket error: consume it so that it fails no send.
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &error, &size);
    }
}

} // namespace probe::detail
