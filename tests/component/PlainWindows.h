#pragma once

// Windows of the tests' own, of a class that lets every message go by.

#include "component/NotifyWindow.h"

#include <gtest/gtest.h>

// A new such window, 0 when none can be made (see platform::GetLastError).
inline platform::HWND CreatePlainWindow() {
    platform::WNDCLASSA plain{};
    plain.lpfnWndProc = platform::DefWindowProcA;
    plain.hInstance = platform::ModuleInstance();
    plain.lpszClassName = "PlainWindowClass";
    platform::WNDCLASSA found;
    if (!platform::GetClassInfoA(plain.hInstance, plain.lpszClassName, &found)) {
        EXPECT_NE(platform::RegisterClassA(&plain), 0);
    }
    return platform::CreateWindowExA(0, plain.lpszClassName, "", platform::WS_POPUP, 0, 0, 0, 0, 0,
                                     0, plain.hInstance, 0);
}
