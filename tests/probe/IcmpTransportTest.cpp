// The ICMP transport on loopback, in the test's own network namespace:
// requests of different TTL, TOS and DF through one socket leave each with
// its own, as a raw socket that sees every echo request there reads them.

#include "probe/IcmpTransport.h"
#include "tests/probe/PrivateNetwork.h"
#include "tests/support/CaseNames.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using probe::Family;
using probe::SocketPolicy;
using support::PrintTo;

struct Kind {
    SocketPolicy policy;
    Family family;
    const char* name;
};

// The values one echo request carried; -1 stands for one that was not read from the packet.
struct Seen {
    int ttl = -1;
    int tos = -1;
    bool dontFragment = false;
};

// Every echo request on loopback, by sequence number, with the TTL (hop
// limit), TOS (traffic class) and DF it carried.
class Sniffer {
public:
    // Must be built before the requests are sent: a raw socket gets copies only of packets that
    // arrive after it is open.
    explicit Sniffer(Family family)
        : v6_(family == Family::IPv6) {
        fd_ = ::socket(v6_ ? AF_INET6 : AF_INET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK,
                       v6_ ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP});
        int on = 1;
        // An IPv4 raw socket delivers the IP header with the packet, but an IPv6 one does not, so
        // the hop limit and traffic class have to be asked for as control messages.
        if (v6_) {
            ::setsockopt(fd_, SOL_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on);
            ::setsockopt(fd_, SOL_IPV6, IPV6_RECVTCLASS, &on, sizeof on);
        }
    }
    ~Sniffer() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

    // Waits at most two seconds for count requests.
    std::map<uint16_t, Seen> Take(size_t count) {
        std::map<uint16_t, Seen> seen;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        // The map is keyed by sequence number, so a number seen twice counts once. The 50 ms poll
        // below lets the loop look at its deadline again when nothing comes.
        while (seen.size() < count && std::chrono::steady_clock::now() < end) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 50) == 1)
                Read(seen);
        }
        return seen;
    }

private:
    void Read(std::map<uint16_t, Seen>& seen) {
        uint8_t packet[2048];
        // The buffer is read through cmsghdr pointers, so it needs that type's alignment.
        alignas(cmsghdr) uint8_t control[256];
        iovec data{packet, sizeof packet};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t length = ::recvmsg(fd_, &message, 0);
        Seen one;
        size_t header = 0;
        if (v6_) {
            for (cmsghdr* entry = CMSG_FIRSTHDR(&message); entry != nullptr;
                 entry = CMSG_NXTHDR(&message, entry)) {
                int value;
                std::memcpy(&value, CMSG_DATA(entry), sizeof value);
                if (entry->cmsg_type == IPV6_HOPLIMIT)
                    one.ttl = value;
                if (entry->cmsg_type == IPV6_TCLASS)
                    one.tos = value;
            }
        } else if (length > 0) {
            // The low four bits of the first byte give the header length in 32-bit words: 0x45
            // gives 5, and 5 * 4 = 20 bytes.
            header = static_cast<size_t>(packet[0] & 0x0F) * 4;
            one.tos = packet[1];
            // The top bits of byte 6 are the IPv4 flags, and 0x40 is DF.
            one.dontFragment = (packet[6] & 0x40) != 0;
            one.ttl = packet[8];
        }
        // The comparison is signed so that a failed read, -1, counts as too short. Types 8 and 128
        // are the echo requests of IPv4 and IPv6; the replies that also cross loopback are passed
        // over.
        if (length < static_cast<ssize_t>(header + 8) || packet[header] != (v6_ ? 128 : 8))
            return;
        // The sequence number is in bytes 6 and 7 of the ICMP header, high byte first: 0x01 0x02
        // gives 258.
        seen[static_cast<uint16_t>(packet[header + 6] << 8 | packet[header + 7])] = one;
    }

    bool v6_;
    int fd_ = -1;
};

class PerMessage : public testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        if (!probe_test::PrivateNetwork())
            GTEST_SKIP() << "needs root for a network namespace of its own";
    }
};

probe::Address Loopback(Family family) {
    probe::Address address;
    address.family = family;
    if (family == Family::IPv6)
        address.bytes = in6addr_loopback;
    else
        ::inet_pton(AF_INET, "127.0.0.1", &address.bytes);
    return address;
}

TEST_P(PerMessage, EachRequestLeavesWithItsOwnTtlTosAndDf) {
    Sniffer sniffer(GetParam().family);
    ASSERT_TRUE(sniffer.ok());
    probe::Options options;
    options.sockets = GetParam().policy;
    options.family = GetParam().family;
    options.tos = 0x10; // the socket's own
    probe::detail::IcmpTransport transport(options);

    struct Want {
        uint8_t ttl, tos;
        bool dontFragment;
    };
    // Neighbouring requests differ on purpose, so that a setting left over from the one before
    // shows. The third must go back to TTL 64 without DF right after one with TTL 9 and DF, and
    // the last returns to the socket's own TOS.
    const Want wants[] = {{64, 0x10, false}, {9, 0x28, true}, {64, 0xb8, false}, {1, 0x10, true}};
    std::vector<probe::SendRequest> requests;
    for (size_t i = 0; i < std::size(wants); ++i) {
        probe::SendRequest request;
        request.token = 100 + i;
        request.destination = Loopback(GetParam().family);
        request.ttl = wants[i].ttl;
        request.tos = wants[i].tos;
        request.dontFragment = wants[i].dontFragment;
        requests.push_back(request);
    }
    // Send writes each request's result in place, which the loop below reads.
    transport.Send(requests);
    for (const probe::SendRequest& request : requests)
        EXPECT_EQ(request.result, probe::SendRequest::Result::Sent) << request.token;

    std::map<uint16_t, Seen> seen = sniffer.Take(std::size(wants));
    ASSERT_EQ(seen.size(), std::size(wants));
    for (size_t i = 0; i < std::size(wants); ++i) {
        SCOPED_TRACE(i);
        // A fresh socket hands out its numbers from 0.
        const Seen& one = seen[static_cast<uint16_t>(i)];
        EXPECT_EQ(one.ttl, wants[i].ttl);
        EXPECT_EQ(one.tos, wants[i].tos);
        // The IPv6 header has no DF bit, so the sniffer's value means something for IPv4 only.
        if (GetParam().family == Family::IPv4) {
            EXPECT_EQ(one.dontFragment, wants[i].dontFragment);
        }
    }

    // Every one is answered, named by its token.
    std::map<uint64_t, probe::ResponseKind> answered;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Replies may come over several reads, so the loop receives and then waits until each token
    // has one. Only the first response for a token is kept.
    while (answered.size() < std::size(wants) && std::chrono::steady_clock::now() < end) {
        std::vector<probe::Response> responses;
        transport.Receive(responses);
        for (const probe::Response& response : responses)
            answered.emplace(response.token, response.kind);
        pollfd ready{transport.Fd(), POLLIN, 0};
        ::poll(&ready, 1, 50);
    }
    ASSERT_EQ(answered.size(), std::size(wants));
    for (const auto& [token, kind] : answered)
        EXPECT_EQ(kind, probe::ResponseKind::Reply) << token;
}

INSTANTIATE_TEST_SUITE_P(
    Sockets, PerMessage,
    testing::Values(Kind{SocketPolicy::DatagramOnly, Family::IPv4, "DatagramIPv4"},
                    Kind{SocketPolicy::RawOnly, Family::IPv4, "RawIPv4"},
                    Kind{SocketPolicy::DatagramOnly, Family::IPv6, "DatagramIPv6"},
                    Kind{SocketPolicy::RawOnly, Family::IPv6, "RawIPv6"}),
    support::CaseName());

} // namespace
