// Opening the sockets and sending: requests go in batches of one socket and
// one DF setting; a TTL or TOS other than the socket's rides in each
// message's ancillary data, so one socket serves requests of any TTL.

#include "probe/IcmpTransport.h"

#include "engine/Icmp6Packet.h"
#include "engine/IcmpPacket.h"
#include "engine/IcmpRecords.h"
#include "engine/SocketMessage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <limits>
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>
#include <utility>

namespace probe::detail {
namespace {

namespace icmp = platform::icmp;

// How often a full send buffer is waited for before the send fails.
constexpr int kSendRetries = 100;

int FamilyIndex(Family family) {
    return family == Family::IPv6 ? 1 : 0;
}

uint32_t Ticket(int socket, uint16_t sequence) {
    return static_cast<uint32_t>(socket) << 16 | sequence;
}

// Appends one int-valued ancillary entry after those the message has.
void AppendControl(msghdr& message, int level, int type, int value) {
    auto* entry = reinterpret_cast<cmsghdr*>(static_cast<uint8_t*>(message.msg_control) +
                                             message.msg_controllen);
    entry->cmsg_level = level;
    entry->cmsg_type = type;
    entry->cmsg_len = CMSG_LEN(sizeof value);
    std::memcpy(CMSG_DATA(entry), &value, sizeof value);
    message.msg_controllen += CMSG_SPACE(sizeof value);
}

} // namespace

IcmpTransport::IcmpTransport(Options& options)
    : options_(options) {
    // Owned from here on, closed whatever fails below.
    std::vector<int> presets = std::exchange(options.presetSockets, {});
    options_.presetSockets.clear();
    std::deque<detail::Fd> presetGuards(presets.size());
    for (size_t i = 0; i < presets.size(); ++i)
        presetGuards[i] = presets[i];
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epollFd_ < 0)
        throw SystemError(std::string("epoll: ") + std::strerror(errno), errno);
    Grow(options_.size);
    bool any = false;
    for (size_t i = 0; i < presets.size(); ++i) {
        presetGuards[i] = -1; // adopted: closed by its socket or by the adoption
        OpenedSocket opened = AdoptIcmpSocket(presets[i], options_);
        if (opened.fd >= 0)
            any |= AddSocket(opened);
    }
    for (Family family : {Family::IPv4, Family::IPv6}) {
        if (options_.family != Family::Any && options_.family != family)
            continue;
        if (!familySockets_[FamilyIndex(family)].empty())
            continue;
        any |= OpenSocket(family);
    }
    if (!any) {
        int error = familyError_[FamilyIndex(options_.family)];
        // Raise the IPv4 reason when both fail: it is the one a user fixes.
        throw SystemError(std::string("Unable to open an ICMP socket: ") + std::strerror(error),
                          error);
    }
}

IcmpTransport::~IcmpTransport() = default;

// Every message fits whole: a reply of the largest payload sent with an IP
// header, and an ICMPv6 error (at most 1,280 bytes).
void IcmpTransport::Grow(uint16_t size) {
    if (payload_.size() < size) {
        size_t from = payload_.size();
        payload_.resize(size);
        for (size_t i = from; i < payload_.size(); ++i)
            payload_[i] = static_cast<uint8_t>(i);
    }
    size_t bufferSize = std::max<size_t>(size_t{size} + 8 + 60, 1280);
    if (bufferSize <= received_.bufferSize)
        return;
    received_.bufferSize = bufferSize;
    received_.buffers.assign(bufferSize * kBatch, 0);
    received_.stale = kBatch;
}

bool IcmpTransport::OpenSocket(Family family) {
    int index = FamilyIndex(family);
    if (!mayOpenMore_[index] || sockets_.size() >= std::numeric_limits<uint16_t>::max())
        return false;
    OpenedSocket opened = OpenIcmpSocket(family, options_);
    if (opened.fd < 0) {
        // Privilege may be gone since the first: sends then wait for free
        // sequence numbers.
        familyError_[index] = opened.error;
        mayOpenMore_[index] = false;
        return false;
    }
    return AddSocket(opened);
}

bool IcmpTransport::AddSocket(const OpenedSocket& opened) {
    int index = FamilyIndex(opened.family);
    auto socket = std::make_unique<Socket>();
    socket->fd = opened.fd;
    socket->traits = {opened.family, opened.raw, opened.identifier};
    socket->dontFragment = options_.dontFragment;
    if (!SetWatched(*socket, watching_ && !sweeping_)) {
        familyError_[index] = errno; // the socket closes with its owner
        mayOpenMore_[index] = false;
        return false;
    }
    familyRaw_[index] = opened.raw;
    familySockets_[index].push_back(static_cast<uint16_t>(sockets_.size()));
    sockets_.push_back(std::move(socket));
    return true;
}

// Adds the socket to the epoll set or takes it out; its slot is the one it
// gets, or has, in sockets_.
bool IcmpTransport::SetWatched(Socket& socket, bool watched) {
    if (socket.watched == watched)
        return true;
    size_t slot = sockets_.size();
    for (size_t i = 0; i < sockets_.size(); ++i)
        if (sockets_[i].get() == &socket)
            slot = i;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = slot;
    if (::epoll_ctl(epollFd_, watched ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, socket.fd, &event) != 0)
        return false;
    socket.watched = watched;
    return true;
}

void IcmpTransport::Watch(bool watch) {
    watching_ = watch;
    SetAllWatched(watch);
}

// One that cannot go back now is read, and tried again, by each Receive().
void IcmpTransport::SetAllWatched(bool watched) {
    for (auto& socket : sockets_)
        SetWatched(*socket, watched);
}

// The first socket of the family with a free sequence number, opening
// another where all are taken; -1 where none can be had.
int IcmpTransport::SocketFor(Family family) {
    int index = FamilyIndex(family);
    for (uint16_t i : familySockets_[index])
        if (sockets_[i]->table.InFlight() < sockets_[i]->table.Size())
            return i;
    if (!OpenSocket(family))
        return -1;
    return static_cast<int>(sockets_.size() - 1);
}

std::string IcmpTransport::Kind(Family family) const {
    int index = FamilyIndex(family);
    if (family == Family::Any || familySockets_[index].empty())
        return "none";
    return familyRaw_[index] ? "raw" : "datagram";
}

void IcmpTransport::Release(uint32_t ticket) {
    sockets_[ticket >> 16]->table.Release(static_cast<uint16_t>(ticket));
}

void IcmpTransport::FailSend(SendRequest& request, int error) {
    request.result = SendRequest::Result::Failed;
    Response response;
    response.token = request.token;
    response.kind = ResponseKind::SendFailed;
    response.status = StatusForSendFailure(error, request.destination);
    if (response.status == IP_PACKET_TOO_BIG)
        response.mtu = PathMtu(request.destination);
    response.error = error;
    response.receivedNanos = platform::WallClockNanos();
    response.sentNanos = response.receivedNanos;
    responses_.push_back(response);
}

void IcmpTransport::Send(std::span<SendRequest> requests) {
    // More than a batch: a sweep, or a large share of a list at once. A
    // socket in the epoll set wakes it for every reply that comes, which
    // gains nothing while the replies are read between the batches; back
    // in the set, a socket with replies waiting is ready at once.
    sweeping_ = watching_ && requests.size() > kBatch;
    if (sweeping_)
        SetAllWatched(false);
    bool sentAny = false;
    for (SendRequest& request : requests) {
        Family family = request.destination.family;
        int socketIndex = SocketFor(family);
        if (socketIndex < 0 && familySockets_[FamilyIndex(family)].empty()) {
            // No socket of this family at all: every request fails at once.
            FailSend(request, familyError_[FamilyIndex(family)]);
            continue;
        }
        if (socketIndex < 0) {
            // Every sequence number is in flight.
            request.result = SendRequest::Result::Busy;
            continue;
        }
        Socket& socket = *sockets_[static_cast<size_t>(socketIndex)];
        uint16_t sequence;
        socket.table.Allocate(sequence);
        Request& record = socket.table[sequence];
        record.token = request.token;
        record.address = request.destination.bytes;
        record.state = SequenceState::Queued;
        request.result = SendRequest::Result::Sent;
        request.ticket = Ticket(socketIndex, sequence);
        Enqueue(request, socketIndex, sequence);
        sentAny = true;
    }
    Flush();
    // Replies from this host's kernel, or across a veth link, are queued
    // by the time the send returns: taking them now saves a wake-up.
    if (sentAny)
        ReceiveAll();
    if (sweeping_)
        SetAllWatched(true);
    sweeping_ = false;
}

void IcmpTransport::Enqueue(SendRequest& request, int socketIndex, uint16_t sequence) {
    if (batch_.count != 0 &&
        (batch_.socket != socketIndex || batch_.dontFragment != request.dontFragment))
        Flush();
    if (batch_.count == kBatch) {
        Flush();
        // A sweep: take in the replies between batches.
        ReceiveAll();
    }
    Grow(request.size);
    const Socket& socket = *sockets_[static_cast<size_t>(socketIndex)];
    bool ipv6 = socket.traits.family == Family::IPv6;
    batch_.socket = socketIndex;
    batch_.dontFragment = request.dontFragment;
    size_t slot = batch_.count++;
    std::span<const uint8_t> payload{payload_.data(), request.size};
    auto& header = batch_.headers[slot];
    if (ipv6)
        icmp::BuildEcho6RequestHeader(header, socket.traits.identifier, sequence);
    else
        icmp::BuildEchoRequestHeader(header, socket.traits.identifier, sequence, payload);
    sockaddr_in6& destination = batch_.destinations[slot];
    destination = {};
    socklen_t length = sizeof(sockaddr_in6);
    if (ipv6) {
        destination.sin6_family = AF_INET6;
        destination.sin6_addr = request.destination.bytes;
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&destination);
        v4->sin_family = AF_INET;
        std::memcpy(&v4->sin_addr, &request.destination.bytes, sizeof v4->sin_addr);
        length = sizeof(sockaddr_in);
    }
    batch_.parts[slot] = {iovec{header.data(), header.size()},
                          iovec{const_cast<uint8_t*>(payload.data()), payload.size()}};
    msghdr& message = batch_.messages[slot].msg_hdr;
    message = {};
    message.msg_name = &destination;
    message.msg_namelen = length;
    message.msg_iov = batch_.parts[slot].data();
    message.msg_iovlen = payload.empty() ? 1 : 2;
    // The socket's own TTL and TOS cost no ancillary data.
    message.msg_control = batch_.controls[slot].data();
    if (request.ttl != options_.ttl)
        AppendControl(message, ipv6 ? SOL_IPV6 : SOL_IP, ipv6 ? IPV6_HOPLIMIT : IP_TTL,
                      request.ttl);
    if (request.tos != options_.tos)
        AppendControl(message, ipv6 ? SOL_IPV6 : SOL_IP, ipv6 ? IPV6_TCLASS : IP_TOS, request.tos);
    if (message.msg_controllen == 0)
        message.msg_control = nullptr;
    batch_.sequences[slot] = sequence;
    batch_.requests[slot] = &request;
}

void IcmpTransport::SetDontFragment(Socket& socket, bool dontFragment) {
    if (socket.dontFragment == dontFragment)
        return;
    bool ipv6 = socket.traits.family == Family::IPv6;
    int value = ipv6 ? (dontFragment ? IPV6_PMTUDISC_DO : IPV6_PMTUDISC_DONT)
                     : (dontFragment ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT);
    if (::setsockopt(socket.fd, ipv6 ? SOL_IPV6 : SOL_IP,
                     ipv6 ? IPV6_MTU_DISCOVER : IP_MTU_DISCOVER, &value, sizeof value) == 0)
        socket.dontFragment = dontFragment;
}

void IcmpTransport::Flush() {
    if (batch_.count == 0)
        return;
    Socket& socket = *sockets_[static_cast<size_t>(batch_.socket)];
    SetDontFragment(socket, batch_.dontFragment);
    size_t done = 0;
    bool retried = false;
    int waits = 0;
    while (done < batch_.count) {
        if (socket.table[batch_.sequences[done]].state != SequenceState::Queued) {
            // Failed meanwhile by the error its send left queued.
            batch_.requests[done++]->result = SendRequest::Result::Failed;
            continue;
        }
        size_t count = batch_.count - done;
        int64_t before = platform::WallClockNanos();
        int sent =
            ::sendmmsg(socket.fd, batch_.messages.data() + done, static_cast<unsigned>(count), 0);
        int error = errno;
        int64_t after = platform::WallClockNanos();
        for (int i = 0; i < sent; ++i) {
            // One clock reading per call: the later messages of a batch
            // left that much later.
            Request& record = socket.table[batch_.sequences[done + static_cast<size_t>(i)]];
            record.sentNanos = before + (after - before) * i / static_cast<int64_t>(count);
            record.state = SequenceState::Sent;
        }
        if (sent > 0) {
            done += static_cast<size_t>(sent);
            retried = false;
            // The message after the last sent may have failed by the error
            // an ICMP message left, which clears it, and its next try goes:
            // an unwatched socket hears of the entry in the error queue only
            // here.
            if (!socket.watched && done < batch_.count && !socket.traits.raw)
                ReadErrorQueue(socket);
            continue;
        }
        if (error == EINTR)
            continue;
        if ((error == EAGAIN || error == EWOULDBLOCK) && waits++ < kSendRetries) {
            // The send buffer is full: let the replies in, then wait a little.
            ReceiveAll();
            pollfd writable{socket.fd, POLLOUT, 0};
            ::poll(&writable, 1, 1);
            continue;
        }
        if (!retried && !socket.traits.raw) {
            // A datagram socket fails the next send with an error that an
            // ICMP message left; reading the error queue consumes it.
            retried = true;
            ReadErrorQueue(socket);
            continue;
        }
        batch_.requests[done]->result = SendRequest::Result::Failed;
        FailQueued(socket, batch_.sequences[done++], error);
        retried = false;
    }
    batch_.count = 0;
}

// A request of the batch whose send failed: its number is free at once.
void IcmpTransport::FailQueued(Socket& socket, uint16_t sequence, int error) {
    Request& record = socket.table[sequence];
    record.state = SequenceState::Failed;
    socket.table.Release(sequence);
    Address address;
    address.family = socket.traits.family;
    address.bytes = record.address;
    Response response;
    response.token = record.token;
    response.kind = ResponseKind::SendFailed;
    response.status = StatusForSendFailure(error, address);
    if (response.status == IP_PACKET_TOO_BIG)
        response.mtu = PathMtu(address);
    response.error = error;
    response.receivedNanos = platform::WallClockNanos();
    response.sentNanos = response.receivedNanos;
    responses_.push_back(response);
}

} // namespace probe::detail
