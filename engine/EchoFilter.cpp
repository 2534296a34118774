#include "engine/EchoFilter.h"

#include "engine/Icmp6Packet.h"
#include "engine/IcmpPacket.h"

#include <cerrno>
#include <sys/socket.h>

namespace platform::icmp {
namespace {

constexpr uint32_t kAccept = 0xFFFFFFFF;
constexpr uint32_t kDrop = 0;

sock_filter Statement(uint16_t code, uint32_t k) {
    return BPF_STMT(code, k);
}

sock_filter Jump(uint16_t code, uint32_t k, uint8_t ifTrue, uint8_t ifFalse) {
    return BPF_JUMP(code, k, ifTrue, ifFalse);
}

// IPv4: X holds the IP header's length, so ICMP fields are read relative to
// it. An error's quote starts 8 bytes into the ICMP message with the
// request's 20-byte IP header (0x45: version 4, no options).
std::vector<sock_filter> Ipv4Filter(uint16_t identifier) {
    return {
        Statement(BPF_LDX | BPF_B | BPF_MSH, 0),
        Statement(BPF_LD | BPF_B | BPF_IND, 0), // ICMP type
        Jump(BPF_JMP | BPF_JEQ | BPF_K, kEchoReply, 5, 0),
        Jump(BPF_JMP | BPF_JEQ | BPF_K, kDestinationUnreachable, 6, 0),
        Jump(BPF_JMP | BPF_JEQ | BPF_K, kSourceQuench, 5, 0),
        Jump(BPF_JMP | BPF_JEQ | BPF_K, kTimeExceeded, 4, 0),
        Jump(BPF_JMP | BPF_JEQ | BPF_K, kParameterProblem, 3, 0),
        Statement(BPF_RET | BPF_K, kDrop),
        // Echo reply: the identifier.
        Statement(BPF_LD | BPF_H | BPF_IND, 4),
        Jump(BPF_JMP | BPF_JEQ | BPF_K, identifier, 8, 9),
        // Error: the quoted header, its protocol, the quoted echo request.
        Statement(BPF_LD | BPF_B | BPF_IND, 8),
        Jump(BPF_JMP | BPF_JEQ | BPF_K, 0x45, 0, 7),
        Statement(BPF_LD | BPF_B | BPF_IND, 8 + 9),
        Jump(BPF_JMP | BPF_JEQ | BPF_K, kProtocolIcmp, 0, 5),
        Statement(BPF_LD | BPF_B | BPF_IND, 28),
        Jump(BPF_JMP | BPF_JEQ | BPF_K, kEchoRequest, 0, 3),
        Statement(BPF_LD | BPF_H | BPF_IND, 28 + 4),
        Jump(BPF_JMP | BPF_JEQ | BPF_K, identifier, 0, 1),
        Statement(BPF_RET | BPF_K, kAccept),
        Statement(BPF_RET | BPF_K, kDrop),
    };
}

// IPv6: the ICMPv6 header comes first. An error quotes the request's
// 40-byte IPv6 header (next header 58: ICMPv6) at offset 8.
std::vector<sock_filter> Ipv6Filter(uint16_t identifier) {
    return {
        Statement(BPF_LD | BPF_B | BPF_ABS, 0), // ICMPv6 type
        Jump(BPF_JMP | BPF_JEQ | BPF_K, kIcmp6EchoReply, 4, 0),
        Jump(BPF_JMP | BPF_JGE | BPF_K, kIcmp6ParameterProblem + 1, 0, 1), // the errors' types
        Statement(BPF_RET | BPF_K, kDrop),
        Jump(BPF_JMP | BPF_JGE | BPF_K, kIcmp6DestinationUnreachable, 3, 0),
        Statement(BPF_RET | BPF_K, kDrop),
        // Echo reply: the identifier.
        Statement(BPF_LD | BPF_H | BPF_ABS, 4),
        Jump(BPF_JMP | BPF_JEQ | BPF_K, identifier, 9, 10),
        // Error: the quoted next header, the quoted echo request.
        Statement(BPF_LD | BPF_B | BPF_ABS, 8 + 6),
        Jump(BPF_JMP | BPF_JEQ | BPF_K, kNextHeaderIcmp6, 0, 8),
        Statement(BPF_LD | BPF_B | BPF_ABS, 8),
        Statement(BPF_ALU | BPF_RSH | BPF_K, 4),
        Jump(BPF_JMP | BPF_JEQ | BPF_K, 6, 0, 5),
        Statement(BPF_LD | BPF_B | BPF_ABS, 48),
        Jump(BPF_JMP | BPF_JEQ | BPF_K, kIcmp6EchoRequest, 0, 3),
        Statement(BPF_LD | BPF_H | BPF_ABS, 48 + 4),
        Jump(BPF_JMP | BPF_JEQ | BPF_K, identifier, 0, 1),
        Statement(BPF_RET | BPF_K, kAccept),
        Statement(BPF_RET | BPF_K, kDrop),
    };
}

} // namespace

std::vector<sock_filter> BuildEchoFilter(int family, uint16_t identifier) {
    if (family == AF_INET)
        return Ipv4Filter(identifier);
    if (family == AF_INET6)
        return Ipv6Filter(identifier);
    return {};
}

int AttachEchoFilter(int fd, int family, uint16_t identifier) {
    std::vector<sock_filter> program = BuildEchoFilter(family, identifier);
    if (program.empty())
        return EINVAL;
    sock_fprog attached{static_cast<unsigned short>(program.size()), program.data()};
    if (::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &attached, sizeof attached) != 0)
        return errno;
    return 0;
}

} // namespace platform::icmp
