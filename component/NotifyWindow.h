#pragma once

// The little of a window manager that a hidden notification window needs:
// window classes, windows that carry extra 32-bit words, a window procedure
// per class, and messages that any thread may post to a window and that the
// Qt event loop of the window's own thread delivers (the main loop and every
// nested loop alike). Errors are reported through platform::GetLastError.

#include "engine/Platform.h"

#include <cstdint>

namespace platform {

using HWND = uint32_t;
using HINSTANCE = uint32_t;
using ATOM = uint16_t;
using WPARAM = uint32_t;
using LPARAM = int32_t;
using LRESULT = int32_t;
using WNDPROC = LRESULT (*)(HWND hWnd, uint32_t Msg, WPARAM wParam, LPARAM lParam);

struct WNDCLASSA {
    uint32_t style;
    WNDPROC lpfnWndProc;
    int32_t cbClsExtra;
    int32_t cbWndExtra;
    HINSTANCE hInstance;
    uint32_t hIcon;
    uint32_t hCursor;
    uint32_t hbrBackground;
    const char* lpszMenuName;
    const char* lpszClassName;
};

struct MSG {
    HWND hwnd;
    uint32_t message;
    WPARAM wParam;
    LPARAM lParam;
};

inline constexpr uint32_t WS_POPUP = 0x80000000u;
inline constexpr uint32_t WS_EX_TOOLWINDOW = 0x00000080u;

inline constexpr uint32_t WM_CREATE = 0x0001;
inline constexpr uint32_t WM_QUERYENDSESSION = 0x0011;
inline constexpr uint32_t WM_QUERYOPEN = 0x0013;
inline constexpr uint32_t WM_NCCREATE = 0x0081;
inline constexpr uint32_t WM_USER = 0x0400;

inline constexpr uint32_t ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr uint32_t ERROR_CANNOT_FIND_WND_CLASS = 1407;
inline constexpr uint32_t ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr uint32_t ERROR_INVALID_INDEX = 1413;
inline constexpr uint32_t ERROR_NOT_ENOUGH_QUOTA = 1816;

// How many windows one process may hold at a time.
inline constexpr int kWindowQuota = 10000;

// The instance handle of this program's module.
HINSTANCE ModuleInstance();

// Non-zero when the class is registered for the instance; fills wndClass.
int32_t GetClassInfoA(HINSTANCE hInstance, const char* lpClassName, WNDCLASSA* lpWndClass);
// The class atom, 0 on failure. Classes stay registered until the process ends.
ATOM RegisterClassA(const WNDCLASSA* lpWndClass);

// Makes a window on the calling thread, whose event loop will deliver its
// posted messages. WM_NCCREATE and WM_CREATE reach the window procedure
// before this returns, while the extra words are still 0. Position, size,
// parent, menu and creation parameter are kept by nobody: the windows are
// never shown.
HWND CreateWindowExA(uint32_t dwExStyle, const char* lpClassName, const char* lpWindowName,
                     uint32_t dwStyle, int32_t X, int32_t Y, int32_t nWidth, int32_t nHeight,
                     HWND hWndParent, uint32_t hMenu, HINSTANCE hInstance, uint32_t lpParam);
// On the window's own thread. Messages still queued for it are dropped.
int32_t DestroyWindow(HWND hWnd);
int32_t IsWindow(HWND hWnd);
int32_t GetClassNameA(HWND hWnd, char* lpClassName, int32_t nMaxCount);

// The extra word at byte offset nIndex; Set gives the previous value.
int32_t SetWindowLongA(HWND hWnd, int32_t nIndex, int32_t dwNewLong);
int32_t GetWindowLongA(HWND hWnd, int32_t nIndex);

LRESULT DefWindowProcA(HWND hWnd, uint32_t Msg, WPARAM wParam, LPARAM lParam);
// Calls the window procedure at once; on the window's own thread.
LRESULT SendMessageA(HWND hWnd, uint32_t Msg, WPARAM wParam, LPARAM lParam);
// Queues the message for the window; from any thread. 0 when there is no such window.
int32_t PostMessageA(HWND hWnd, uint32_t Msg, WPARAM wParam, LPARAM lParam);
// Whether a message numbered within [wMsgFilterMin, wMsgFilterMax] waits for
// the window, copied into lpMsg; it stays queued. A range of 0, 0 takes any.
int32_t PeekMessageA(MSG* lpMsg, HWND hWnd, uint32_t wMsgFilterMin, uint32_t wMsgFilterMax);

} // namespace platform
