#include "platform/progress_dialog.h"

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <atomic>
#include <mutex>

namespace platform {

namespace {

// Requests from the worker, handled on the dialog's own thread.
constexpr UINT kSetText = WM_APP + 1;      // the text waits in Impl::text
constexpr UINT kSetProgress = WM_APP + 2;  // wparam: percent
constexpr UINT kClose = WM_APP + 3;        // wparam: result

constexpr DWORD kWorkerWaitMs = 500;
constexpr std::size_t kMaxTitle = 255;

HMODULE own_module() {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&init_progress_controls), &module);
    return module;
}

}  // namespace

struct ProgressDialog::Impl {
    Impl(ProgressDialog* o, ProgressDialogResource r, std::string t, bool a, Work w, void* c)
        : owner(o), resource(r), title(std::move(t)), allowCancel(a), work(w), context(c) {}

    ProgressDialog* owner;
    ProgressDialogResource resource;
    std::string title;
    bool allowCancel;
    Work work;
    void* context;

    HANDLE worker = nullptr;
    std::atomic<HWND> window{nullptr};
    std::atomic<bool> running{false};
    std::atomic<bool> cancelled{false};
    std::mutex textLock;
    std::string text;

    // Waits up to `ms` for the worker to leave the work function.
    void wait_for_worker(DWORD ms) {
        for (DWORD waited = 0; running && waited < ms; waited += 10) Sleep(10);
    }

    // Where the worker is, for reset(): one atomic, so that the worker leaving
    // the work function and reset() deciding to end it cannot cross.
    enum Phase : int { kStarting, kInside, kLeaving, kSkipped, kKilled };
    std::atomic<int> phase{kStarting};

    void reset() {
        cancelled = true;
        if (worker) {
            // A worker that has not begun yet is told to return at once.
            int expected = kStarting;
            phase.compare_exchange_strong(expected, kSkipped);
            if (WaitForSingleObject(worker, kWorkerWaitMs) == WAIT_TIMEOUT) {
                // Only a worker still inside the work function after the wait
                // is stuck, and goes by force. One that has left it is only
                // finishing its exit (thread-detach notifications and TLS
                // callbacks, under the loader lock): killed there, it would
                // leave the lock held and the next LoadLibrary waiting for
                // ever, so it is waited for.
                expected = kInside;
                if (phase.compare_exchange_strong(expected, kKilled)) TerminateThread(worker, 0);
                WaitForSingleObject(worker, INFINITE);
            }
            CloseHandle(worker);
            worker = nullptr;
        }
        phase = kStarting;
        running = false;
        cancelled = false;
        window = nullptr;
    }

    static DWORD WINAPI worker_main(LPVOID arg) {
        auto* self = static_cast<Impl*>(arg);
        int expected = kStarting;
        if (!self->phase.compare_exchange_strong(expected, kInside)) return 0;
        self->running = true;
        WPARAM result = ProgressDialog::kFailed;
        if (!self->cancelled) result = self->work(*self->owner, self->context) ? kDone : kFailed;
        expected = kInside;
        if (!self->phase.compare_exchange_strong(expected, kLeaving)) {
            // reset() chose to terminate this thread: wait for it here.
            for (;;) Sleep(INFINITE);
        }
        self->running = false;
        HWND window = self->window;
        if (!self->cancelled && window) PostMessageA(window, kClose, result, 0);
        return 0;
    }

    void set_close_enabled(HWND dialog, bool enabled) {
        EnableWindow(GetDlgItem(dialog, IDCANCEL), enabled);
        EnableMenuItem(GetSystemMenu(dialog, FALSE), SC_CLOSE,
                       MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
    }

    void open(HWND dialog) {
        if (!allowCancel) set_close_enabled(dialog, false);
        SetDlgItemTextA(dialog, resource.text, "");
        SendDlgItemMessageA(dialog, resource.progress, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
        SendDlgItemMessageA(dialog, resource.progress, PBM_SETPOS, 0, 0);
        SetWindowTextA(dialog, title.c_str());
        window = dialog;
        worker = CreateThread(nullptr, 0, &worker_main, this, 0, nullptr);
        if (!worker) EndDialog(dialog, kFailed);
    }

    void cancel(HWND dialog) {
        if (cancelled) return;
        cancelled = true;
        SetDlgItemTextA(dialog, resource.text, "Termination Initiated..");
        set_close_enabled(dialog, false);
        wait_for_worker(kWorkerWaitMs);
        if (running) {
            SetDlgItemTextA(dialog, resource.text, "Termination Complete ..Shutting Down !!");
            wait_for_worker(kWorkerWaitMs);
        }
        EndDialog(dialog, kCancelled);
    }

    static INT_PTR CALLBACK procedure(HWND dialog, UINT msg, WPARAM wparam, LPARAM lparam) {
        auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrA(dialog, DWLP_USER));
        switch (msg) {
            case WM_INITDIALOG:
                SetWindowLongPtrA(dialog, DWLP_USER, lparam);
                reinterpret_cast<Impl*>(lparam)->open(dialog);
                return TRUE;
            case WM_COMMAND:
                if (LOWORD(wparam) == IDCANCEL && self) self->cancel(dialog);
                return TRUE;
            case WM_CLOSE:
                if (self && (self->allowCancel && !self->cancelled)) self->cancel(dialog);
                return TRUE;
            case kSetText: {
                std::string text;
                if (self) {
                    std::lock_guard guard(self->textLock);
                    text = self->text;
                }
                if (self) SetDlgItemTextA(dialog, self->resource.text, text.c_str());
                return TRUE;
            }
            case kSetProgress:
                if (self) SendDlgItemMessageA(dialog, self->resource.progress, PBM_SETPOS, wparam, 0);
                return TRUE;
            case kClose:
                EndDialog(dialog, static_cast<INT_PTR>(wparam));
                return TRUE;
            default:
                return FALSE;
        }
    }
};

ProgressDialog::ProgressDialog(ProgressDialogResource resource, std::string title, bool allowCancel,
                               Work work, void* context)
    : impl_(new Impl(this, resource, std::move(title), allowCancel, work, context)) {
    if (impl_->title.size() > kMaxTitle) impl_->title.resize(kMaxTitle);
}

ProgressDialog::~ProgressDialog() {
    impl_->reset();
    delete impl_;
}

int ProgressDialog::show() {
    impl_->reset();
    const INT_PTR result = DialogBoxParamA(own_module(), MAKEINTRESOURCEA(impl_->resource.dialog), nullptr,
                                           &Impl::procedure, reinterpret_cast<LPARAM>(impl_));
    if (result == -1 || result == 0) return kNotShown;
    return static_cast<int>(result);
}

void ProgressDialog::set_text(const char* text) {
    {
        std::lock_guard guard(impl_->textLock);
        impl_->text = text;
    }
    if (HWND window = impl_->window) PostMessageA(window, kSetText, 0, 0);
}

void ProgressDialog::set_progress(int percent) {
    if (HWND window = impl_->window) PostMessageA(window, kSetProgress, static_cast<WPARAM>(percent), 0);
}

bool ProgressDialog::cancelled() const { return impl_->cancelled; }

void init_progress_controls() {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
}

}  // namespace platform
