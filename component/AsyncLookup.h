#pragma once

// Forward name lookups that do not block the caller: each runs the engine's
// resolver on a thread of its own and reports to a window with a posted
// message, in the manner of the asynchronous Windows Sockets calls. They live
// here rather than in engine/ because they report through the component's
// notification windows; the resolver they call is the one in place when the
// lookup starts.

#include "component/NotifyWindow.h"
#include "engine/Platform.h"

#include <cstdint>

namespace platform {

// A host entry as a lookup writes it into the caller's buffer. The pointer
// fields are byte offsets from the start of that buffer: h_addr_list leads
// to a zero-terminated list of offsets of 4-byte addresses in network order.
struct HOSTENT {
    uint32_t h_name;
    uint32_t h_aliases;
    int16_t h_addrtype;
    int16_t h_length;
    uint32_t h_addr_list;
};
static_assert(sizeof(HOSTENT) == 16);

// The first address of the host entry that a lookup wrote into buffer.
uint32_t FirstHostAddress(const char* buffer);

// Starts resolving name and gives the task's handle, 0 when it cannot start
// (WSAGetLastError: WSAEFAULT without a name or buffer, WSAEINVAL without a
// window to report to, WSAEWOULDBLOCK when no thread can be had). When the
// lookup is done it writes the entry into buf (a failure leaves buf as it
// was) and posts wMsg to hWnd with the handle in wParam and the error in the
// high 16 bits of lParam: 0, the resolver's code, or WSAENOBUFS when the
// entry does not fit into buflen bytes.
HANDLE WSAAsyncGetHostByName(HWND hWnd, uint32_t wMsg, const char* name, char* buf, int32_t buflen);

// 0 when the lookup is stopped before its completion began: from then on it
// neither touches its buffer nor posts. SOCKET_ERROR once the completion is
// under way, which means its buffer is written and its message is posted
// (WSAEALREADY; also for a handle already cancelled), or for a handle never
// given (WSAEINVAL).
int32_t WSACancelAsyncRequest(HANDLE hAsyncTaskHandle);

// Blocks until every lookup thread has finished, cancelled ones included.
void WaitForLookupThreads();

} // namespace platform
