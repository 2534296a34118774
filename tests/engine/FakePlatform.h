#pragma once

// A platform layer for tests that records the order of calls and can be
// told to fail at any step of bringing up the ICMP module. Its echo entry
// point records what it was given and answers as told.

#include "engine/ModuleLoader.h"
#include "engine/Platform.h"

#include <functional>
#include <string>
#include <vector>

struct FakePlatform {
    enum class Failure {
        None,
        Startup,
        Load,
        CreateFileEntry,
        CloseHandleEntry,
        SendEchoEntry,
        Handle
    };

    struct EchoCall {
        uint32_t Destination = 0;
        std::string Request; // the bytes of the request, RequestSize of them
        uint16_t RequestSize = 0;
        IP_OPTION_INFORMATION Options{};
        uint32_t ReplySize = 0;
        uint32_t Timeout = 0;
        std::string ReplyHeadOnEntry; // the first 28 bytes of the reply buffer
    };

    // What the fake echo does: writes the reply buffer, sets the last error,
    // returns the number of replies. The default answers with no reply.
    std::function<uint32_t(void* reply, uint32_t replySize)> Answer;

    Failure failAt = Failure::None;
    std::vector<std::string> calls;
    std::vector<EchoCall> echoes;
    int lookups = 0;
    std::function<std::optional<platform::HostEntry>(const char*)> Resolve;

    FakePlatform();
    ~FakePlatform();
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;

    platform::Operations Operations();

private:
    std::optional<platform::ScopedOperations> installed_;
};
