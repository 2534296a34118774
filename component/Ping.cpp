#include "component/Ping.h"

#include "component/AsyncLookup.h"
#include "component/WorkThread.h"

#include <condition_variable>
#include <mutex>
#include <netinet/in.h>
#include <unordered_map>
#include <utility>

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

void RunAsItIs(const std::function<void()>& handler) {
    handler();
}

THandlerRunner handlerRunner = RunAsItIs;

// Thrown on the work thread to end an exchange that must not go on:
// a handler raised, or the component is gone. Nothing is sent after it.
struct ExchangeAbandoned {};

// Set on the work thread while it makes an exchange, whose events then go
// to the component's thread.
thread_local bool offThread = false;

struct Answer {
    bool given = false;
    bool handled = false;
};

// Held by the work thread while it posts to the component, and taken by the
// thread the component lives on before it reads what was posted: Qt's event
// queue orders the two by means that ThreadSanitizer does not see.
std::mutex& LinkMutex() {
    static auto* mutex = new std::mutex; // a thread left running may still post at exit
    return *mutex;
}

void Delivered() {
    std::lock_guard order(LinkMutex());
}

} // namespace

void SetHandlerRunner(THandlerRunner runner) {
    handlerRunner = runner != nullptr ? runner : RunAsItIs;
}

struct TPing::Link {
    std::mutex& mutex = LinkMutex();
    std::condition_variable answered;
    TPing* component = nullptr; // null once the component is gone
};

TPing::TPing(QObject* owner)
    : QObject(owner)
    , FLink(std::make_shared<Link>())
    , WindowReference(Components().Add(this)) {
    FLink->component = this;
    try {
        IcmpObject = std::make_shared<TICMP>();
        // The echo object may outlive the component on the work thread, so
        // its callbacks lead back only through the link.
        auto fire = [link = FLink](const std::function<void(TPing&)>& event) {
            if (offThread)
                Relay(link, event);
            else
                event(*link->component);
        };
        IcmpObject->OnDisplay = [fire](TICMP* icmp, const std::string& msg) {
            fire([icmp, msg](TPing& component) { component.ForwardDisplay(icmp, msg); });
        };
        IcmpObject->OnEchoRequest = [fire](TICMP* icmp) {
            fire([icmp](TPing& component) { component.ForwardEchoRequest(icmp); });
        };
        IcmpObject->OnEchoReply = [fire](TICMP* icmp, int32_t status) {
            fire([icmp, status](TPing& component) { component.ForwardEchoReply(icmp, status); });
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
    // An exchange under way on the work thread ends at its next
    // event, unsent, and frees the echo object there.
    {
        std::lock_guard lock(FLink->mutex);
        FLink->component = nullptr;
    }
    FLink->answered.notify_all();
    FWorker.reset();
    IdleActions.clear();
    AfterTurn = nullptr;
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
        FLookupResult = platform::inet_ntoa(platform::FirstHostAddress(LookupBuffer.data()));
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

TWorkThread& TPing::Worker() {
    if (!FWorker)
        FWorker = std::make_unique<TWorkThread>();
    return *FWorker;
}

void TPing::StartEcho(std::function<void()> then) {
    Pending = 1;
    TurnFailed = false;
    AfterTurn = std::move(then);
    Worker().Run([icmp = IcmpObject, link = FLink] {
        std::exception_ptr error;
        offThread = true;
        try {
            icmp->SendEcho();
        } catch (const ExchangeAbandoned&) {
        } catch (...) {
            error = std::current_exception();
        }
        offThread = false;
        Post(link, [error](TPing& component) { component.WorkEnded(error, {}); });
    });
}

void TPing::RunOffThread(std::function<void()> work, std::function<void()> then) {
    ++Pending;
    Worker().Run([work = std::move(work), then = std::move(then), link = FLink] {
        std::exception_ptr error;
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        Post(link, [error, then](TPing& component) { component.WorkEnded(error, then); });
    });
}

void TPing::WhenIdle(std::function<void()> action) {
    if (!Busy()) {
        action();
        return;
    }
    IdleActions.push_back(std::move(action));
}

// On the work thread: fires the event on the component's thread
// and waits until its handler has run.
void TPing::Relay(const std::shared_ptr<Link>& link, const std::function<void(TPing&)>& fire) {
    auto answer = std::make_shared<Answer>();
    std::unique_lock lock(link->mutex);
    if (link->component == nullptr)
        throw ExchangeAbandoned{};
    QMetaObject::invokeMethod(
        link->component,
        [link, answer, fire] {
            Delivered();
            TPing& component = *link->component;
            std::exception_ptr escaped;
            const bool handled = component.RunHandler([&] { fire(component); }, escaped);
            if (!handled)
                component.TurnFailed = true;
            {
                std::lock_guard given(link->mutex);
                answer->given = true;
                answer->handled = handled;
            }
            link->answered.notify_all();
            if (escaped)
                std::rethrow_exception(escaped);
        },
        Qt::QueuedConnection);
    link->answered.wait(lock, [&] { return answer->given || link->component == nullptr; });
    if (!answer->handled)
        throw ExchangeAbandoned{};
}

// On the work thread: delivers on the component's thread, unless
// the component is gone by then.
void TPing::Post(const std::shared_ptr<Link>& link, std::function<void(TPing&)> deliver) {
    std::lock_guard lock(link->mutex);
    if (link->component == nullptr)
        return;
    QMetaObject::invokeMethod(
        link->component,
        [link, deliver = std::move(deliver)] {
            Delivered();
            deliver(*link->component);
        },
        Qt::QueuedConnection);
}

// False when the handler raised. What the runner lets through is kept in
// escaped, for the caller to raise once its own state is in order.
bool TPing::RunHandler(const std::function<void()>& handler, std::exception_ptr& escaped) {
    bool raised = false;
    try {
        handlerRunner([&] {
            try {
                handler();
            } catch (...) {
                raised = true;
                throw;
            }
        });
    } catch (...) {
        escaped = std::current_exception();
    }
    return !raised;
}

void TPing::WorkEnded(const std::exception_ptr& error, const std::function<void()>& then) {
    std::exception_ptr escaped;
    if (error) {
        TurnFailed = true;
        RunHandler([&] { std::rethrow_exception(error); }, escaped);
    } else if (then && !TurnFailed && !RunHandler(then, escaped)) {
        TurnFailed = true;
    }
    if (--Pending == 0) {
        std::function<void()> afterTurn = std::exchange(AfterTurn, nullptr);
        if (afterTurn && !TurnFailed && !escaped)
            RunHandler(afterTurn, escaped);
        RunWaitingActions(escaped);
    }
    if (escaped)
        std::rethrow_exception(escaped);
}

void TPing::RunWaitingActions(std::exception_ptr& escaped) {
    while (Pending == 0 && !IdleActions.empty()) {
        if (escaped) {
            // One exception per delivery: the rest run from the next one.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    std::exception_ptr next;
                    RunWaitingActions(next);
                    if (next)
                        std::rethrow_exception(next);
                },
                Qt::QueuedConnection);
            return;
        }
        std::function<void()> action = std::move(IdleActions.front());
        IdleActions.pop_front();
        RunHandler(action, escaped);
    }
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
