#pragma once

// Synchronous ICMP echo exchanges with one target at a time.

#include "engine/Exception.h"
#include "engine/IcmpRecords.h"
#include "engine/Platform.h"
#include "engine/TObject.h"

#include <cstdint>
#include <functional>
#include <string>

class TICMPException : public Exception {
public:
    using Exception::Exception;
};

class TICMP : public TObject {
public:
    // Starts Windows Sockets, loads the ICMP module and opens a handle;
    // raises TICMPException when any of it fails, releasing what it got.
    TICMP();
    ~TICMP() override;

    const std::string& Address() const { return FAddress; }
    // A text that differs from the present one marks the target unresolved.
    void SetAddress(const std::string& value);
    const std::string& ResolvedName() const { return FResolvedName; }
    const std::string& ResolvedIP() const { return FResolvedIP; }
    uint32_t DestinationIP() const { return FDestinationIP; }
    bool Resolved() const { return FResolved; }
    const ICMP_ECHO_REPLY& LastReply() const { return FLastReply; }
    uint32_t LastStatus() const { return FLastStatus; }

    // One exchange with the present settings: the number of replies.
    int32_t SendEcho();

    std::string StatusText() const;
    static std::string StatusText(uint32_t code);

    int32_t Size = 56;
    int32_t Timeout = 4000;
    int32_t TTL = 64;
    int32_t Flags = 0;

    std::function<void(TICMP* Sender, const std::string& Msg)> OnDisplay;
    std::function<void(TICMP* Sender)> OnEchoRequest;
    std::function<void(TICMP* Sender, int32_t Status)> OnEchoReply;

    // The text every request carries, padded with spaces or cut to Size.
    static constexpr char kPayload[] = "Pinging from Vestra code written by T. Quorva";

private:
    void ResolveTarget();
    void Display(const std::string& message);
    void ReleaseAcquired();

    platform::HMODULE IcmpModule = 0;
    platform::IcmpCreateFileProc CreateFileEntry = nullptr;
    platform::IcmpCloseHandleProc CloseHandleEntry = nullptr;
    platform::IcmpSendEchoProc SendEchoEntry = nullptr;
    platform::HANDLE IcmpHandle = platform::INVALID_HANDLE_VALUE;
    ICMP_ECHO_REPLY FLastReply{};
    std::string FAddress;
    std::string FResolvedName;
    std::string FResolvedIP;
    uint32_t FDestinationIP = 0;
    uint32_t FLastStatus = 0;
    bool FResolved = false;
    bool WinsockStarted = false;
};
