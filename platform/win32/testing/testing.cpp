// Real windows for Windows test hosts (run under Wine with a display).
#include "platform/testing.h"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace platform::testing {

struct GameWindow::Impl {
    GameWindow* owner;
    HWND hwnd = nullptr;
};

namespace {

std::atomic<GameWindow::Impl*> g_window{nullptr};
constexpr char kClass[] = "D3D Window";

LRESULT CALLBACK host_procedure(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (auto* impl = g_window.load(); impl && impl->hwnd == hwnd)
        impl->owner->hostReceived.push_back({msg, wparam});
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

// The window's own text, read without a message: the dialog's thread may
// be waiting (in a cancel sequence, or in a message box's loop).
std::string text_of(HWND window) {
    wchar_t wide[256] = {};
    InternalGetWindowText(window, wide, 256);
    char text[512] = {};
    WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof text, nullptr, nullptr);
    return text;
}

struct DialogSearch {
    DWORD self;
    std::vector<HWND> found;
};

BOOL CALLBACK collect_dialog(HWND window, LPARAM arg) {
    auto* search = reinterpret_cast<DialogSearch*>(arg);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    char cls[16] = {};
    if (pid == search->self && IsWindowVisible(window) && GetClassNameA(window, cls, sizeof cls) &&
        lstrcmpA(cls, "#32770") == 0)
        search->found.push_back(window);
    return TRUE;
}

// This process's visible dialogs, top first. Every one, not only the first
// FindWindow meets: a closed dialog stays, hidden, until Wine destroys it (up
// to two seconds later on a display without a window manager), and may lie
// above the next one.
std::vector<HWND> visible_dialogs() {
    DialogSearch search{GetCurrentProcessId(), {}};
    EnumWindows(collect_dialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

}  // namespace

MessageBoxWatcher::MessageBoxWatcher() : impl_(new Impl) {
    impl_->thread = std::thread([impl = impl_] {
        while (!impl->stop) {
            for (HWND box : visible_dialogs()) {
                // A message box has an OK button; other dialogs (the update
                // loader's progress dialog) are not this watcher's to answer.
                if (!GetDlgItem(box, IDOK)) continue;
                std::string text;
                EnumChildWindows(box, find_static_text, reinterpret_cast<LPARAM>(&text));
                {
                    std::lock_guard lock(impl->mutex);
                    impl->texts.push_back(text);
                    impl->captions.push_back(text_of(box));
                }
                PostMessageA(box, WM_COMMAND, IDOK, 0);
                for (int i = 0; i < 200 && IsWindow(box) && IsWindowVisible(box); ++i) Sleep(10);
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

struct DialogWatcher::Impl {
    Impl(std::string t, int id, std::string when, Close h)
        : title(std::move(t)), textId(id), cancelWhen(std::move(when)), how(h) {}

    std::string title;
    int textId;
    std::string cancelWhen;
    Close how;
    std::atomic<bool> stop{false};
    mutable std::mutex mutex;
    int shown = 0;
    std::vector<std::string> texts;
    int cancelToCloseMs = -1;
    std::thread thread;

    void watch() {
        // A dialog counts once however often it is hidden and shown again; a
        // handle is forgotten once its window is gone, as the system may hand
        // it to a later window.
        std::set<HWND> counted;
        HWND pressed = nullptr;
        DWORD pressedAt = 0;
        std::string lastText;
        while (!stop) {
            std::erase_if(counted, [](HWND window) { return !IsWindow(window); });
            std::vector<HWND> dialogs = visible_dialogs();
            std::erase_if(dialogs, [this](HWND dialog) { return text_of(dialog) != title; });
            for (HWND dialog : dialogs)
                if (counted.insert(dialog).second) {
                    std::lock_guard lock(mutex);
                    ++shown;
                }
            for (HWND dialog : dialogs) {
                const std::string text = text_of(GetDlgItem(dialog, textId));
                if (!text.empty() && lastText != text) {
                    std::lock_guard lock(mutex);
                    texts.push_back(text);
                }
                lastText = text;
                if (!pressed && !cancelWhen.empty() && cancelWhen == text) {
                    pressed = dialog;
                    pressedAt = GetTickCount();
                    if (how == Close::window_menu)
                        PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
                    else
                        PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
                }
            }
            // Closed is hidden (see above).
            if (pressed && (!IsWindow(pressed) || !IsWindowVisible(pressed))) {
                std::lock_guard lock(mutex);
                if (cancelToCloseMs < 0) cancelToCloseMs = static_cast<int>(GetTickCount() - pressedAt);
            }
            Sleep(5);
        }
    }
};

DialogWatcher::DialogWatcher(std::string title, int textId, std::string cancelWhen, Close how)
    : impl_(new Impl(std::move(title), textId, std::move(cancelWhen), how)) {
    impl_->thread = std::thread([impl = impl_] { impl->watch(); });
}

DialogWatcher::~DialogWatcher() {
    impl_->stop = true;
    impl_->thread.join();
    delete impl_;
}

int DialogWatcher::shown() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->shown;
}

std::vector<std::string> DialogWatcher::texts() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->texts;
}

int DialogWatcher::cancel_to_close_ms() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->cancelToCloseMs;
}

}  // namespace platform::testing
