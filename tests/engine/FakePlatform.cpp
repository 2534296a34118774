#include "tests/engine/FakePlatform.h"

#include <cstring>

namespace {

FakePlatform* active = nullptr;
constexpr platform::HMODULE kModule = 0x5000;
constexpr platform::HANDLE kHandle = 0x77;

platform::HANDLE FakeCreateFile() {
    active->calls.push_back("IcmpCreateFile");
    return active->failAt == FakePlatform::Failure::Handle ? platform::INVALID_HANDLE_VALUE
                                                           : kHandle;
}

int32_t FakeCloseHandle(platform::HANDLE handle) {
    active->calls.push_back("IcmpCloseHandle " + std::to_string(handle));
    return 1;
}

uint32_t FakeSendEcho(platform::HANDLE, uint32_t destination, const void* data, uint16_t size,
                      const IP_OPTION_INFORMATION* options, void* reply, uint32_t replySize,
                      uint32_t timeout) {
    active->calls.push_back("IcmpSendEcho");
    FakePlatform::EchoCall call;
    call.Destination = destination;
    call.Request.assign(static_cast<const char*>(data), size);
    call.RequestSize = size;
    call.Options = *options;
    call.ReplySize = replySize;
    call.Timeout = timeout;
    call.ReplyHeadOnEntry.assign(static_cast<const char*>(reply), sizeof(ICMP_ECHO_REPLY));
    active->echoes.push_back(call);
    if (active->Answer)
        return active->Answer(reply, replySize);
    platform::SetLastError(IP_REQ_TIMED_OUT);
    return 0;
}

} // namespace

FakePlatform::FakePlatform() {
    active = this;
    installed_.emplace(Operations());
}

FakePlatform::~FakePlatform() {
    installed_.reset();
    active = nullptr;
}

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
        std::string entry = name;
        if (entry == "IcmpCreateFile" && failAt != Failure::CreateFileEntry)
            return reinterpret_cast<platform::FARPROC>(&FakeCreateFile);
        if (entry == "IcmpCloseHandle" && failAt != Failure::CloseHandleEntry)
            return reinterpret_cast<platform::FARPROC>(&FakeCloseHandle);
        if (entry == "IcmpSendEcho" && failAt != Failure::SendEchoEntry)
            return reinterpret_cast<platform::FARPROC>(&FakeSendEcho);
        return nullptr;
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
