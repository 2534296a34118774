/*
 * Routes the platform calls through a replaceable table of operations that starts as a copy of the
 * real one. A mutex guards only the pointer to the table; a scoped object swaps in a replacement
 * and puts the previous table back when it ends. The last error is kept per thread and outside the
 * table, so a swap leaves it as it was.
 */
#include "engine/Platform.h"

#include "engine/ModuleLoader.h"
#include "engine/WinSock.h"

#include <mutex>
#include <utility>

namespace platform {
namespace {

struct Installed {
    std::mutex mutex;
    std::shared_ptr<const Operations> operations =
        std::make_shared<const Operations>(RealOperations());
};

// Built on first use, so a call made during another file's static initialisation still finds a
// complete table.
Installed& Table() {
    static Installed installed;
    return installed;
}

// The old table is handed back to the caller, so if this was its last owner it is destroyed after
// the lock is released.
std::shared_ptr<const Operations> Swap(std::shared_ptr<const Operations> replacement) {
    Installed& table = Table();
    std::lock_guard lock(table.mutex);
    return std::exchange(table.operations, std::move(replacement));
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

// Copies the pointer under the lock and lets the operation run without it, so a slow call holds up
// no other thread and an operation may itself call back in here.
std::shared_ptr<const Operations> CurrentOperations() {
    Installed& table = Table();
    std::lock_guard lock(table.mutex);
    return table.operations;
}

// Nested scopes must end in reverse order: if A is replaced by B and A ends first, B's end would
// reinstall A's table.
ScopedOperations::ScopedOperations(Operations replacement)
    : previous_(Swap(std::make_shared<const Operations>(std::move(replacement)))) {}

ScopedOperations::~ScopedOperations() {
    Swap(std::move(previous_));
}

int32_t WSAStartup(uint16_t wVersionRequested, WSADATA* lpWSAData) {
    return CurrentOperations()->WSAStartup(wVersionRequested, lpWSAData);
}
int32_t WSACleanup() {
    return CurrentOperations()->WSACleanup();
}
HMODULE LoadLibraryA(const char* lpLibFileName) {
    return CurrentOperations()->LoadLibraryA(lpLibFileName);
}
FARPROC GetProcAddress(HMODULE hModule, const char* lpProcName) {
    return CurrentOperations()->GetProcAddress(hModule, lpProcName);
}
int32_t FreeLibrary(HMODULE hLibModule) {
    return CurrentOperations()->FreeLibrary(hLibModule);
}
uint32_t inet_addr(const char* cp) {
    return CurrentOperations()->inet_addr(cp);
}
std::string inet_ntoa(uint32_t in) {
    return CurrentOperations()->inet_ntoa(in);
}
std::optional<HostEntry> gethostbyname(const char* name) {
    return CurrentOperations()->gethostbyname(name);
}
std::optional<std::string> gethostbyaddr(uint32_t address) {
    return CurrentOperations()->gethostbyaddr(address);
}

uint32_t GetLastError() {
    return lastError;
}
void SetLastError(uint32_t code) {
    lastError = code;
}
// Reads the same per-thread value as GetLastError, so a code set through either setter shows in
// both.
int32_t WSAGetLastError() {
    return static_cast<int32_t>(lastError);
}
void WSASetLastError(int32_t code) {
    lastError = static_cast<uint32_t>(code);
}

} // namespace platform
