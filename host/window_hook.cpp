#include "window_hook.h"

#include "platform/library_thread.h"
#include "platform/window.h"
#include "plugin.h"
#include "process_state.h"

namespace grn {

namespace {

constexpr char kGameWindowClass[] = "D3D Window";
constexpr int kRetryMs = 500;

platform::LibraryThread& hook_thread() {
    static platform::LibraryThread thread;
    return thread;
}

// The game window's procedure while we are in front of it. Runs on the host's
// thread, like every other entry into the script.
std::intptr_t GRN_WINAPI key_handler(platform::WindowHandle window, unsigned int msg, std::uintptr_t wparam,
                                     std::intptr_t lparam) {
    auto& state = process();
    auto previous = reinterpret_cast<platform::WindowProc>(state.previousWindowProc.load());
    // Only when the game's procedure could not be read at all.
    if (!previous) return platform::default_window_proc(window, msg, wparam, lparam);
    if (msg != platform::kWmKeyDown) return platform::call_window_proc(previous, window, msg, wparam, lparam);

    const bool back = wparam == platform::kVkBack;
    const bool escape = wparam == platform::kVkEscape;
    GravelrunnerPlugin* plugin = state.currentPlugin;
    if (back && state.menuActive && plugin) plugin->script().call_handler("_BACK");
    if (escape && state.menuActive && !state.inStage && plugin) plugin->script().call_handler("_ESCAPE");
    if (wparam == platform::kVkF1) state.overlayMode = (state.overlayMode + 1) % 4;

    // In the menu, Backspace and Escape are ours: the host's own procedure
    // would otherwise leave its plug-in page. The flags are read after the
    // script ran: Escape on the main menu calls quitplugin, and that same key
    // press must reach the game, or the player is trapped on our page.
    if ((back || escape) && state.menuActive && !state.inStage)
        return platform::default_window_proc(window, msg, wparam, lparam);
    return platform::call_window_proc(previous, window, msg, wparam, lparam);
}

void look_for_window(platform::LibraryThread& self) {
    auto& state = process();
    for (;;) {
        if (platform::WindowHandle window = platform::find_top_level_window(kGameWindowClass)) {
            // Subclassed at most once per process, however many plug-ins were made.
            if (!state.windowSubclassed.exchange(true)) {
                state.window = window;
                // The previous procedure is stored before the swap: ours may
                // run the moment it is installed, and every message of that
                // moment must still reach the game's own procedure.
                platform::WindowProc previous = platform::window_procedure(window);
                state.previousWindowProc = reinterpret_cast<void*>(previous);
                platform::WindowProc replaced = platform::subclass_window(window, &key_handler);
                // Someone else swapped in between: theirs is the one to call.
                if (replaced && replaced != previous)
                    state.previousWindowProc = reinterpret_cast<void*>(replaced);
            }
            return;
        }
        if (!self.sleep_unless_stopped(kRetryMs)) return;
    }
}

}  // namespace

void start_window_hook_thread() { hook_thread().start(&look_for_window); }

void stop_window_hook_thread() { hook_thread().stop_and_join(); }

}  // namespace grn
