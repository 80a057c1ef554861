#pragma once
// The game window: finding it, putting our procedure in front of its own, and
// passing messages on. Windows does this for real; on Linux there are no
// windows and a test host that defines the grn_testhost_* hooks plays the
// window system (see testing/testhost/fake_window.cpp).
#include <cstdint>

#if defined(_WIN32) && defined(__i386__)
#define GRN_WINAPI __stdcall
#else
#define GRN_WINAPI
#endif

namespace platform {

using WindowHandle = void*;
// The window procedure's shape (WNDPROC).
using WindowProc = std::intptr_t(GRN_WINAPI*)(WindowHandle, unsigned int msg, std::uintptr_t wparam,
                                              std::intptr_t lparam);

inline constexpr unsigned int kWmKeyDown = 0x0100;
inline constexpr unsigned int kVkBack = 0x08;
inline constexpr unsigned int kVkEscape = 0x1B;
inline constexpr unsigned int kVkF1 = 0x70;

// A top-level window of the class, any title; null when there is none.
WindowHandle find_top_level_window(const char* className);
// The window's current procedure; null when it cannot be read.
WindowProc window_procedure(WindowHandle window);
// Installs `proc` as the window's procedure; the previous one, or null on failure.
WindowProc subclass_window(WindowHandle window, WindowProc proc);
std::intptr_t call_window_proc(WindowProc previous, WindowHandle window, unsigned int msg, std::uintptr_t wparam,
                               std::intptr_t lparam);
std::intptr_t default_window_proc(WindowHandle window, unsigned int msg, std::uintptr_t wparam,
                                  std::intptr_t lparam);

}  // namespace platform
