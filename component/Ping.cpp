#include "component/Ping.h"

#include "component/AsyncLookup.h"

#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <unordered_map>

namespace {

// A window's extra word holds 32 bits, too few for a pointer, so it holds
// the number under which its component is listed here while it lives.
class ComponentTable {
public:
    int32_t Add(TPing* component) {
        std::lock_guard lock(mutex_);
        if (++last_ <= 0)
            last_ = 1;
        components_[last_] = component;
        return last_;
    }

    void Remove(int32_t reference) {
        std::lock_guard lock(mutex_);
        components_.erase(reference);
    }

    TPing* Find(int32_t reference) {
        std::lock_guard lock(mutex_);
        auto found = components_.find(reference);
        return found == components_.end() ? nullptr : found->second;
    }

private:
    std::mutex mutex_;
    std::unordered_map<int32_t, TPing*> components_;
    int32_t last_ = 0;
};

ComponentTable& Components() {
    static auto* table = new ComponentTable; // outlives components made statically
    return *table;
}

platform::WNDCLASSA PingWindowClass() {
    platform::WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = PingWindowProc;
    windowClass.cbWndExtra = 4;
    windowClass.hInstance = platform::ModuleInstance();
    windowClass.lpszClassName = kPingWindowClassName;
    return windowClass;
}

template <typename T> T Get(const char* buffer, uint32_t offset) {
    T value;
    std::memcpy(&value, buffer + offset, sizeof value);
    return value;
}

// The first address of the host entry that a lookup wrote into buffer.
uint32_t FirstAddress(const std::array<char, 1025>& buffer) {
    const auto entry = Get<platform::HOSTENT>(buffer.data(), 0);
    const auto firstOffset = Get<uint32_t>(buffer.data(), entry.h_addr_list);
    return Get<uint32_t>(buffer.data(), firstOffset);
}

} // namespace

TPing::TPing(QObject* owner)
    : QObject(owner)
    , WindowReference(Components().Add(this)) {
    try {
        IcmpObject = std::make_unique<TICMP>();
        IcmpObject->OnDisplay = [this](TICMP* icmp, const std::string& msg) {
            ForwardDisplay(icmp, msg);
        };
        IcmpObject->OnEchoRequest = [this](TICMP* icmp) { ForwardEchoRequest(icmp); };
        IcmpObject->OnEchoReply = [this](TICMP* icmp, int32_t status) {
            ForwardEchoReply(icmp, status);
        };
        FWindowHandle = CreateNotifyWindow();
    } catch (...) {
        TearDown();
        throw;
    }
}

TPing::~TPing() {
    TearDown();
}

void TPing::TearDown() {
    // A refused cancel means the completion is already queued on the window
    // destroyed next, where it dies unread.
    if (FLookupHandle != 0)
        platform::WSACancelAsyncRequest(FLookupHandle);
    FLookupHandle = 0;
    if (FWindowHandle != 0)
        platform::DestroyWindow(FWindowHandle);
    FWindowHandle = 0;
    Components().Remove(WindowReference);
    IcmpObject.reset();
}

platform::HWND TPing::CreateNotifyWindow() {
    using namespace platform;
    const WNDCLASSA windowClass = PingWindowClass();
    WNDCLASSA registered;
    if (GetClassInfoA(windowClass.hInstance, kPingWindowClassName, &registered) == 0 &&
        RegisterClassA(&windowClass) == 0)
        return 0;
    const HWND window = CreateWindowExA(WS_EX_TOOLWINDOW, kPingWindowClassName, "", WS_POPUP, 0, 0,
                                        0, 0, 0, 0, windowClass.hInstance, 0);
    if (window != 0)
        SetWindowLongA(window, 0, WindowReference);
    return window;
}

platform::LRESULT PingWindowProc(platform::HWND window, uint32_t message, platform::WPARAM wParam,
                                 platform::LPARAM lParam) {
    TPing* component = Components().Find(platform::GetWindowLongA(window, 0));
    if (component == nullptr)
        return platform::DefWindowProcA(window, message, wParam, lParam);
    TMessage record{message, wParam, lParam, 0};
    component->HandleMessage(record);
    return record.Result;
}

void TPing::HandleMessage(TMessage& message) {
    if (message.Msg == WM_NAME_LOOKUP_DONE) {
        LookupCompleted(message);
        return;
    }
    message.Result =
        platform::DefWindowProcA(FWindowHandle, message.Msg, message.WParam, message.LParam);
}

void TPing::LookupCompleted(TMessage& message) {
    // Idle, nothing can complete: a message with handle 0 is no completion.
    if (FLookupHandle == 0 || message.WParam != FLookupHandle)
        return;
    FLookupHandle = 0;
    const auto error = static_cast<uint16_t>(static_cast<uint32_t>(message.LParam) >> 16);
    if (error == 0)
        FLookupResult = platform::inet_ntoa(FirstAddress(LookupBuffer));
    FireLookupDone(error);
}

void TPing::StartNameLookup(std::string name) {
    if (FLookupHandle != 0) {
        // The old request is gone either way: cancelled, or completed with a
        // handle that no longer matches.
        platform::WSACancelAsyncRequest(FLookupHandle);
        FLookupHandle = 0;
    }
    FLookupResult.clear();
    const uint32_t address = platform::inet_addr(name.c_str());
    if (address != INADDR_NONE) {
        FLookupResult = platform::inet_ntoa(address);
        FireLookupDone(0);
        return;
    }
    FLookupHandle = platform::WSAAsyncGetHostByName(
        FWindowHandle, WM_NAME_LOOKUP_DONE, name.c_str(), LookupBuffer.data(), LookupBuffer.size());
    if (FLookupHandle == 0)
        throw Exception(name + ": can't start DNS lookup, error #" +
                        std::to_string(platform::WSAGetLastError()));
}

void TPing::CancelNameLookup() {
    if (FLookupHandle == 0)
        return;
    if (platform::WSACancelAsyncRequest(FLookupHandle) != 0)
        throw Exception("WSACancelAsyncRequest failed, error #" +
                        std::to_string(platform::WSAGetLastError()));
    FLookupHandle = 0;
    FireLookupDone(platform::WSAEINTR);
}

void TPing::FireLookupDone(uint16_t error) {
    if (OnDnsLookupDone)
        OnDnsLookupDone(this, error);
}

int32_t TPing::SendEcho() {
    return IcmpObject ? IcmpObject->SendEcho() : 0;
}

void TPing::ForwardDisplay(TICMP* icmp, const std::string& msg) {
    if (OnDisplay)
        OnDisplay(this, icmp, msg);
}

void TPing::ForwardEchoRequest(TICMP* icmp) {
    if (OnEchoRequest)
        OnEchoRequest(this, icmp);
}

void TPing::ForwardEchoReply(TICMP* icmp, int32_t status) {
    if (OnEchoReply)
        OnEchoReply(this, icmp, status);
}

// Without an echo object, which only the teardown leaves, reads give zero or
// empty values and writes are dropped.

std::string TPing::Address() const {
    return IcmpObject ? IcmpObject->Address() : std::string();
}
void TPing::SetAddress(const std::string& value) {
    if (IcmpObject)
        IcmpObject->SetAddress(value);
}
int32_t TPing::Size() const {
    return IcmpObject ? IcmpObject->Size : 0;
}
void TPing::SetSize(int32_t value) {
    if (IcmpObject)
        IcmpObject->Size = value;
}
int32_t TPing::Timeout() const {
    return IcmpObject ? IcmpObject->Timeout : 0;
}
void TPing::SetTimeout(int32_t value) {
    if (IcmpObject)
        IcmpObject->Timeout = value;
}
int32_t TPing::TTL() const {
    return IcmpObject ? IcmpObject->TTL : 0;
}
void TPing::SetTTL(int32_t value) {
    if (IcmpObject)
        IcmpObject->TTL = value;
}
int32_t TPing::Flags() const {
    return IcmpObject ? IcmpObject->Flags : 0;
}
void TPing::SetFlags(int32_t value) {
    if (IcmpObject)
        IcmpObject->Flags = value;
}

ICMP_ECHO_REPLY TPing::LastReply() const {
    return IcmpObject ? IcmpObject->LastReply() : ICMP_ECHO_REPLY{};
}
std::string TPing::StatusText() const {
    return IcmpObject ? IcmpObject->StatusText() : std::string();
}
std::string TPing::ResolvedName() const {
    return IcmpObject ? IcmpObject->ResolvedName() : std::string();
}
std::string TPing::ResolvedIP() const {
    return IcmpObject ? IcmpObject->ResolvedIP() : std::string();
}
