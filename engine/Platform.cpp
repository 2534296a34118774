#include "engine/Platform.h"

#include "engine/RealOperations.h"

#include <utility>

namespace platform {
namespace {

Operations& Current() {
    static Operations operations = RealOperations();
    return operations;
}

thread_local uint32_t lastError = 0;

} // namespace

const Operations& RealOperations() {
    static const Operations operations = [] {
        Operations table;
        real::AddModuleOperations(table);
        real::AddWinsockOperations(table);
        return table;
    }();
    return operations;
}

ScopedOperations::ScopedOperations(Operations replacement)
    : previous_(std::exchange(Current(), std::move(replacement))) {}

ScopedOperations::~ScopedOperations() {
    Current() = std::move(previous_);
}

int32_t WSAStartup(uint16_t wVersionRequested, WSADATA* lpWSAData) {
    return Current().WSAStartup(wVersionRequested, lpWSAData);
}
int32_t WSACleanup() {
    return Current().WSACleanup();
}
HMODULE LoadLibraryA(const char* lpLibFileName) {
    return Current().LoadLibraryA(lpLibFileName);
}
FARPROC GetProcAddress(HMODULE hModule, const char* lpProcName) {
    return Current().GetProcAddress(hModule, lpProcName);
}
int32_t FreeLibrary(HMODULE hLibModule) {
    return Current().FreeLibrary(hLibModule);
}
uint32_t inet_addr(const char* cp) {
    return Current().inet_addr(cp);
}
std::string inet_ntoa(uint32_t in) {
    return Current().inet_ntoa(in);
}
std::optional<HostEntry> gethostbyname(const char* name) {
    return Current().gethostbyname(name);
}
std::optional<std::string> gethostbyaddr(uint32_t address) {
    return Current().gethostbyaddr(address);
}

uint32_t GetLastError() {
    return lastError;
}
void SetLastError(uint32_t code) {
    lastError = code;
}
int32_t WSAGetLastError() {
    return static_cast<int32_t>(lastError);
}
void WSASetLastError(int32_t code) {
    lastError = static_cast<uint32_t>(code);
}

} // namespace platform
