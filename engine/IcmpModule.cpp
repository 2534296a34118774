// The ICMP module's entry points over Linux ICMP sockets.
//
// A handle is an ICMP socket: an unprivileged datagram socket where
// net.ipv4.ping_group_range admits the process's group, otherwise a raw one.
// The kernel filters a datagram socket's replies by its identifier and
// queues the ICMP errors about its requests (IP_RECVERR); a raw socket sees
// every ICMP message the host receives, so a BPF filter lets through only
// the replies and errors that carry its identifier, and its packets are
// matched here. Either way only the reply or error quoting this exchange's
// sequence number ends the wait; what is left of earlier exchanges is
// dropped before each send.

#include "engine/IcmpModule.h"
#include "engine/EchoFilter.h"
#include "engine/IcmpPacket.h"
#include "engine/Privilege.h"
#include "engine/SocketMessage.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime> // before linux/errqueue.h, which needs timespec
#include <linux/errqueue.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kLargestPacket = 65536;
// What a negative 32-bit time-out becomes: no wait is meant to be that long.
constexpr uint32_t kLongestTimeout = 0x7FFFFFFF;

std::atomic<IcmpSocketPolicy> socketPolicy{IcmpSocketPolicy::PreferDatagram};

// One open handle. Whoever holds its shared pointer may use the socket, so
// a close from another thread never pulls it from under a running exchange;
// busy lets one exchange at a time use the packet buffer and the sequence.
struct Endpoint {
    ~Endpoint() {
        if (fd >= 0)
            ::close(fd);
    }
    std::atomic<bool> busy{false};
    // Whether the last exchange ended with its answer: otherwise its reply
    // may still come, and a new socket may hold what came before its filter.
    bool answered = false;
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

struct Socket {
    int fd = -1;
    IcmpSocketKind kind = IcmpSocketKind::Datagram;
};

std::mutex endpointsMutex;
std::unordered_map<HANDLE, std::shared_ptr<Endpoint>> endpoints;
std::vector<Socket> reserved; // guarded by endpointsMutex
thread_local IcmpOpenFailure lastOpenFailure;

std::shared_ptr<Endpoint> FindEndpoint(HANDLE handle) {
    std::lock_guard lock(endpointsMutex);
    auto found = endpoints.find(handle);
    return found == endpoints.end() ? nullptr : found->second;
}

// Marks the endpoint busy for the guard's life, if it was free.
class Exclusive {
public:
    explicit Exclusive(Endpoint& endpoint)
        : endpoint_(endpoint)
        , owned_(!endpoint.busy.exchange(true)) {}
    ~Exclusive() {
        if (owned_)
            endpoint_.busy = false;
    }
    Exclusive(const Exclusive&) = delete;
    Exclusive& operator=(const Exclusive&) = delete;
    bool Owned() const { return owned_; }

private:
    Endpoint& endpoint_;
    bool owned_;
};

bool SetOption(int fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

// Each message comes with the kernel's time of its arrival, so that a reply
// is judged by when it came, not by when a busy thread got to read it.
bool StampArrivals(int fd) {
    return SetOption(fd, SOL_SOCKET, SO_TIMESTAMPNS, 1);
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
        !SetOption(fd, SOL_IP, IP_RECVTOS, 1) || !StampArrivals(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Fails with EPERM without CAP_NET_RAW. Its filter is attached once the
// handle's identifier is known.
int OpenRawSocket() {
    int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0 || StampArrivals(fd))
        return fd;
    ::close(fd);
    return -1;
}

// The socket that the policy allows, recording in failure why there is none.
Socket OpenSocket(IcmpSocketPolicy policy, IcmpOpenFailure& failure) {
    failure = {};
    if (policy != IcmpSocketPolicy::RawOnly) {
        int fd = OpenDatagramSocket();
        if (fd >= 0)
            return {fd, IcmpSocketKind::Datagram};
        failure.DatagramError = errno;
        if (policy == IcmpSocketPolicy::DatagramOnly || !FallsBackToRaw(errno))
            return {};
    }
    if (CapabilitiesDropped()) {
        failure.PrivilegeGivenUp = true;
        return {};
    }
    int fd = OpenRawSocket();
    if (fd < 0)
        failure.RawError = errno;
    return {fd, IcmpSocketKind::Raw};
}

// A socket reserved earlier of a kind that the policy allows, if any.
Socket TakeReserved(IcmpSocketPolicy policy) {
    std::lock_guard lock(endpointsMutex);
    for (auto it = reserved.begin(); it != reserved.end(); ++it) {
        bool allowed = policy == IcmpSocketPolicy::PreferDatagram ||
                       (policy == IcmpSocketPolicy::RawOnly) == (it->kind == IcmpSocketKind::Raw);
        if (!allowed)
            continue;
        Socket socket = *it;
        reserved.erase(it);
        return socket;
    }
    return {};
}

// A random 16-bit start for the identifier and for the sequence, so that
// another program's or an earlier handle's packets seldom match ours.
uint16_t Random16() {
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
    int64_t arrivalNanos = 0;       // the kernel's stamp (wall clock); 0 where none came
};

// Reads one message from the receive queue; false when the queue is empty.
bool ReadOne(Endpoint& endpoint, const icmp::EchoKey& key, Received& received) {
    sockaddr_in source{};
    alignas(cmsghdr) char control[256];
    iovec data{endpoint.packet.get(), kLargestPacket};
    msghdr message = MessageHeader(source, data, control);
    ssize_t length;
    do
        length = ::recvmsg(endpoint.fd, &message, MSG_DONTWAIT);
    while (length < 0 && errno == EINTR);
    if (length < 0)
        return false;
    received.bytes = {endpoint.packet.get(), static_cast<size_t>(length)};
    received.arrivalNanos = ArrivalNanos(message);
    if (message.msg_flags & MSG_TRUNC) {
        received.decoded = {};
        return true;
    }
    if (endpoint.kind == IcmpSocketKind::Raw) {
        received.decoded = icmp::DecodeIpPacket(received.bytes, key);
        return true;
    }
    int ttl = 0;
    uint8_t tos = 0;
    ReadControl(FindControl(message, SOL_IP, IP_TTL), ttl);
    ReadControl(FindControl(message, SOL_IP, IP_TOS), tos);
    received.decoded = icmp::DecodeIcmpMessage(received.bytes, source.sin_addr.s_addr,
                                               static_cast<uint8_t>(ttl), tos, key);
    return true;
}

// Reads one entry of the error queue; false when the queue is empty.
bool ReadOneError(Endpoint& endpoint, const icmp::EchoKey& key, icmp::Decoded& decoded) {
    sockaddr_in original{};
    uint8_t quoted[64];
    alignas(cmsghdr) char control[512];
    iovec data{quoted, sizeof quoted};
    msghdr message = MessageHeader(original, data, control);
    ssize_t length = ::recvmsg(endpoint.fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (length < 0)
        return false;
    decoded = {};
    sock_extended_err extended;
    sockaddr_in offender;
    if (!ReadExtendedError(FindControl(message, SOL_IP, IP_RECVERR), extended, offender))
        return true;
    icmp::QueuedError error;
    error.Origin = extended.ee_origin;
    error.Type = extended.ee_type;
    error.Code = extended.ee_code;
    error.OriginalDestination = original.sin_addr.s_addr;
    if (offender.sin_family == AF_INET)
        error.Offender = offender.sin_addr.s_addr;
    size_t quotedSize = std::min(static_cast<size_t>(length), sizeof quoted);
    decoded = icmp::DecodeQueuedError(error, {quoted, quotedSize}, key);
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

// Reads and drops whatever an earlier exchange left in the receive queue:
// late replies, and on a raw socket whatever slipped in before the filter
// was attached. (A duplicate of an answered request is dropped on the way,
// as it does not match.)
void DropStale(Endpoint& endpoint) {
    while (::recv(endpoint.fd, endpoint.packet.get(), kLargestPacket, MSG_DONTWAIT | MSG_TRUNC) >=
               0 ||
           errno == EINTR) {
    }
}

// A send to a broadcast address without SO_BROADCAST fails with EACCES, and
// so does one along a "prohibit" route. Connecting a UDP socket that may
// broadcast tells them apart without sending anything.
bool IsBroadcast(const sockaddr_in& destination) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool broadcast =
        SetOption(fd, SOL_SOCKET, SO_BROADCAST, 1) &&
        ::connect(fd, reinterpret_cast<const sockaddr*>(&destination), sizeof destination) == 0;
    ::close(fd);
    return broadcast;
}

uint32_t StatusForSendFailure(int error, const sockaddr_in& destination) {
    if (error == EACCES && IsBroadcast(destination))
        return IP_BAD_DESTINATION;
    return icmp::StatusForSendError(error);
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

// When an exchange began and when its time is up, on both clocks.
struct Span {
    Clock::time_point start;
    Clock::time_point deadline;
    int64_t wallStart;
    int64_t wallDeadline;
};

// Waits until the reply or an error for key arrives, or the deadline passes.
// An answer the kernel stamped after the deadline came too late, however
// soon it was read: a thread kept from running reads it late.
bool AwaitAnswer(Endpoint& endpoint, const icmp::EchoKey& key, const Span& span,
                 Received& received) {
    for (;;) {
        // Checked before polling: on loopback the reply is usually queued
        // by the time the send returns.
        while (ReadOne(endpoint, key, received))
            if (received.decoded.verdict == icmp::Verdict::Reply ||
                received.decoded.verdict == icmp::Verdict::Error)
                return received.arrivalNanos <= span.wallDeadline;
        auto remaining = span.deadline - Clock::now();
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
                received.arrivalNanos = 0;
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

// From the kernel's arrival stamp where there is one that the wall clock
// did not jump across, else to now.
uint32_t RoundTrip(const Span& span, const Received& received) {
    if (received.arrivalNanos >= span.wallStart)
        return static_cast<uint32_t>((received.arrivalNanos - span.wallStart) / 1'000'000);
    return Milliseconds(Clock::now() - span.start);
}

uint32_t Fail(uint32_t code) {
    SetLastError(code);
    return 0;
}

} // namespace

ScopedIcmpSocketPolicy::ScopedIcmpSocketPolicy(IcmpSocketPolicy policy)
    : previous_(socketPolicy.exchange(policy)) {}

ScopedIcmpSocketPolicy::~ScopedIcmpSocketPolicy() {
    socketPolicy = previous_;
}

std::optional<IcmpSocketKind> IcmpHandleSocketKind(HANDLE IcmpHandle) {
    std::shared_ptr<Endpoint> endpoint = FindEndpoint(IcmpHandle);
    if (endpoint == nullptr)
        return std::nullopt;
    return endpoint->kind;
}

int ReserveIcmpSockets(int count) {
    int opened = 0;
    for (; opened < count; ++opened) {
        IcmpOpenFailure ignored;
        Socket socket = OpenSocket(socketPolicy, ignored);
        if (socket.fd < 0)
            break;
        std::lock_guard lock(endpointsMutex);
        reserved.push_back(socket);
    }
    return opened;
}

IcmpOpenFailure LastIcmpOpenFailure() {
    return lastOpenFailure;
}

bool IsPrivilegeProblem(const IcmpOpenFailure& failure) {
    bool datagramRefused = failure.DatagramError == 0 || FallsBackToRaw(failure.DatagramError);
    bool rawRefused = failure.PrivilegeGivenUp || IsPrivilegeRefusal(failure.RawError) ||
                      (failure.RawError == 0 && IsPrivilegeRefusal(failure.DatagramError));
    return datagramRefused && rawRefused;
}

HANDLE IcmpCreateFile() {
    IcmpSocketPolicy policy = socketPolicy;
    Socket socket = TakeReserved(policy);
    if (socket.fd < 0)
        socket = OpenSocket(policy, lastOpenFailure);
    if (socket.fd < 0) {
        const IcmpOpenFailure& failure = lastOpenFailure;
        SetLastError(static_cast<uint32_t>(failure.DatagramError != 0 ? failure.DatagramError
                                                                      : failure.RawError));
        return INVALID_HANDLE_VALUE;
    }
    auto endpoint = std::make_shared<Endpoint>();
    endpoint->fd = socket.fd;
    endpoint->kind = socket.kind;
    endpoint->identifier = Random16();
    endpoint->sequence = Random16();
    if (socket.kind == IcmpSocketKind::Raw) {
        if (int error = icmp::AttachEchoFilter(socket.fd, AF_INET, endpoint->identifier)) {
            lastOpenFailure = {0, error, false};
            SetLastError(static_cast<uint32_t>(error));
            return INVALID_HANDLE_VALUE; // the endpoint closes the socket
        }
    }
    auto handle = static_cast<HANDLE>(endpoint->fd);
    std::lock_guard lock(endpointsMutex);
    endpoints.emplace(handle, std::move(endpoint));
    return handle;
}

int32_t IcmpCloseHandle(HANDLE IcmpHandle) {
    std::shared_ptr<Endpoint> endpoint;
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
    return 1; // the socket closes with the last user of the endpoint
}

uint32_t IcmpSendEcho(HANDLE IcmpHandle, uint32_t DestinationAddress, const void* RequestData,
                      uint16_t RequestSize, const IP_OPTION_INFORMATION* RequestOptions,
                      void* ReplyBuffer, uint32_t ReplySize, uint32_t Timeout) {
    std::shared_ptr<Endpoint> endpoint = FindEndpoint(IcmpHandle);
    if (endpoint == nullptr)
        return Fail(ERROR_INVALID_HANDLE);
    Exclusive exclusive(*endpoint);
    if (!exclusive.Owned())
        return Fail(ERROR_BUSY);
    if ((RequestData == nullptr && RequestSize != 0) || Timeout > kLongestTimeout)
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

    if (!endpoint->answered)
        DropStale(*endpoint);
    endpoint->answered = false;
    Span span;
    span.start = Clock::now();
    span.wallStart = WallClockNanos();
    span.deadline = span.start + std::chrono::milliseconds(Timeout);
    span.wallDeadline = span.wallStart + int64_t{Timeout} * 1'000'000;
    std::span<const uint8_t> payload{static_cast<const uint8_t*>(RequestData), RequestSize};
    if (int error = SendRequest(*endpoint, destination, payload); error != 0)
        return Fail(StatusForSendFailure(error, destination));
    Received received;
    if (!AwaitAnswer(*endpoint, key, span, received))
        return Fail(IP_REQ_TIMED_OUT);
    endpoint->answered = true;
    uint32_t roundTrip = RoundTrip(span, received);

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
