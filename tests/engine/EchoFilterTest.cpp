// The raw sockets' BPF filter on real loopback traffic: the kernel answers
// echo requests under two identifiers and we send ourselves ICMP errors
// quoting either; a filtered socket must queue only what is ours, while an
// unfiltered one beside it shows that the rest did arrive.

#include "engine/EchoFilter.h"
#include "tests/engine/PacketBuilder.h"
#include "tests/support/CaseNames.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

using support::PrintTo;

using packets::Bytes;

constexpr uint16_t kOurs = 0x5A17;
constexpr uint16_t kOther = 0x5A18;

struct Socket {
    int fd = -1;
    explicit Socket(int family) {
        fd = ::socket(family, SOCK_RAW | SOCK_CLOEXEC,
                      family == AF_INET ? int{IPPROTO_ICMP} : int{IPPROTO_ICMPV6});
    }
    ~Socket() {
        if (fd >= 0)
            ::close(fd);
    }
};

struct Family {
    int family;
    uint8_t echoRequest;
    uint8_t echoReply;
    const char* name;
};

class EchoFilter : public testing::TestWithParam<Family> {};

sockaddr_storage Loopback(int family) {
    sockaddr_storage address{};
    if (family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_loopback;
    }
    return address;
}

// An error quoting our kind of request: a bare IP header (no options or
// extension headers) followed by the echo request's first 8 bytes.
Bytes Quote(const Family& family, uint16_t identifier, uint16_t sequence) {
    Bytes request = packets::Icmp(family.echoRequest, 0, identifier, sequence);
    if (family.family == AF_INET) {
        packets::IpFields fields;
        fields.source = fields.destination = htonl(INADDR_LOOPBACK);
        return packets::IpPacket(fields, request);
    }
    Bytes header(40, 0);
    header[0] = 0x60;
    header[5] = static_cast<uint8_t>(request.size());
    header[6] = 58; // ICMPv6
    header[7] = 64;
    header[23] = 1; // source ::1
    header[39] = 1; // destination ::1
    header.insert(header.end(), request.begin(), request.end());
    return header;
}

void Send(int fd, int family, const Bytes& message) {
    sockaddr_storage to = Loopback(family);
    socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    ASSERT_EQ(
        ::sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&to), length),
        static_cast<ssize_t>(message.size()))
        << std::strerror(errno);
}

// (type, sequence) of everything queued on fd until it stays quiet; the
// sequence is the echo's own or, for an error, the quoted request's. The
// test sends four messages: however busy the network, a few hundred packets
// or two seconds are plenty.
std::set<std::pair<int, int>> Queued(int fd, const Family& family) {
    std::set<std::pair<int, int>> seen;
    uint8_t buffer[2048];
    pollfd watched{fd, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (int packet = 0; packet < 256 && std::chrono::steady_clock::now() < deadline &&
                         ::poll(&watched, 1, 300) > 0;
         ++packet) {
        ssize_t length = ::recv(fd, buffer, sizeof buffer, 0);
        if (length <= 0)
            break;
        size_t icmp = family.family == AF_INET ? static_cast<size_t>(buffer[0] & 0x0F) * 4 : 0;
        uint8_t type = buffer[icmp];
        size_t echo = type == family.echoReply || type == family.echoRequest
                          ? icmp
                          : icmp + 8 + (family.family == AF_INET ? 20 : 40);
        if (static_cast<size_t>(length) < echo + 8)
            continue;
        uint16_t identifier = static_cast<uint16_t>(buffer[echo + 4] << 8 | buffer[echo + 5]);
        if (identifier != kOurs && identifier != kOther)
            continue; // not one of the test's own
        seen.emplace(type, buffer[echo + 6] << 8 | buffer[echo + 7]);
    }
    return seen;
}

TEST_P(EchoFilter, QueuesOnlyOurRepliesAndErrorsAboutOurRequests) {
    const Family& family = GetParam();
    Socket filtered(family.family), unfiltered(family.family), sender(family.family);
    if (filtered.fd < 0)
        GTEST_SKIP() << "no raw socket for this process: " << std::strerror(errno);
    ASSERT_EQ(platform::icmp::AttachEchoFilter(filtered.fd, family.family, kOurs), 0);

    uint8_t unreachable = family.family == AF_INET ? 3 : 1;
    Send(sender.fd, family.family, packets::Icmp(family.echoRequest, 0, kOther, 1));
    Send(sender.fd, family.family, packets::Icmp(family.echoRequest, 0, kOurs, 2));
    Send(sender.fd, family.family, packets::Icmp(unreachable, 3, 0, 0, Quote(family, kOurs, 3)));
    Send(sender.fd, family.family, packets::Icmp(unreachable, 3, 0, 0, Quote(family, kOther, 4)));

    std::set<std::pair<int, int>> ours = {{family.echoReply, 2}, {unreachable, 3}};
    EXPECT_EQ(Queued(filtered.fd, family), ours);
    std::set<std::pair<int, int>> all = Queued(unfiltered.fd, family);
    EXPECT_TRUE(all.contains({family.echoReply, 1}));
    EXPECT_TRUE(all.contains({unreachable, 4}));
}

INSTANTIATE_TEST_SUITE_P(Families, EchoFilter,
                         testing::Values(Family{AF_INET, 8, 0, "IPv4"},
                                         Family{AF_INET6, 128, 129, "IPv6"}),
                         support::CaseName());

TEST(EchoFilterProgram, IsEmptyForAnUnknownFamily) {
    EXPECT_TRUE(platform::icmp::BuildEchoFilter(AF_UNIX, kOurs).empty());
    EXPECT_EQ(platform::icmp::AttachEchoFilter(-1, AF_UNIX, kOurs), EINVAL);
}

} // namespace
