#pragma once

// A resolver that holds one name until the test lets it go, standing in for
// a stalled DNS server, and a count of the echo requests that the engines
// made while it lives send.

#include "component/WorkThread.h"
#include "engine/IcmpModule.h"
#include "engine/Platform.h"

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace windowtest {

inline constexpr const char* kHeldName = "slow.test";

inline std::atomic<int> requestsSent{0};

inline uint32_t CountedSendEcho(platform::HANDLE handle, uint32_t destination, const void* data,
                                uint16_t size, const IP_OPTION_INFORMATION* options, void* reply,
                                uint32_t replySize, uint32_t timeout) {
    ++requestsSent;
    return platform::IcmpSendEcho(handle, destination, data, size, options, reply, replySize,
                                  timeout);
}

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

    void Release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        wake_.notify_all();
    }
    bool Entered() const { return entered_; }
    bool Released() {
        std::lock_guard lock(mutex_);
        return released_;
    }

private:
    platform::Operations Holding() {
        platform::Operations operations = platform::RealOperations();
        auto byName = operations.gethostbyname;
        operations.gethostbyname = [this, byName](const char* name) {
            if (std::string(name) != kHeldName)
                return byName(name);
            entered_ = true;
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return released_; });
            return std::optional<platform::HostEntry>(
                platform::HostEntry{kHeldName, htonl(INADDR_LOOPBACK)});
        };
        auto entry = operations.GetProcAddress;
        operations.GetProcAddress = [entry](platform::HMODULE module, const char* name) {
            if (std::string(name) == "IcmpSendEcho")
                return reinterpret_cast<platform::FARPROC>(&CountedSendEcho);
            return entry(module, name);
        };
        return operations;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool released_ = false;
    std::atomic<bool> entered_{false};
    platform::ScopedOperations guard_;
};

} // namespace windowtest
