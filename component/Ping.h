#pragma once

// The ping component: one echo object behind properties and events, and a
// forward name lookup that reports through a hidden window of its own
// instead of blocking the thread. Its exchanges can also run on a work
// thread of its own, with the events still fired on the component's thread, so that
// a window stays responsive while a name resolves or a reply is awaited.

#include "component/NotifyWindow.h"
#include "engine/Icmp.h"

#include <QObject>

#include <array>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>

class TWorkThread;

// Icmp is the component's echo object, handed on as a plain object.
using TPingDisplay = std::function<void(QObject* Sender, TObject* Icmp, const std::string& Msg)>;
using TPingRequest = std::function<void(QObject* Sender, TObject* Icmp)>;
using TPingReply = std::function<void(QObject* Sender, TObject* Icmp, int32_t Status)>;
using TDnsLookupDone = std::function<void(QObject* Sender, uint16_t Error)>;

// A window message as the window procedure hands it to its component.
struct TMessage {
    uint32_t Msg;
    uint32_t WParam;
    int32_t LParam;
    int32_t Result;
};

// Posted when an asynchronous lookup has finished: wParam is its task
// handle, the high 16 bits of lParam its Windows Sockets error.
inline constexpr uint32_t WM_NAME_LOOKUP_DONE = platform::WM_USER + 2;

inline constexpr const char* kPingWindowClassName = "TXQPingWindowClass";

// How the component runs the handlers it calls from the event loop: the
// events of an exchange made off the thread, and what waits for one. The
// application puts in place one that takes what a handler raises to its
// error box; the default calls the handler as it is.
using THandlerRunner = void (*)(const std::function<void()>& handler);
void SetHandlerRunner(THandlerRunner runner);

class TPing : public QObject {
    Q_OBJECT

public:
    // Raises the echo object's TICMPException when it cannot be set up.
    explicit TPing(QObject* owner = nullptr);
    // Cancels a pending lookup without firing: whoever bound the event may
    // already be half torn down.
    ~TPing() override;

    // One exchange with the present settings: the number of replies. Not
    // while an exchange started by StartEcho is in flight.
    virtual int32_t SendEcho();

    // The exchange that SendEcho makes, made on the component's work thread:
    // the resolution, the wait for the reply and anything a handler passes
    // to RunOffThread. The events fire on the component's own thread in the
    // same order, each while the work thread waits, so a handler reads and
    // writes the echo object as inside SendEcho. then runs once all of it
    // has ended, unless a handler raised, which abandons the exchange:
    // nothing more is sent. Only while not Busy().
    void StartEcho(std::function<void()> then = {});
    // Runs work on the work thread after what runs there already,
    // then `then` here; the exchange in flight lasts until both have ended.
    void RunOffThread(std::function<void()> work, std::function<void()> then);
    // Runs action now when nothing is in flight and nothing waits, otherwise
    // in turn once the exchange in flight and what waited before it are done.
    void WhenIdle(std::function<void()> action);
    // An exchange is in flight, or an action waits for one.
    bool Busy() const { return Pending != 0 || !IdleActions.empty(); }
    // Answers a dotted address at once; otherwise starts a lookup whose
    // result arrives later through the window. Raises Exception when the
    // lookup cannot start. A pending lookup is dropped silently first.
    virtual void StartNameLookup(std::string name);
    // Fires OnDnsLookupDone with WSAEINTR for a pending lookup; raises
    // Exception when the lookup's completion is already under way.
    void CancelNameLookup();

    // Every property reads and writes the echo object at the moment of the call.
    std::string Address() const;
    void SetAddress(const std::string& value);
    int32_t Size() const;
    void SetSize(int32_t value);
    int32_t Timeout() const;
    void SetTimeout(int32_t value);
    int32_t TTL() const;
    void SetTTL(int32_t value);
    int32_t Flags() const;
    void SetFlags(int32_t value);

    ICMP_ECHO_REPLY LastReply() const;
    std::string StatusText() const;
    std::string ResolvedName() const;
    std::string ResolvedIP() const;
    std::string LookupResult() const { return FLookupResult; }

    platform::HWND WindowHandle() const { return FWindowHandle; }
    // The pending lookup's task handle; 0 when none is pending.
    platform::HANDLE LookupHandle() const { return FLookupHandle; }

    // The routine to which the window procedure hands each message.
    void HandleMessage(TMessage& message);

    TDnsLookupDone OnDnsLookupDone;
    TPingRequest OnEchoRequest;
    TPingReply OnEchoReply;
    TPingDisplay OnDisplay;

private:
    platform::HWND CreateNotifyWindow();
    void LookupCompleted(TMessage& message);
    void FireLookupDone(uint16_t error);
    void ForwardDisplay(TICMP* icmp, const std::string& msg);
    void ForwardEchoRequest(TICMP* icmp);
    void ForwardEchoReply(TICMP* icmp, int32_t status);
    void TearDown();

    struct Link;
    static void Relay(const std::shared_ptr<Link>& link, const std::function<void(TPing&)>& fire);
    static void Post(const std::shared_ptr<Link>& link, std::function<void(TPing&)> deliver);
    bool RunHandler(const std::function<void()>& handler, std::exception_ptr& escaped);
    void WorkEnded(const std::exception_ptr& error, const std::function<void()>& then);
    void RunWaitingActions(std::exception_ptr& escaped);
    TWorkThread& Worker();

    std::shared_ptr<TICMP> IcmpObject;
    // What the work thread may reach of the component.
    std::shared_ptr<Link> FLink;
    std::unique_ptr<TWorkThread> FWorker;
    // Off-thread work of the exchange in flight that has not ended yet.
    int Pending = 0;
    bool TurnFailed = false;
    std::function<void()> AfterTurn;
    std::deque<std::function<void()>> IdleActions;
    platform::HWND FWindowHandle = 0;
    std::array<char, 1025> LookupBuffer{};
    platform::HANDLE FLookupHandle = 0;
    std::string FLookupResult;
    // What the window's extra word holds to lead back to this component.
    int32_t WindowReference = 0;
};

// The window procedure of kPingWindowClassName.
platform::LRESULT PingWindowProc(platform::HWND window, uint32_t message, platform::WPARAM wParam,
                                 platform::LPARAM lParam);
