// The ICMP module's entry points over Linux ICMP sockets.
//
// A handle is an ICMP socket: an unprivileged datagram socket where
// net.ipv4.ping_group_range admits the process's group, otherwise a raw one.
// The kernel filters a datagram socket's replies by its identifier and
// queues the ICMP errors about its requests (IP_RECVERR); a raw socket sees
// every ICMP message the host receives, so its packets are matched here.
// Either way only the reply or error quoting this exchange's sequence
// number ends the wait; anything stale is read and dropped on the way.

#include "engine/IcmpModule.h"
#include "engine/IcmpPacket.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime> // before linux/errqueue.h, which needs timespec
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <unordered_map>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr size_t kLargestPacket = 65536;

std::atomic<IcmpSocketPolicy> socketPolicy{IcmpSocketPolicy::PreferDatagram};

struct Endpoint {
    int fd = -1;
    IcmpSocketKind kind = IcmpSocketKind::Datagram;
    uint16_t identifier = 0;
    uint16_t sequence = 0;
    // Socket options as last set, so that an unchanged request sets nothing.
    int ttl = -1;
    int tos = -1;
    int mtuDiscovery = -1;
    std::unique_ptr<uint8_t[]> packet = std::make_unique<uint8_t[]>(kLargestPacket);
};

std::mutex endpointsMutex;
std::unordered_map<HANDLE, std::unique_ptr<Endpoint>> endpoints;

Endpoint* FindEndpoint(HANDLE handle) {
    std::lock_guard lock(endpointsMutex);
    auto found = endpoints.find(handle);
    return found == endpoints.end() ? nullptr : found->second.get();
}

bool SetOption(int fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

int OpenDatagramSocket() {
    // Fails with EACCES when the process's group is outside
    // net.ipv4.ping_group_range, and with EPROTONOSUPPORT or
    // ESOCKTNOSUPPORT on a kernel built without ping sockets.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0)
        return -1;
    // Errors about our requests come through the error queue with the type,
    // code and sender of the ICMP message; TTL and TOS come with each reply.
    if (!SetOption(fd, SOL_IP, IP_RECVERR, 1) || !SetOption(fd, SOL_IP, IP_RECVTTL, 1) ||
        !SetOption(fd, SOL_IP, IP_RECVTOS, 1)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int OpenRawSocket() {
    // Fails with EPERM without CAP_NET_RAW.
    int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0)
        return -1;
    // Let through only what can answer a request: echo replies and the
    // errors that quote one. Our own requests to a local address, other
    // hosts' pings and redirects never reach the queue.
    icmp_filter filter{};
    filter.data = ~(1u << ICMP_ECHOREPLY | 1u << ICMP_DEST_UNREACH | 1u << ICMP_SOURCE_QUENCH |
                    1u << ICMP_TIME_EXCEEDED | 1u << ICMP_PARAMETERPROB);
    if (::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

uint16_t RandomIdentifier() {
    uint16_t value = 0;
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != sizeof value)
        value = static_cast<uint16_t>(::getpid() ^ Clock::now().time_since_epoch().count());
    return value;
}

// Sets what differs from the socket's present options; IP_BAD_OPTION for a
// request that the socket cannot carry.
uint32_t ApplyOptions(Endpoint& endpoint, const IP_OPTION_INFORMATION* options) {
    IP_OPTION_INFORMATION defaults{};
    const IP_OPTION_INFORMATION& wanted = options != nullptr ? *options : defaults;
    // Linux sends no TTL of 0, and IP options cannot be passed through a
    // 32-bit pointer field.
    if ((options != nullptr && wanted.Ttl == 0) || wanted.OptionsSize != 0)
        return IP_BAD_OPTION;
    int ttl = options != nullptr ? wanted.Ttl : -1;
    int mtuDiscovery = wanted.Flags & IP_FLAG_DF ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
    struct {
        int level;
        int name;
        int value;
        int* cached;
    } wantedOptions[] = {
        {SOL_IP, IP_TTL, ttl, &endpoint.ttl},
        {SOL_IP, IP_TOS, wanted.Tos, &endpoint.tos},
        {SOL_IP, IP_MTU_DISCOVER, mtuDiscovery, &endpoint.mtuDiscovery},
    };
    for (auto& option : wantedOptions) {
        if (*option.cached == option.value)
            continue;
        if (!SetOption(endpoint.fd, option.level, option.name, option.value))
            return IP_BAD_OPTION;
        *option.cached = option.value;
    }
    return IP_SUCCESS;
}

void ClearSocketError(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
}

struct Received {
    icmp::Decoded decoded;
    std::span<const uint8_t> bytes; // what decoded's offsets refer to
};

// Reads one message from the receive queue; false when the queue is empty.
bool ReadOne(Endpoint& endpoint, const icmp::EchoKey& key, Received& received) {
    sockaddr_in source{};
    char control[256];
    iovec data{endpoint.packet.get(), kLargestPacket};
    msghdr message{};
    message.msg_name = &source;
    message.msg_namelen = sizeof source;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t length;
    do
        length = ::recvmsg(endpoint.fd, &message, MSG_DONTWAIT);
    while (length < 0 && errno == EINTR);
    if (length < 0)
        return false;
    received.bytes = {endpoint.packet.get(), static_cast<size_t>(length)};
    if (message.msg_flags & MSG_TRUNC) {
        received.decoded = {};
        return true;
    }
    if (endpoint.kind == IcmpSocketKind::Raw) {
        received.decoded = icmp::DecodeIpPacket(received.bytes, key);
        return true;
    }
    uint8_t ttl = 0;
    uint8_t tos = 0;
    for (cmsghdr* entry = CMSG_FIRSTHDR(&message); entry != nullptr;
         entry = CMSG_NXTHDR(&message, entry)) {
        if (entry->cmsg_level != SOL_IP)
            continue;
        if (entry->cmsg_type == IP_TTL) {
            int value;
            std::memcpy(&value, CMSG_DATA(entry), sizeof value);
            ttl = static_cast<uint8_t>(value);
        } else if (entry->cmsg_type == IP_TOS) {
            tos = *CMSG_DATA(entry);
        }
    }
    received.decoded =
        icmp::DecodeIcmpMessage(received.bytes, source.sin_addr.s_addr, ttl, tos, key);
    return true;
}

// Reads one entry of the error queue; false when the queue is empty.
bool ReadOneError(Endpoint& endpoint, const icmp::EchoKey& key, icmp::Decoded& decoded) {
    sockaddr_in original{};
    uint8_t quoted[64];
    char control[512];
    iovec data{quoted, sizeof quoted};
    msghdr message{};
    message.msg_name = &original;
    message.msg_namelen = sizeof original;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t length = ::recvmsg(endpoint.fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (length < 0)
        return false;
    decoded = {};
    for (cmsghdr* entry = CMSG_FIRSTHDR(&message); entry != nullptr;
         entry = CMSG_NXTHDR(&message, entry)) {
        if (entry->cmsg_level != SOL_IP || entry->cmsg_type != IP_RECVERR)
            continue;
        // The kernel appends the offender's address to the extended error.
        if (entry->cmsg_len < CMSG_LEN(sizeof(sock_extended_err) + sizeof(sockaddr_in)))
            continue;
        sock_extended_err extended;
        std::memcpy(&extended, CMSG_DATA(entry), sizeof extended);
        icmp::QueuedError error;
        error.Origin = extended.ee_origin;
        error.Type = extended.ee_type;
        error.Code = extended.ee_code;
        error.OriginalDestination = original.sin_addr.s_addr;
        sockaddr_in offender;
        std::memcpy(&offender, CMSG_DATA(entry) + sizeof extended, sizeof offender);
        if (offender.sin_family == AF_INET)
            error.Offender = offender.sin_addr.s_addr;
        size_t quotedSize = std::min(static_cast<size_t>(length), sizeof quoted);
        decoded = icmp::DecodeQueuedError(error, {quoted, quotedSize}, key);
    }
    return true;
}

// A datagram socket keeps the error of an ICMP message that arrived after
// its exchange ended, and fails the next send with it. Reading the error
// queue and SO_ERROR consumes such leftovers.
void ClearPendingErrors(Endpoint& endpoint) {
    icmp::Decoded ignored;
    while (ReadOneError(endpoint, icmp::EchoKey{}, ignored)) {
    }
    ClearSocketError(endpoint.fd);
}

int SendRequest(Endpoint& endpoint, const sockaddr_in& destination,
                std::span<const uint8_t> payload) {
    std::array<uint8_t, icmp::kHeaderSize> header;
    icmp::BuildEchoRequestHeader(header, endpoint.identifier, endpoint.sequence, payload);
    iovec parts[2] = {{header.data(), header.size()},
                      {const_cast<uint8_t*>(payload.data()), payload.size()}};
    msghdr message{};
    message.msg_name = const_cast<sockaddr_in*>(&destination);
    message.msg_namelen = sizeof destination;
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    bool retried = false;
    for (;;) {
        if (::sendmsg(endpoint.fd, &message, 0) >= 0)
            return 0;
        int error = errno;
        if (error == EINTR)
            continue;
        if (retried || endpoint.kind != IcmpSocketKind::Datagram)
            return error;
        // The failure may be a leftover of an earlier exchange; the second
        // attempt tells.
        ClearPendingErrors(endpoint);
        retried = true;
    }
}

// Waits until the reply or an error for key arrives, or the deadline passes.
bool AwaitAnswer(Endpoint& endpoint, const icmp::EchoKey& key, Clock::time_point deadline,
                 Received& received) {
    for (;;) {
        // Checked before polling: on loopback the reply is usually queued
        // by the time the send returns.
        while (ReadOne(endpoint, key, received))
            if (received.decoded.verdict == icmp::Verdict::Reply ||
                received.decoded.verdict == icmp::Verdict::Error)
                return true;
        auto remaining = deadline - Clock::now();
        if (remaining <= Clock::duration::zero())
            return false;
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(remaining);
        timespec wait{static_cast<time_t>(seconds.count()),
                      static_cast<long>((remaining - seconds) / std::chrono::nanoseconds(1))};
        pollfd watched{endpoint.fd, POLLIN, 0};
        if (::ppoll(&watched, 1, &wait, nullptr) <= 0 || !(watched.revents & POLLERR))
            continue;
        bool any = false;
        while (ReadOneError(endpoint, key, received.decoded)) {
            any = true;
            if (received.decoded.verdict == icmp::Verdict::Error) {
                received.bytes = {};
                return true;
            }
        }
        if (!any)
            ClearSocketError(endpoint.fd); // a bare socket error: consume it
    }
}

uint32_t Milliseconds(Clock::duration elapsed) {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

uint32_t Fail(uint32_t code) {
    SetLastError(code);
    return 0;
}

} // namespace

void SetIcmpSocketPolicy(IcmpSocketPolicy policy) {
    socketPolicy = policy;
}

std::optional<IcmpSocketKind> IcmpHandleSocketKind(HANDLE IcmpHandle) {
    Endpoint* endpoint = FindEndpoint(IcmpHandle);
    if (endpoint == nullptr)
        return std::nullopt;
    return endpoint->kind;
}

HANDLE IcmpCreateFile() {
    auto endpoint = std::make_unique<Endpoint>();
    IcmpSocketPolicy policy = socketPolicy;
    if (policy != IcmpSocketPolicy::RawOnly)
        endpoint->fd = OpenDatagramSocket();
    if (endpoint->fd < 0 && policy != IcmpSocketPolicy::DatagramOnly) {
        endpoint->fd = OpenRawSocket();
        endpoint->kind = IcmpSocketKind::Raw;
    }
    if (endpoint->fd < 0) {
        SetLastError(static_cast<uint32_t>(errno));
        return INVALID_HANDLE_VALUE;
    }
    endpoint->identifier = RandomIdentifier();
    endpoint->sequence = RandomIdentifier();
    auto handle = static_cast<HANDLE>(endpoint->fd);
    std::lock_guard lock(endpointsMutex);
    endpoints.emplace(handle, std::move(endpoint));
    return handle;
}

int32_t IcmpCloseHandle(HANDLE IcmpHandle) {
    std::unique_ptr<Endpoint> endpoint;
    {
        std::lock_guard lock(endpointsMutex);
        auto found = endpoints.find(IcmpHandle);
        if (found == endpoints.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        endpoint = std::move(found->second);
        endpoints.erase(found);
    }
    ::close(endpoint->fd);
    return 1;
}

uint32_t IcmpSendEcho(HANDLE IcmpHandle, uint32_t DestinationAddress, const void* RequestData,
                      uint16_t RequestSize, const IP_OPTION_INFORMATION* RequestOptions,
                      void* ReplyBuffer, uint32_t ReplySize, uint32_t Timeout) {
    Endpoint* endpoint = FindEndpoint(IcmpHandle);
    if (endpoint == nullptr)
        return Fail(ERROR_INVALID_HANDLE);
    if (RequestData == nullptr && RequestSize != 0)
        return Fail(ERROR_INVALID_PARAMETER);
    if (ReplyBuffer == nullptr || ReplySize < sizeof(ICMP_ECHO_REPLY))
        return Fail(IP_BUF_TOO_SMALL);
    // Nobody answers for the unspecified address, and the limited broadcast
    // would be answered by every host on the link.
    if (DestinationAddress == INADDR_ANY || DestinationAddress == INADDR_BROADCAST)
        return Fail(IP_BAD_DESTINATION);
    if (uint32_t status = ApplyOptions(*endpoint, RequestOptions); status != IP_SUCCESS)
        return Fail(status);

    icmp::EchoKey key;
    key.Destination = DestinationAddress;
    key.Identifier = endpoint->identifier;
    key.Sequence = ++endpoint->sequence;
    key.MatchIdentifier = endpoint->kind == IcmpSocketKind::Raw;
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_addr.s_addr = DestinationAddress;

    auto start = Clock::now();
    std::span<const uint8_t> payload{static_cast<const uint8_t*>(RequestData), RequestSize};
    if (int error = SendRequest(*endpoint, destination, payload); error != 0)
        return Fail(icmp::StatusForSendError(error));
    Received received;
    if (!AwaitAnswer(*endpoint, key, start + std::chrono::milliseconds(Timeout), received))
        return Fail(IP_REQ_TIMED_OUT);
    uint32_t roundTrip = Milliseconds(Clock::now() - start);

    const icmp::Decoded& answer = received.decoded;
    auto* head = static_cast<ICMP_ECHO_REPLY*>(ReplyBuffer);
    auto* data = static_cast<uint8_t*>(ReplyBuffer) + sizeof(ICMP_ECHO_REPLY);
    if (answer.verdict == icmp::Verdict::Reply &&
        answer.DataSize > ReplySize - sizeof(ICMP_ECHO_REPLY))
        return Fail(IP_BUF_TOO_SMALL);
    ICMP_ECHO_REPLY reply{};
    reply.Address = answer.Source;
    reply.Status = answer.Status;
    reply.RoundTripTime = roundTrip;
    reply.Data = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data));
    if (answer.verdict == icmp::Verdict::Reply) {
        reply.DataSize = static_cast<uint16_t>(answer.DataSize);
        reply.Options = {answer.Ttl, answer.Tos, answer.Flags, 0, 0};
        std::memcpy(data, received.bytes.data() + answer.DataOffset, answer.DataSize);
    }
    std::memcpy(head, &reply, sizeof reply);
    SetLastError(answer.Status);
    return answer.verdict == icmp::Verdict::Reply ? 1 : 0;
}

} // namespace platform
