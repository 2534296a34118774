// Windows Sockets over glibc, all through the reentrant calls.

#include "engine/WinSock.h"

#include <arpa/inet.h>
#include <atomic>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace platform {
namespace {

std::atomic<int> startups{0};

// The requested version is ignored and the call cannot fail: it reports 1.1 for both fields, skips
// a null data, and adds one start-up for RealCleanup to take off.
int32_t RealStartup(uint16_t /*versionRequested*/, WSADATA* data) {
    if (data != nullptr)
        *data = WSADATA{kWinsockVersion, kWinsockVersion};
    ++startups;
    return 0;
}

int32_t RealCleanup() {
    int expected = startups.load();
    // A failed exchange reloads expected, so the count never drops below zero: of two threads
    // racing to end one start-up, one gets 0 and the other WSANOTINITIALISED.
    while (expected > 0 && !startups.compare_exchange_weak(expected, expected - 1)) {
    }
    // expected still holds the count from before the decrement, so the last valid cleanup arrives
    // here with 1.
    if (expected > 0)
        return 0;
    WSASetLastError(WSANOTINITIALISED);
    return SOCKET_ERROR;
}

uint32_t RealInetAddr(const char* text) {
    // Null gives the same INADDR_NONE as text that does not parse.
    return text == nullptr ? INADDR_NONE : ::inet_addr(text);
}

std::string RealInetNtoa(uint32_t address) {
    char text[INET_ADDRSTRLEN];
    in_addr in{address};
    return ::inet_ntop(AF_INET, &in, text, sizeof text);
}

int32_t WinsockCodeFor(int resolverError) {
    switch (resolverError) {
    case EAI_NONAME:
        return WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
        return WSATRY_AGAIN;
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
        return WSANO_DATA;
    default: // EAI_FAIL, EAI_MEMORY, EAI_SYSTEM and the like
        return WSANO_RECOVERY;
    }
}

std::optional<HostEntry> RealGetHostByName(const char* name) {
    if (name == nullptr) {
        WSASetLastError(WSAHOST_NOT_FOUND);
        return std::nullopt;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM; // one entry per address, not one per socket type
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    // getaddrinfo returns its own error codes, which callers reading the last error would not
    // know, hence the translation.
    if (int error = ::getaddrinfo(name, nullptr, &hints, &found); error != 0) {
        WSASetLastError(WinsockCodeFor(error));
        return std::nullopt;
    }
    HostEntry entry;
    // Both fields are copied out before freeaddrinfo releases the list they point into; only the
    // first address is kept.
    entry.Name = found->ai_canonname != nullptr ? found->ai_canonname : name;
    entry.Address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(found);
    return entry;
}

std::optional<std::string> RealGetHostByAddr(uint32_t address) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = address;
    char name[NI_MAXHOST];
    // Without NI_NAMEREQD an address that has no name would succeed with its numeric text; with it
    // the call fails and the caller gets an empty result.
    int error = ::getnameinfo(reinterpret_cast<const sockaddr*>(&peer), sizeof peer, name,
                              sizeof name, nullptr, 0, NI_NAMEREQD);
    if (error != 0) {
        WSASetLastError(WinsockCodeFor(error));
        return std::nullopt;
    }
    return std::string(name);
}

} // namespace

int WinsockStartupCount() {
    return startups.load();
}

void real::AddWinsockOperations(Operations& operations) {
    operations.WSAStartup = RealStartup;
    operations.WSACleanup = RealCleanup;
    operations.inet_addr = RealInetAddr;
    operations.inet_ntoa = RealInetNtoa;
    operations.gethostbyname = RealGetHostByName;
    operations.gethostbyaddr = RealGetHostByAddr;
}

} // namespace platform
