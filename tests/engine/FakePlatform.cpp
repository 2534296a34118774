#include "tests/engine/FakePlatform.h"

#include <cstring>

namespace {

constexpr platform::HMODULE kModule = 0x5000;
constexpr platform::HANDLE kHandle = 0x77;

} // namespace

FakePlatform::FakePlatform() {
    installed_.emplace(Operations());
}

FakePlatform::~FakePlatform() = default;

platform::Operations FakePlatform::Operations() {
    platform::Operations fake = platform::RealOperations();
    fake.WSAStartup = [this](uint16_t version, platform::WSADATA*) {
        calls.push_back("WSAStartup " + std::to_string(version));
        return failAt == Failure::Startup ? 10091 : 0;
    };
    fake.WSACleanup = [this] {
        calls.push_back("WSACleanup");
        return 0;
    };
    fake.LoadLibraryA = [this](const char* name) -> platform::HMODULE {
        calls.push_back(std::string("LoadLibraryA ") + name);
        return failAt == Failure::Load ? 0 : kModule;
    };
    fake.GetProcAddress = [this](platform::HMODULE, const char* name) -> platform::FARPROC {
        calls.push_back(std::string("GetProcAddress ") + name);
        const std::string entry = name;
        const bool missing = (entry == "IcmpCreateFile" && failAt == Failure::CreateFileEntry) ||
                             (entry == "IcmpCloseHandle" && failAt == Failure::CloseHandleEntry) ||
                             (entry == "IcmpSendEcho" && failAt == Failure::SendEchoEntry);
        // The module's own entry points, which call the three fakes below.
        return missing ? nullptr : platform::IcmpModuleEntry(name);
    };
    fake.IcmpCreateFile = [this] {
        calls.push_back("IcmpCreateFile");
        return failAt == Failure::Handle ? platform::INVALID_HANDLE_VALUE : kHandle;
    };
    fake.IcmpCloseHandle = [this](platform::HANDLE handle) {
        calls.push_back("IcmpCloseHandle " + std::to_string(handle));
        return 1;
    };
    fake.IcmpSendEcho = [this](platform::HANDLE, uint32_t destination, const void* data,
                               uint16_t size, const IP_OPTION_INFORMATION* options, void* reply,
                               uint32_t replySize, uint32_t timeout) -> uint32_t {
        calls.push_back("IcmpSendEcho");
        EchoCall call;
        call.Destination = destination;
        call.Request.assign(static_cast<const char*>(data), size);
        call.RequestSize = size;
        call.Options = *options;
        call.ReplySize = replySize;
        call.Timeout = timeout;
        call.ReplyHeadOnEntry.assign(static_cast<const char*>(reply), sizeof(ICMP_ECHO_REPLY));
        echoes.push_back(call);
        if (Answer)
            return Answer(reply, replySize);
        platform::SetLastError(IP_REQ_TIMED_OUT);
        return 0;
    };
    fake.FreeLibrary = [this](platform::HMODULE) {
        calls.push_back("FreeLibrary");
        return 1;
    };
    fake.gethostbyname = [this](const char* name) -> std::optional<platform::HostEntry> {
        calls.push_back(std::string("gethostbyname ") + name);
        ++lookups;
        if (Resolve)
            return Resolve(name);
        platform::WSASetLastError(platform::WSAHOST_NOT_FOUND);
        return std::nullopt;
    };
    return fake;
}
