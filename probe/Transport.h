#pragma once

// The seam between the probing loop and the wire. The loop decides what to
// send and when, and what an answer means for its figures; a transport puts
// requests on the wire and hands back what came of them, named by the token
// the loop gave each request. The loop knows no socket.

#include "probe/Types.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace probe {

struct SendRequest {
    enum class Result : uint8_t {
        Sent,   // on the wire; Release(ticket) once it is settled
        Failed, // not sent; a SendFailed response names it
        Busy,   // not taken: too many in flight, try again after a release
    };

    uint64_t token = 0; // the loop's; responses name it
    Address destination;
    uint16_t size = 56; // payload bytes
    uint8_t ttl = 64;
    uint8_t tos = 0; // IPv4 TOS, IPv6 traffic class
    bool dontFragment = false;
    // Filled in by Send().
    Result result = Result::Busy;
    uint32_t ticket = 0;
};

enum class ResponseKind : uint8_t {
    Reply,      // an echo reply
    Error,      // an ICMP error about the request
    SendFailed, // the request never left
};

struct Response {
    uint64_t token = 0;
    ResponseKind kind = ResponseKind::Reply;
    uint32_t status = 0; // the engine's status: 0 for a reply
    Address from;        // who sent the reply or the error
    uint8_t ttl = 0;
    uint16_t bytes = 0; // echoed payload bytes
    // The ICMP message an error came from (-1 for none), and the MTU a
    // "packet too big" names (0 for none).
    int16_t icmpType = -1;
    int16_t icmpCode = -1;
    uint32_t mtu = 0;
    int error = 0;             // errno of a failed send
    int64_t sentNanos = 0;     // wall clock, when the request left
    int64_t receivedNanos = 0; // wall clock, when the answer arrived
};

class Transport {
public:
    virtual ~Transport() = default;

    // Sends the requests in order and sets each one's result and ticket.
    // Responses that arrive meanwhile wait for Receive().
    virtual void Send(std::span<SendRequest> requests) = 0;
    // Appends what has arrived, and the responses of failed sends; never
    // blocks.
    virtual void Receive(std::vector<Response>& out) = 0;
    // A sent request is settled (answered or given up): its ticket may be
    // used again. Late and duplicate replies to it are still named.
    virtual void Release(uint32_t ticket) = 0;
    // Readable while Receive() may have something.
    virtual int Fd() const = 0;
    // Whether Fd() turns readable as responses arrive. A loop that wakes
    // often anyway turns it off and calls Receive() each time it wakes,
    // which spares the kernel a wake-up call for every packet; turned on
    // again, Fd() is readable at once where something came meanwhile.
    virtual void Watch(bool) {}
    // What serves the family ("datagram", "raw", "none").
    virtual std::string Kind(Family family) const = 0;
};

} // namespace probe
