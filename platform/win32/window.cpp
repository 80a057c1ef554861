/*
 * Thin wrappers over the ANSI window calls for replacing a window's procedure: find the window,
 * subclass it, and hand messages on to the procedure that subclass_window returned.
 */
#include "platform/window.h"

#include <windows.h>

namespace platform {

WindowHandle find_top_level_window(const char* className) { return FindWindowA(className, nullptr); }

WindowProc window_procedure(WindowHandle window) {
    return reinterpret_cast<WindowProc>(GetWindowLongPtrA(static_cast<HWND>(window), GWLP_WNDPROC));
}

WindowProc subclass_window(WindowHandle window, WindowProc proc) {
    // Success leaves the last error untouched, so it is cleared first: a zero result then counts
    // as failure only with an error set.
    SetLastError(0);
    LONG_PTR previous =
        SetWindowLongPtrA(static_cast<HWND>(window), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc));
    if (previous == 0 && GetLastError() != 0) return nullptr;
    return reinterpret_cast<WindowProc>(previous);
}

std::intptr_t call_window_proc(WindowProc previous, WindowHandle window, unsigned int msg, std::uintptr_t wparam,
                               std::intptr_t lparam) {
    // The previous value may be a special handle, not a callable address, so it is never called
    // directly.
    return CallWindowProcA(reinterpret_cast<WNDPROC>(previous), static_cast<HWND>(window), msg, wparam, lparam);
}

std::intptr_t default_window_proc(WindowHandle window, unsigned int msg, std::uintptr_t wparam,
                                  std::intptr_t lparam) {
    return DefWindowProcA(static_cast<HWND>(window), msg, wparam, lparam);
}

}  // namespace platform
