// Real windows for Windows test hosts (run under Wine with a display).
#include <windows.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/testing.h"

namespace platform::testing {

struct GameWindow::Impl {
    GameWindow* owner;
    HWND hwnd = nullptr;
};

namespace {

std::atomic<GameWindow::Impl*> g_window{nullptr};
constexpr char kClass[] = "D3D Window";

LRESULT CALLBACK host_procedure(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (auto* impl = g_window.load(); impl && impl->hwnd == hwnd) impl->owner->hostReceived.push_back({msg, wparam});
    return DefWindowProcA(hwnd, msg, wparam, lparam);
}

}  // namespace

GameWindow::GameWindow() : impl_(new Impl{this}) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = host_procedure;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = kClass;
    RegisterClassA(&wc);  // fails harmlessly when a previous window registered it
    g_window = impl_;
    impl_->hwnd = CreateWindowExA(0, kClass, "Gravelrunner test host", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480,
                                  nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    // Creation messages are not what tests look at.
    hostReceived.clear();
}

GameWindow::~GameWindow() {
    if (impl_->hwnd) DestroyWindow(impl_->hwnd);
    g_window = nullptr;
    delete impl_;
}

bool GameWindow::valid() const { return impl_->hwnd != nullptr; }
bool GameWindow::can_watch_default_procedure() { return false; }

void GameWindow::send(unsigned int msg, std::uintptr_t wparam, std::intptr_t lparam) {
    SendMessageA(impl_->hwnd, msg, wparam, lparam);
}

bool GameWindow::subclassed() const {
    return reinterpret_cast<WNDPROC>(GetWindowLongPtrA(impl_->hwnd, GWLP_WNDPROC)) != host_procedure;
}

void GameWindow::deliver_during_subclass(unsigned int, std::uintptr_t) {}
bool GameWindow::can_deliver_during_subclass() { return false; }

void GameWindow::pump() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
}

struct MessageBoxWatcher::Impl {
    std::atomic<bool> stop{false};
    mutable std::mutex mutex;
    std::vector<std::string> texts, captions;
    std::thread thread;
};

namespace {

BOOL CALLBACK find_static_text(HWND child, LPARAM arg) {
    char cls[32] = {};
    GetClassNameA(child, cls, sizeof cls);
    if (lstrcmpiA(cls, "Static") == 0) {
        char text[1024] = {};
        GetWindowTextA(child, text, sizeof text);
        if (text[0]) {
            *reinterpret_cast<std::string*>(arg) = text;
            return FALSE;
        }
    }
    return TRUE;
}

}  // namespace

MessageBoxWatcher::MessageBoxWatcher() : impl_(new Impl) {
    impl_->thread = std::thread([impl = impl_] {
        const DWORD self = GetCurrentProcessId();
        while (!impl->stop) {
            HWND box = FindWindowA("#32770", nullptr);
            DWORD pid = 0;
            if (box) GetWindowThreadProcessId(box, &pid);
            if (box && pid == self && IsWindowVisible(box)) {
                char caption[256] = {};
                GetWindowTextA(box, caption, sizeof caption);
                std::string text;
                EnumChildWindows(box, find_static_text, reinterpret_cast<LPARAM>(&text));
                {
                    std::lock_guard lock(impl->mutex);
                    impl->texts.push_back(text);
                    impl->captions.push_back(caption);
                }
                PostMessageA(box, WM_COMMAND, IDOK, 0);
                for (int i = 0; i < 200 && IsWindow(box); ++i) Sleep(10);
            }
            Sleep(20);
        }
    });
}

MessageBoxWatcher::~MessageBoxWatcher() {
    impl_->stop = true;
    impl_->thread.join();
    delete impl_;
}

std::vector<std::string> MessageBoxWatcher::texts() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->texts;
}

std::vector<std::string> MessageBoxWatcher::captions() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->captions;
}

}  // namespace platform::testing
