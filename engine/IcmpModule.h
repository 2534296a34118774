#pragma once

// The built-in ICMP module that stands in for the platform's ICMP library:
// its name, its three entry points over Linux ICMP sockets, and what tests
// and benchmarks may choose about the sockets it opens.

#include "engine/Platform.h"

#include <optional>

namespace platform {

inline constexpr const char* kIcmpModuleName = "icmp.dll";

HANDLE IcmpCreateFile();
int32_t IcmpCloseHandle(HANDLE IcmpHandle);
uint32_t IcmpSendEcho(HANDLE IcmpHandle, uint32_t DestinationAddress, const void* RequestData,
                      uint16_t RequestSize, const IP_OPTION_INFORMATION* RequestOptions,
                      void* ReplyBuffer, uint32_t ReplySize, uint32_t Timeout);

enum class IcmpSocketKind { Datagram, Raw };

// Which sockets IcmpCreateFile may open. The default takes the unprivileged
// datagram socket where the kernel allows it and a raw socket otherwise.
enum class IcmpSocketPolicy { PreferDatagram, DatagramOnly, RawOnly };
void SetIcmpSocketPolicy(IcmpSocketPolicy policy);

// The kind of socket behind an open handle; empty for an unknown handle.
std::optional<IcmpSocketKind> IcmpHandleSocketKind(HANDLE IcmpHandle);

// What the real layer holds right now: modules loaded and not freed, and
// Windows Sockets start-ups not cleaned up.
int LoadedModuleCount();
int WinsockStartupCount();

} // namespace platform
