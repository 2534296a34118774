#include "engine/Icmp.h"

#include "engine/IcmpStatus.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <netinet/in.h>

namespace {

constexpr int32_t kPayloadLength = sizeof TICMP::kPayload - 1;
constexpr int32_t kReplyHeadSize = sizeof(ICMP_ECHO_REPLY);
// Only the low 16 bits of Size reach the request, and no reply carries more
// than an IP packet holds, so buffers beyond this would never be touched.
constexpr int32_t kLargestRequest = 0x10000;

} // namespace

TICMP::TICMP() {
    using namespace platform;
    try {
        WSADATA data;
        if (WSAStartup(kWinsockVersion, &data) != 0)
            throw TICMPException("Error initialising Winsock");
        WinsockStarted = true;
        IcmpModule = LoadLibraryA("icmp.dll");
        if (IcmpModule == 0)
            throw TICMPException("Unable to register icmp.dll");
        CreateFileEntry =
            reinterpret_cast<IcmpCreateFileProc>(GetProcAddress(IcmpModule, "IcmpCreateFile"));
        CloseHandleEntry =
            reinterpret_cast<IcmpCloseHandleProc>(GetProcAddress(IcmpModule, "IcmpCloseHandle"));
        SendEchoEntry =
            reinterpret_cast<IcmpSendEchoProc>(GetProcAddress(IcmpModule, "IcmpSendEcho"));
        if (CreateFileEntry == nullptr || CloseHandleEntry == nullptr || SendEchoEntry == nullptr)
            throw TICMPException("Error loading dll functions");
        IcmpHandle = CreateFileEntry();
        if (IcmpHandle == INVALID_HANDLE_VALUE)
            throw TICMPException("Unable to get ping handle");
    } catch (...) {
        ReleaseAcquired();
        throw;
    }
}

TICMP::~TICMP() {
    ReleaseAcquired();
}

void TICMP::ReleaseAcquired() {
    using namespace platform;
    if (IcmpHandle != INVALID_HANDLE_VALUE)
        CloseHandleEntry(IcmpHandle);
    IcmpHandle = INVALID_HANDLE_VALUE;
    if (IcmpModule != 0)
        FreeLibrary(IcmpModule);
    IcmpModule = 0;
    if (WinsockStarted)
        WSACleanup();
    WinsockStarted = false;
}

void TICMP::SetAddress(const std::string& value) {
    if (value == FAddress)
        return;
    FAddress = value;
    FResolved = false;
}

void TICMP::Display(const std::string& message) {
    if (OnDisplay)
        OnDisplay(this, message);
}

void TICMP::ResolveTarget() {
    FDestinationIP = platform::inet_addr(FAddress.c_str());
    if (FDestinationIP != INADDR_NONE) {
        FResolvedName = FAddress;
    } else {
        auto entry = platform::gethostbyname(FAddress.c_str());
        if (!entry) {
            FLastStatus = platform::GetLastError();
            Display("Unable to resolve " + FAddress);
            return;
        }
        FDestinationIP = entry->Address;
        FResolvedName = entry->Name;
    }
    FResolvedIP = platform::inet_ntoa(FDestinationIP);
    FResolved = true;
}

int32_t TICMP::SendEcho() {
    FLastStatus = 0;
    const int32_t size = Size;
    if (!FResolved)
        ResolveTarget();
    if (FDestinationIP == INADDR_NONE) {
        FLastStatus = IP_BAD_DESTINATION;
        Display("Invalid host address");
        return 0;
    }

    // A negative size cannot be sent; it is reported as a bad request
    // through the usual events rather than sent as something else.
    const bool sendable = size >= 0;
    const int32_t requestBytes = std::clamp(size, 0, kLargestRequest);
    const int32_t replyBytes = requestBytes + kReplyHeadSize;
    auto request = std::make_unique_for_overwrite<uint8_t[]>(requestBytes);
    auto reply = std::make_unique_for_overwrite<uint8_t[]>(replyBytes);
    std::memset(request.get(), ' ', requestBytes);
    std::memcpy(request.get(), kPayload, std::min(requestBytes, kPayloadLength));
    std::memset(reply.get(), 0, kReplyHeadSize);

    if (OnEchoRequest)
        OnEchoRequest(this);

    IP_OPTION_INFORMATION options{};
    options.Ttl = static_cast<uint8_t>(TTL);
    options.Flags = static_cast<uint8_t>(Flags);
    // Nor can a negative wait: as an unsigned count it would last 49 days.
    const int32_t timeout = Timeout;
    int32_t replies = 0;
    if (sendable && timeout >= 0) {
        replies = static_cast<int32_t>(
            SendEchoEntry(IcmpHandle, FDestinationIP, request.get(), static_cast<uint16_t>(size),
                          &options, reply.get(), replyBytes, static_cast<uint32_t>(timeout)));
        FLastStatus = platform::GetLastError();
    } else {
        FLastStatus = IP_BAD_REQ;
    }
    std::memcpy(&FLastReply, reply.get(), kReplyHeadSize);
    // The module writes no head when no answer came; the head still tells
    // what ended the exchange, as it does for an ICMP error.
    if (replies == 0 && FLastStatus == IP_REQ_TIMED_OUT)
        FLastReply.Status = IP_REQ_TIMED_OUT;

    if (OnEchoReply)
        OnEchoReply(this, replies);
    return replies;
}

std::string TICMP::StatusText() const {
    return StatusText(FLastStatus);
}

std::string TICMP::StatusText(uint32_t code) {
    return IcmpStatusText(code, true);
}
