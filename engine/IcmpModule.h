#pragma once

// The built-in ICMP module that stands in for the platform's ICMP library:
// its name, its three entry points over Linux ICMP sockets, and what tests
// and benchmarks may choose about the sockets it opens. The engine reaches
// the entry points through the module loader (engine/ModuleLoader.h).

#include "engine/IcmpSocketPolicy.h"
#include "engine/Platform.h"

#include <optional>

namespace platform {

inline constexpr const char* kIcmpModuleName = "icmp.dll";

// A handle serves one exchange at a time: IcmpSendEcho on a handle whose
// exchange is still running on another thread fails at once with
// ERROR_BUSY. IcmpCloseHandle may come from any thread; an exchange running
// then finishes on its socket, which closes when it returns.
HANDLE IcmpCreateFile();
int32_t IcmpCloseHandle(HANDLE IcmpHandle);
uint32_t IcmpSendEcho(HANDLE IcmpHandle, uint32_t DestinationAddress, const void* RequestData,
                      uint16_t RequestSize, const IP_OPTION_INFORMATION* RequestOptions,
                      void* ReplyBuffer, uint32_t ReplySize, uint32_t Timeout);

enum class IcmpSocketKind { Datagram, Raw };

// The policy that opens sockets of that kind only.
inline IcmpSocketPolicy OnlyKind(IcmpSocketKind kind) {
    return kind == IcmpSocketKind::Raw ? IcmpSocketPolicy::RawOnly : IcmpSocketPolicy::DatagramOnly;
}

// Puts a policy in place for the guard's lifetime and then the one before
// it (tests and benchmarks; see engine/Platform.h for who may change what).
class ScopedIcmpSocketPolicy {
public:
    explicit ScopedIcmpSocketPolicy(IcmpSocketPolicy policy);
    ~ScopedIcmpSocketPolicy();
    ScopedIcmpSocketPolicy(const ScopedIcmpSocketPolicy&) = delete;
    ScopedIcmpSocketPolicy& operator=(const ScopedIcmpSocketPolicy&) = delete;

private:
    IcmpSocketPolicy previous_;
};

// Opens now, under the present policy, up to count sockets for the next
// IcmpCreateFile calls to take: a program opens what needs CAP_NET_RAW
// before it gives the capability up. Gives how many it opened.
int ReserveIcmpSockets(int count);

// Why this thread's last IcmpCreateFile failed: the errno of each socket it
// tried, 0 for one it did not try. Its last-error code is the datagram
// socket's error where it tried one.
struct IcmpOpenFailure {
    int DatagramError = 0;
    int RawError = 0;
    // The raw socket was not tried: the process gave up CAP_NET_RAW.
    bool PrivilegeGivenUp = false;
};
IcmpOpenFailure LastIcmpOpenFailure();

// Whether a failure is one that privilege would mend: no socket was allowed
// (rather than, say, the process running out of descriptors).
bool IsPrivilegeProblem(const IcmpOpenFailure& failure);

// The kind of socket behind an open handle; empty for an unknown handle.
std::optional<IcmpSocketKind> IcmpHandleSocketKind(HANDLE IcmpHandle);

} // namespace platform
