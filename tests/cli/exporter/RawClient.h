#pragma once

// A raw TCP connection to a port on loopback, for the clients of the
// exporter's server that no HTTP library would be.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace exporter_test {

class RawClient {
public:
    // Connects to 127.0.0.1 from the loopback address from ("": the kernel's
    // choice).
    explicit RawClient(uint16_t port, const std::string& from = {});
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Connected() const { return connected_; }
    // Whether all of text went out.
    bool Send(std::string_view text);
    // Everything until the server closes, or what came within a few seconds.
    std::string ReadAll();
    // What comes until it ends with end, the server closes or wait passes.
    std::string ReadUntil(std::string_view end, std::chrono::milliseconds wait);
    // Whether the server has closed the connection within wait.
    bool ClosedWithin(std::chrono::milliseconds wait);

private:
    int fd_;
    bool connected_ = false;
};

} // namespace exporter_test
