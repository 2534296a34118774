#include "component/NotifyWindow.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform {
namespace {

// Where a program's own module is loaded by default, which is its instance
// handle on the platform these calls stand in for.
constexpr HINSTANCE kModuleInstance = 0x00400000;
// Atoms below this one are integer atoms; registered names take their atoms
// from here up.
constexpr ATOM kFirstClassAtom = 0xC000;

const QEvent::Type kMessageWaiting = static_cast<QEvent::Type>(QEvent::registerEventType());

struct WindowClass {
    WNDCLASSA record;
    std::string name;
};

class ClassRegistry {
public:
    const WindowClass* Find(HINSTANCE instance, const std::string& name) {
        std::lock_guard lock(mutex_);
        auto found = classes_.find({instance, name});
        return found == classes_.end() ? nullptr : &found->second;
    }

    ATOM Register(const WNDCLASSA& record) {
        std::lock_guard lock(mutex_);
        auto [entry, added] = classes_.try_emplace({record.hInstance, record.lpszClassName});
        if (!added) {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
        entry->second.name = record.lpszClassName;
        entry->second.record = record;
        entry->second.record.lpszClassName = entry->second.name.c_str();
        entry->second.record.lpszMenuName = nullptr;
        return static_cast<ATOM>(kFirstClassAtom + classes_.size() - 1);
    }

private:
    std::mutex mutex_;
    // Map nodes stay put, so the records handed out stay valid.
    std::map<std::pair<HINSTANCE, std::string>, WindowClass> classes_;
};

// Neither registry is ever destroyed: a lookup thread may still post to a
// window while the process exits.
ClassRegistry& Classes() {
    static auto* registry = new ClassRegistry;
    return *registry;
}

// Lives on the window's thread and turns each posted message's wake-up into
// one call of the window procedure there.
class MessageReceiver : public QObject {
public:
    explicit MessageReceiver(HWND window)
        : window_(window) {}
    bool event(QEvent* event) override;

private:
    HWND window_;
};

struct Window {
    const WindowClass* windowClass;
    std::vector<int32_t> words;
    std::deque<MSG> queue;
    std::unique_ptr<MessageReceiver> receiver;
};

// Windows are reached from every thread that posts to them; the lock is
// never held while a window procedure runs.
class WindowTable {
public:
    HWND Add(const WindowClass& windowClass) {
        std::lock_guard lock(mutex_);
        if (windows_.size() >= static_cast<size_t>(kWindowQuota)) {
            SetLastError(ERROR_NOT_ENOUGH_QUOTA);
            return 0;
        }
        // Handles are not reused, so a message meant for a destroyed
        // window can never reach a later one.
        if (++lastHandle_ == 0)
            ++lastHandle_;
        const size_t wordCount = static_cast<size_t>(windowClass.record.cbWndExtra) / 4;
        windows_[lastHandle_] = Window{&windowClass,
                                       std::vector<int32_t>(wordCount),
                                       {},
                                       std::make_unique<MessageReceiver>(lastHandle_)};
        return lastHandle_;
    }

    bool Remove(HWND window) {
        std::unique_ptr<MessageReceiver> receiver;
        {
            std::lock_guard lock(mutex_);
            auto found = windows_.find(window);
            if (found == windows_.end())
                return Fail();
            receiver = std::move(found->second.receiver);
            windows_.erase(found);
        }
        // Deleting the receiver discards the wake-ups still posted to it.
        return true;
    }

    bool Contains(HWND window) {
        std::lock_guard lock(mutex_);
        return windows_.contains(window);
    }

    const WindowClass* ClassOf(HWND window) {
        std::lock_guard lock(mutex_);
        Window* found = Find(window);
        return found == nullptr ? nullptr : found->windowClass;
    }

    // Swaps the word at byteIndex with value when exchange is set; gives the old value.
    int32_t AccessWord(HWND window, int32_t byteIndex, int32_t value, bool exchange) {
        std::lock_guard lock(mutex_);
        Window* found = Find(window);
        if (found == nullptr)
            return Fail();
        if (byteIndex < 0 || byteIndex % 4 != 0 ||
            static_cast<size_t>(byteIndex / 4) >= found->words.size()) {
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
        }
        int32_t& word = found->words[byteIndex / 4];
        return exchange ? std::exchange(word, value) : word;
    }

    bool Post(const MSG& message) {
        std::lock_guard lock(mutex_);
        Window* found = Find(message.hwnd);
        if (found == nullptr)
            return Fail();
        found->queue.push_back(message);
        QCoreApplication::postEvent(found->receiver.get(), new QEvent(kMessageWaiting));
        return true;
    }

    bool Peek(HWND window, uint32_t first, uint32_t last, MSG* message) {
        std::lock_guard lock(mutex_);
        Window* found = Find(window);
        if (found == nullptr)
            return Fail();
        const bool any = first == 0 && last == 0;
        for (const MSG& waiting : found->queue) {
            if (any || (waiting.message >= first && waiting.message <= last)) {
                *message = waiting;
                return true;
            }
        }
        return false;
    }

    // Whether the event is the wake-up of a posted message; if so, takes
    // the window's oldest message and its procedure out. The event is looked
    // at under this lock, under which its poster made it: that orders the
    // two threads in a way that thread checkers see, which Qt's own queue
    // lock is not.
    bool TakeMessage(HWND window, const QEvent& event, MSG* message, WNDPROC* procedure) {
        std::lock_guard lock(mutex_);
        if (event.type() != kMessageWaiting)
            return false;
        *procedure = nullptr;
        Window* found = Find(window);
        if (found == nullptr || found->queue.empty())
            return true;
        *message = found->queue.front();
        found->queue.pop_front();
        *procedure = found->windowClass->record.lpfnWndProc;
        return true;
    }

private:
    Window* Find(HWND window) {
        auto found = windows_.find(window);
        return found == windows_.end() ? nullptr : &found->second;
    }

    static bool Fail() {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }

    std::mutex mutex_;
    std::unordered_map<HWND, Window> windows_;
    HWND lastHandle_ = 0;
};

WindowTable& Windows() {
    static auto* table = new WindowTable;
    return *table;
}

bool MessageReceiver::event(QEvent* event) {
    MSG message;
    WNDPROC procedure;
    if (!Windows().TakeMessage(window_, *event, &message, &procedure))
        return QObject::event(event);
    if (procedure != nullptr)
        procedure(message.hwnd, message.message, message.wParam, message.lParam);
    return true;
}

} // namespace

HINSTANCE ModuleInstance() {
    return kModuleInstance;
}

int32_t GetClassInfoA(HINSTANCE hInstance, const char* lpClassName, WNDCLASSA* lpWndClass) {
    const WindowClass* found =
        lpClassName == nullptr ? nullptr : Classes().Find(hInstance, lpClassName);
    if (found == nullptr) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return 0;
    }
    *lpWndClass = found->record;
    return 1;
}

ATOM RegisterClassA(const WNDCLASSA* lpWndClass) {
    if (lpWndClass == nullptr || lpWndClass->lpszClassName == nullptr ||
        lpWndClass->lpfnWndProc == nullptr || lpWndClass->cbWndExtra < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return Classes().Register(*lpWndClass);
}

HWND CreateWindowExA(uint32_t /*dwExStyle*/, const char* lpClassName, const char* /*lpWindowName*/,
                     uint32_t /*dwStyle*/, int32_t /*X*/, int32_t /*Y*/, int32_t /*nWidth*/,
                     int32_t /*nHeight*/, HWND /*hWndParent*/, uint32_t /*hMenu*/,
                     HINSTANCE hInstance, uint32_t /*lpParam*/) {
    const WindowClass* windowClass =
        lpClassName == nullptr ? nullptr : Classes().Find(hInstance, lpClassName);
    if (windowClass == nullptr) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return 0;
    }
    const HWND window = Windows().Add(*windowClass);
    if (window == 0)
        return 0;
    // As on the platform: a window procedure may refuse its window.
    if (SendMessageA(window, WM_NCCREATE, 0, 0) == 0 ||
        SendMessageA(window, WM_CREATE, 0, 0) == -1) {
        Windows().Remove(window);
        return 0;
    }
    return window;
}

int32_t DestroyWindow(HWND hWnd) {
    return Windows().Remove(hWnd) ? 1 : 0;
}

int32_t IsWindow(HWND hWnd) {
    return Windows().Contains(hWnd) ? 1 : 0;
}

int32_t GetClassNameA(HWND hWnd, char* lpClassName, int32_t nMaxCount) {
    const WindowClass* windowClass = Windows().ClassOf(hWnd);
    if (windowClass == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (lpClassName == nullptr || nMaxCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const size_t length = std::min(windowClass->name.size(), static_cast<size_t>(nMaxCount) - 1);
    std::memcpy(lpClassName, windowClass->name.data(), length);
    lpClassName[length] = '\0';
    return static_cast<int32_t>(length);
}

int32_t SetWindowLongA(HWND hWnd, int32_t nIndex, int32_t dwNewLong) {
    return Windows().AccessWord(hWnd, nIndex, dwNewLong, true);
}

int32_t GetWindowLongA(HWND hWnd, int32_t nIndex) {
    return Windows().AccessWord(hWnd, nIndex, 0, false);
}

LRESULT DefWindowProcA(HWND /*hWnd*/, uint32_t Msg, WPARAM /*wParam*/, LPARAM /*lParam*/) {
    switch (Msg) {
    case WM_NCCREATE:        // let the window be made
    case WM_QUERYENDSESSION: // let the session end
    case WM_QUERYOPEN:       // let the window be restored
        return 1;
    default:
        return 0;
    }
}

LRESULT SendMessageA(HWND hWnd, uint32_t Msg, WPARAM wParam, LPARAM lParam) {
    const WindowClass* windowClass = Windows().ClassOf(hWnd);
    if (windowClass == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return windowClass->record.lpfnWndProc(hWnd, Msg, wParam, lParam);
}

int32_t PostMessageA(HWND hWnd, uint32_t Msg, WPARAM wParam, LPARAM lParam) {
    return Windows().Post(MSG{hWnd, Msg, wParam, lParam}) ? 1 : 0;
}

int32_t PeekMessageA(MSG* lpMsg, HWND hWnd, uint32_t wMsgFilterMin, uint32_t wMsgFilterMax) {
    return Windows().Peek(hWnd, wMsgFilterMin, wMsgFilterMax, lpMsg) ? 1 : 0;
}

} // namespace platform
