#pragma once

// The ICMP echo transport: datagram or raw sockets of either family, opened
// as the requests in flight need them, sendmmsg batches with the TTL and
// TOS of each request in its ancillary data, and replies and errors read
// with recvmmsg and from the error queue, matched to their requests by the
// sequence numbers of each socket.

#include "probe/Fd.h"
#include "probe/Matcher.h"
#include "probe/Sockets.h"
#include "probe/Transport.h"

#include <array>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <vector>

namespace probe::detail {

class IcmpTransport final : public Transport {
public:
    // Takes over options.presetSockets and opens the sockets the options
    // need; throws SystemError where none can be had.
    explicit IcmpTransport(Options& options);
    ~IcmpTransport() override;

    void Send(std::span<SendRequest> requests) override;
    void Receive(std::vector<Response>& out) override;
    void Release(uint32_t ticket) override;
    int Fd() const override { return epollFd_; }
    void Watch(bool watch) override;
    std::string Kind(Family family) const override;

    static constexpr size_t kBatch = 64;

private:
    struct Socket {
        detail::Fd fd;
        SocketTraits traits;
        SequenceTable table;
        bool dontFragment = false; // as the socket is set now
        bool watched = false;      // in the epoll set
        bool drained = false;      // read empty since the last Receive()
    };
    static constexpr size_t kControl = 2 * CMSG_SPACE(sizeof(int));
    // The messages of one sendmmsg call, all on one socket, one DF setting.
    struct SendBatch {
        size_t count = 0;
        int socket = -1;
        bool dontFragment = false;
        std::array<mmsghdr, kBatch> messages{};
        std::array<std::array<iovec, 2>, kBatch> parts{};
        std::array<std::array<uint8_t, 8>, kBatch> headers{};
        std::array<sockaddr_in6, kBatch> destinations{};
        alignas(cmsghdr) std::array<std::array<uint8_t, kControl>, kBatch> controls{};
        std::array<uint16_t, kBatch> sequences{};
        std::array<SendRequest*, kBatch> requests{};
    };
    struct ReceiveBatch {
        static constexpr size_t kControl = 128;
        size_t bufferSize = 0;
        // The first this many headers were written by the last call (or
        // never set up): they are set up again before the next.
        size_t stale = kBatch;
        std::vector<uint8_t> buffers;
        std::array<mmsghdr, kBatch> messages{};
        std::array<iovec, kBatch> parts{};
        std::array<sockaddr_in6, kBatch> sources{};
        alignas(cmsghdr) std::array<std::array<uint8_t, kControl>, kBatch> controls{};
    };

    int SocketFor(Family family);
    bool OpenSocket(Family family);
    bool AddSocket(const OpenedSocket& opened);
    void Enqueue(SendRequest& request, int socketIndex, uint16_t sequence);
    void Flush();
    void SetDontFragment(Socket& socket, bool dontFragment);
    void FailSend(SendRequest& request, int error);
    void FailQueued(Socket& socket, uint16_t sequence, int error);
    void ReceiveFrom(Socket& socket);
    bool ReceiveBatchOf(Socket& socket);
    void ReadErrorQueue(Socket& socket);
    void OnAnswer(Socket& socket, const Answer& answer, int64_t receivedNanos);
    void ReceiveAll();
    void ReceiveReady();
    bool SetWatched(Socket& socket, bool watched);
    void SetAllWatched(bool watched);
    void Grow(uint16_t size);

    Options options_;
    detail::Fd epollFd_;
    std::vector<std::unique_ptr<Socket>> sockets_;
    std::vector<uint16_t> familySockets_[2];
    int familyError_[2] = {0, 0};
    bool familyRaw_[2] = {false, false};
    bool mayOpenMore_[2] = {true, true};
    bool watching_ = true;  // as the loop asks
    bool sweeping_ = false; // out of the epoll set for a large send meanwhile
    std::vector<uint8_t> payload_;
    SendBatch batch_;
    ReceiveBatch received_;
    std::vector<Response> responses_;
};

} // namespace probe::detail
