#pragma once

// The operating-system services that the echo engine and the component rely
// on: loading the ICMP module and calling its entry points, the thread's
// last-error code and Windows Sockets. Each free function below dispatches
// through a table of operations so that a test can put a fake in place of
// the real layer and watch the order of calls; everything else calls the
// free functions only.
//
// Who may change what: the table (ScopedOperations) and the ICMP socket
// policy (ScopedIcmpSocketPolicy in engine/IcmpModule.h) are changed only by
// tests and benchmarks, through guards made and ended on the thread that
// runs the test. A swap is safe at any time: each call reads the table as it
// is when the call starts, and work handed to another thread (the
// asynchronous lookup) takes CurrentOperations() on the thread that hands it
// over and calls through that, so a later swap never reaches it midway.

#include "engine/IcmpRecords.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

using HMODULE = uint32_t;
using HANDLE = uint32_t;
using FARPROC = void (*)();
inline constexpr HANDLE INVALID_HANDLE_VALUE = 0xFFFFFFFFu;

// The three entry points of the ICMP module, found by name.
using IcmpCreateFileProc = HANDLE (*)();
using IcmpCloseHandleProc = int32_t (*)(HANDLE IcmpHandle);
using IcmpSendEchoProc = uint32_t (*)(HANDLE IcmpHandle, uint32_t DestinationAddress,
                                      const void* RequestData, uint16_t RequestSize,
                                      const IP_OPTION_INFORMATION* RequestOptions,
                                      void* ReplyBuffer, uint32_t ReplySize, uint32_t Timeout);

// Filled by a successful start-up; nobody reads it.
struct WSADATA {
    uint16_t wVersion;
    uint16_t wHighVersion;
};

// What the forward resolver copies out of a host entry.
struct HostEntry {
    std::string Name;     // official (canonical) name
    uint32_t Address = 0; // first IPv4 address, network byte order
};

// Last-error codes that the layer and the component set.
inline constexpr uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t ERROR_MOD_NOT_FOUND = 126;
inline constexpr uint32_t ERROR_PROC_NOT_FOUND = 127;
inline constexpr uint32_t ERROR_BUSY = 170;

// The Windows Sockets version that the engine asks for and the layer offers
// (1.1: the version's minor number in the high byte).
inline constexpr uint16_t kWinsockVersion = 0x0101;

// What a failing Windows Sockets call returns, and the codes that it leaves
// as the last error.
inline constexpr int32_t SOCKET_ERROR = -1;
inline constexpr int32_t WSAEINTR = 10004;
inline constexpr int32_t WSAEFAULT = 10014;
inline constexpr int32_t WSAEINVAL = 10022;
inline constexpr int32_t WSAEWOULDBLOCK = 10035;
inline constexpr int32_t WSAEALREADY = 10037;
inline constexpr int32_t WSAENOBUFS = 10055;
inline constexpr int32_t WSANOTINITIALISED = 10093;
inline constexpr int32_t WSAHOST_NOT_FOUND = 11001;
inline constexpr int32_t WSATRY_AGAIN = 11002;
inline constexpr int32_t WSANO_RECOVERY = 11003;
inline constexpr int32_t WSANO_DATA = 11004;

struct Operations {
    std::function<int32_t(uint16_t wVersionRequested, WSADATA* lpWSAData)> WSAStartup;
    std::function<int32_t()> WSACleanup;
    std::function<HMODULE(const char* lpLibFileName)> LoadLibraryA;
    std::function<FARPROC(HMODULE hModule, const char* lpProcName)> GetProcAddress;
    std::function<int32_t(HMODULE hLibModule)> FreeLibrary;
    // What the ICMP module's entry points (see engine/ModuleLoader.h) call.
    std::function<HANDLE()> IcmpCreateFile;
    std::function<int32_t(HANDLE IcmpHandle)> IcmpCloseHandle;
    std::function<uint32_t(HANDLE IcmpHandle, uint32_t DestinationAddress, const void* RequestData,
                           uint16_t RequestSize, const IP_OPTION_INFORMATION* RequestOptions,
                           void* ReplyBuffer, uint32_t ReplySize, uint32_t Timeout)>
        IcmpSendEcho;
    std::function<uint32_t(const char* cp)> inet_addr;
    std::function<std::string(uint32_t in)> inet_ntoa;
    std::function<std::optional<HostEntry>(const char* name)> gethostbyname;
    std::function<std::optional<std::string>(uint32_t address)> gethostbyaddr;
};

// The layer over Linux: the built-in ICMP module, glibc and sockets.
const Operations& RealOperations();

// The operations in place now; never null.
std::shared_ptr<const Operations> CurrentOperations();

// Puts other operations in place for the guard's lifetime (tests only).
class ScopedOperations {
public:
    explicit ScopedOperations(Operations replacement);
    ~ScopedOperations();
    ScopedOperations(const ScopedOperations&) = delete;
    ScopedOperations& operator=(const ScopedOperations&) = delete;

private:
    std::shared_ptr<const Operations> previous_;
};

int32_t WSAStartup(uint16_t wVersionRequested, WSADATA* lpWSAData);
int32_t WSACleanup();
HMODULE LoadLibraryA(const char* lpLibFileName);
FARPROC GetProcAddress(HMODULE hModule, const char* lpProcName);
int32_t FreeLibrary(HMODULE hLibModule);
uint32_t inet_addr(const char* cp);
std::string inet_ntoa(uint32_t in);
// Empty on failure, with the Windows Sockets code as the last error.
std::optional<HostEntry> gethostbyname(const char* name);
std::optional<std::string> gethostbyaddr(uint32_t address);

// One last-error slot per thread, shared by the kernel and Windows Sockets
// calls as on the platform this layer stands in for.
uint32_t GetLastError();
void SetLastError(uint32_t code);
int32_t WSAGetLastError();
void WSASetLastError(int32_t code);

} // namespace platform
