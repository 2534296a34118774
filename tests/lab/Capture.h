#pragma once

// Seeing packets on the wire: every IPv4 packet that a lab host sends or
// receives on any of its links, its own loopback included.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lab {

struct CapturedPacket {
    std::string Source;
    std::string Destination;
    uint8_t Protocol = 0;
    uint8_t Ttl = 0;
    uint8_t Tos = 0;
    bool DontFragment = false;
    // What follows the IP header, as far as the packet holds it.
    std::vector<uint8_t> Transport;

    bool IsIcmp(uint8_t type) const;
    bool IsEchoRequest() const;
    bool IsEchoReply() const;
    // The data of an echo request or reply, after its 8-byte header.
    std::vector<uint8_t> EchoData() const;
};

class Capture {
public:
    // Starts capturing in a lab host's namespace; throws when it cannot.
    explicit Capture(const std::string& host);
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // The next packet within the wait that wanted accepts; the others seen
    // on the way are passed over. Fragments after the first are never seen.
    std::optional<CapturedPacket> Next(std::chrono::milliseconds wait,
                                       const std::function<bool(const CapturedPacket&)>& wanted);
    std::optional<CapturedPacket> NextEchoRequest(std::chrono::milliseconds wait);

private:
    std::optional<CapturedPacket> ReadOne();

    int socket_ = -1;
};

} // namespace lab
