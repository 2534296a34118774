#pragma once

// A resolver that holds one name until the test lets it go, standing in for
// a stalled DNS server, and a count of the echo requests that the engines
// made while it lives send.

#include "component/WorkThread.h"
#include "engine/Platform.h"
#include "tests/support/Gate.h"

#include <arpa/inet.h>
#include <atomic>
#include <optional>
#include <string>

namespace windowtest {

inline constexpr const char* kHeldName = "slow.test";

inline std::atomic<int> requestsSent{0};

// kHeldName resolves to 127.0.0.1 once released; everything else as ever.
class HeldResolver {
public:
    HeldResolver()
        : guard_(Holding()) {
        requestsSent = 0;
    }
    ~HeldResolver() {
        Release();
        TWorkThread::WaitForLeftovers();
    }

    void Release() { released_.Open(); }
    bool Entered() const { return entered_; }
    bool Released() { return released_.IsOpen(); }

private:
    platform::Operations Holding() {
        platform::Operations operations = platform::RealOperations();
        auto byName = operations.gethostbyname;
        operations.gethostbyname = [this, byName](const char* name) {
            if (std::string(name) != kHeldName)
                return byName(name);
            entered_ = true;
            released_.Wait();
            return std::optional<platform::HostEntry>(
                platform::HostEntry{kHeldName, htonl(INADDR_LOOPBACK)});
        };
        auto send = operations.IcmpSendEcho;
        operations.IcmpSendEcho = [send](platform::HANDLE handle, uint32_t destination,
                                         const void* data, uint16_t size,
                                         const IP_OPTION_INFORMATION* options, void* reply,
                                         uint32_t replySize, uint32_t timeout) {
            ++requestsSent;
            return send(handle, destination, data, size, options, reply, replySize, timeout);
        };
        return operations;
    }

    support::Gate released_;
    std::atomic<bool> entered_{false};
    platform::ScopedOperations guard_;
};

} // namespace windowtest
