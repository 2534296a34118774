#pragma once

// The bare socket: an ICMP datagram socket that sends echo requests in
// batches and counts what comes back, matching nothing. No faster way to
// have the same exchanges exists, so it is the floor of the prober's
// benchmarks.

#include <algorithm>
#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

class BareSocket {
public:
    explicit BareSocket(std::vector<sockaddr_in> targets)
        : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP))
        , targets_(std::move(targets))
        , messages_(kBatch)
        , replies_(kBatch * kReplySize)
        , replyParts_(kBatch)
        , replyMessages_(kBatch) {
        if (fd_ < 0)
            std::perror("bare ICMP datagram socket");
        int buffer = 32 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
        for (size_t i = 0; i < kBatch; ++i) {
            replyParts_[i] = {replies_.data() + i * kReplySize, kReplySize};
            replyMessages_[i].msg_hdr.msg_iov = &replyParts_[i];
            replyMessages_[i].msg_hdr.msg_iovlen = 1;
        }
    }
    // The count addresses from first on (host order).
    BareSocket(uint32_t first, size_t count)
        : BareSocket(Range(first, count)) {}
    ~BareSocket() { ::close(fd_); }
    BareSocket(const BareSocket&) = delete;
    BareSocket& operator=(const BareSocket&) = delete;

    static std::vector<sockaddr_in> Range(uint32_t first, size_t count) {
        std::vector<sockaddr_in> targets(count);
        for (size_t i = 0; i < count; ++i) {
            targets[i].sin_family = AF_INET;
            targets[i].sin_addr.s_addr = htonl(first + static_cast<uint32_t>(i));
        }
        return targets;
    }

    // Sends count requests from the target at first on (round the list);
    // returns how many went (a full buffer drops the rest of a batch).
    size_t Send(size_t first, size_t count) {
        size_t sent = 0;
        while (sent < count) {
            size_t batch = std::min(kBatch, count - sent);
            for (size_t i = 0; i < batch; ++i) {
                messages_[i].msg_hdr = {};
                messages_[i].msg_hdr.msg_name = &targets_[(first + sent + i) % targets_.size()];
                messages_[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
                messages_[i].msg_hdr.msg_iov = &request_;
                messages_[i].msg_hdr.msg_iovlen = 1;
            }
            int done = ::sendmmsg(fd_, messages_.data(), static_cast<unsigned>(batch), 0);
            if (done <= 0)
                return sent;
            sent += static_cast<size_t>(done);
        }
        return sent;
    }

    // Reads what has come; returns how many replies.
    size_t Receive() {
        size_t count = 0;
        for (int got;
             (got = ::recvmmsg(fd_, replyMessages_.data(), kBatch, MSG_DONTWAIT, nullptr)) > 0;)
            count += static_cast<size_t>(got);
        return count;
    }

    int Fd() const { return fd_; }
    size_t Targets() const { return targets_.size(); }

    static constexpr size_t kBatch = 64;

private:
    static constexpr size_t kReplySize = 2048;
    int fd_;
    std::vector<sockaddr_in> targets_;
    // An echo request with 56 bytes of payload; the kernel sets its
    // identifier and checksum.
    uint8_t payload_[64] = {8};
    iovec request_{payload_, sizeof payload_};
    std::vector<mmsghdr> messages_;
    std::vector<uint8_t> replies_;
    std::vector<iovec> replyParts_;
    std::vector<mmsghdr> replyMessages_;
};
