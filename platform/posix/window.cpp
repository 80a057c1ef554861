#include "platform/window.h"

#include <dlfcn.h>

// No window system here: a test host that defines these functions plays it.
// Without them there is no game window, and nothing is ever subclassed.
namespace platform {

namespace {

struct Hooks {
    WindowHandle (*find)(const char*) = nullptr;
    WindowProc (*subclass)(WindowHandle, WindowProc) = nullptr;
    WindowProc (*procedure)(WindowHandle) = nullptr;
    WindowProc defproc = nullptr;
};

// Resolved once when the library loads: the window-hook thread must never call
// dlsym, which waits for the loader lock that an unloading dlclose holds while
// it joins that very thread.
const Hooks hooks = [] {
    Hooks h;
    h.find = reinterpret_cast<decltype(h.find)>(dlsym(RTLD_DEFAULT, "grn_testhost_find_window"));
    h.subclass = reinterpret_cast<decltype(h.subclass)>(dlsym(RTLD_DEFAULT, "grn_testhost_subclass_window"));
    h.procedure = reinterpret_cast<decltype(h.procedure)>(dlsym(RTLD_DEFAULT, "grn_testhost_window_proc"));
    h.defproc = reinterpret_cast<WindowProc>(dlsym(RTLD_DEFAULT, "grn_testhost_default_window_proc"));
    return h;
}();

}  // namespace

WindowHandle find_top_level_window(const char* className) { return hooks.find ? hooks.find(className) : nullptr; }

WindowProc window_procedure(WindowHandle window) {
    return hooks.procedure ? hooks.procedure(window) : nullptr;
}

WindowProc subclass_window(WindowHandle window, WindowProc proc) {
    return hooks.subclass ? hooks.subclass(window, proc) : nullptr;
}

std::intptr_t call_window_proc(WindowProc previous, WindowHandle window, unsigned int msg, std::uintptr_t wparam,
                               std::intptr_t lparam) {
    return previous ? previous(window, msg, wparam, lparam) : 0;
}

std::intptr_t default_window_proc(WindowHandle window, unsigned int msg, std::uintptr_t wparam,
                                  std::intptr_t lparam) {
    return hooks.defproc ? hooks.defproc(window, msg, wparam, lparam) : 0;
}

}  // namespace platform
