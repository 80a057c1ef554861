// The fake window system of Linux test hosts. The plug-in's platform layer
// finds these hooks in the program (they are exported from test programs) and
// so sees one game window, a host procedure and a default procedure, all in
// memory, with every message recorded.

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/testing.h"
#include "platform/window.h"

namespace platform::testing {

struct GameWindow::Impl {
    GameWindow* owner;
    std::atomic<WindowProc> current{nullptr};
    // Set once the replacement is over, the message of that moment included.
    std::atomic<bool> replaced{false};
    bool deliver = false;
    unsigned int deliverMsg = 0;
    std::uintptr_t deliverWparam = 0;
};

struct MessageBoxWatcher::Impl {};

namespace {

// The plug-in's window-hook thread finds and subclasses the window while the
// test owns it: both sides go through this lock, so a window is never freed
// under the thread (and the thread's writes are ordered before the free).
std::mutex g_window_mutex;
std::atomic<GameWindow::Impl*> g_window{nullptr};
std::mutex g_boxes_mutex;
std::vector<std::string> g_box_texts;
std::vector<std::string> g_box_captions;

std::intptr_t host_procedure(WindowHandle window, unsigned int msg, std::uintptr_t wparam, std::intptr_t) {
    auto* impl = static_cast<GameWindow::Impl*>(window);
    impl->owner->hostReceived.push_back({msg, wparam});
    return 0;
}

}  // namespace

GameWindow::GameWindow() : impl_(new Impl{this}) {
    impl_->current = &host_procedure;
    std::lock_guard lock(g_window_mutex);
    g_window = impl_;
}

GameWindow::~GameWindow() {
    std::lock_guard lock(g_window_mutex);
    g_window = nullptr;
    delete impl_;
}

bool GameWindow::valid() const { return true; }
bool GameWindow::can_watch_default_procedure() { return true; }

void GameWindow::send(unsigned int msg, std::uintptr_t wparam, std::intptr_t lparam) {
    impl_->current.load()(impl_, msg, wparam, lparam);
}

bool GameWindow::subclassed() const { return impl_->replaced.load(); }

void GameWindow::deliver_during_subclass(unsigned int msg, std::uintptr_t wparam) {
    std::lock_guard lock(g_window_mutex);
    impl_->deliver = true;
    impl_->deliverMsg = msg;
    impl_->deliverWparam = wparam;
}
bool GameWindow::can_deliver_during_subclass() { return true; }

void GameWindow::pump() {}

MessageBoxWatcher::MessageBoxWatcher() : impl_(nullptr) {
    std::lock_guard lock(g_boxes_mutex);
    g_box_texts.clear();
    g_box_captions.clear();
}

MessageBoxWatcher::~MessageBoxWatcher() = default;

std::vector<std::string> MessageBoxWatcher::texts() const {
    std::lock_guard lock(g_boxes_mutex);
    return g_box_texts;
}

std::vector<std::string> MessageBoxWatcher::captions() const {
    std::lock_guard lock(g_boxes_mutex);
    return g_box_captions;
}

}  // namespace platform::testing

using platform::WindowHandle;
using platform::WindowProc;
using platform::testing::g_window;
using platform::testing::g_window_mutex;

#define GRN_TESTHOST_HOOK extern "C" __attribute__((visibility("default"), used))

GRN_TESTHOST_HOOK WindowHandle grn_testhost_find_window(const char* className) {
    if (!className || std::strcmp(className, "D3D Window") != 0) return nullptr;
    std::lock_guard lock(g_window_mutex);
    return g_window.load();
}

GRN_TESTHOST_HOOK WindowProc grn_testhost_subclass_window(WindowHandle window, WindowProc proc) {
    std::lock_guard lock(g_window_mutex);
    auto* impl = static_cast<platform::testing::GameWindow::Impl*>(window);
    if (!impl || impl != g_window.load()) return nullptr;
    WindowProc previous = impl->current.exchange(proc);
    if (impl->deliver) {
        impl->deliver = false;
        proc(impl, impl->deliverMsg, impl->deliverWparam, 0);
    }
    impl->replaced = true;
    return previous;
}

GRN_TESTHOST_HOOK WindowProc grn_testhost_window_proc(WindowHandle window) {
    std::lock_guard lock(g_window_mutex);
    auto* impl = static_cast<platform::testing::GameWindow::Impl*>(window);
    if (!impl || impl != g_window.load()) return nullptr;
    return impl->current.load();
}

GRN_TESTHOST_HOOK std::intptr_t grn_testhost_default_window_proc(WindowHandle window, unsigned int msg,
                                                                 std::uintptr_t wparam, std::intptr_t) {
    if (auto* impl = static_cast<platform::testing::GameWindow::Impl*>(window))
        impl->owner->defaultReceived.push_back({msg, wparam});
    return 0;
}

GRN_TESTHOST_HOOK void grn_testhost_message_box(const char* text, const char* caption) {
    std::lock_guard lock(platform::testing::g_boxes_mutex);
    platform::testing::g_box_texts.push_back(text ? text : "");
    platform::testing::g_box_captions.push_back(caption ? caption : "");
}
