#include "platform/library_thread.h"

#include <windows.h>

namespace platform {

struct LibraryThread::Impl {
    HANDLE stopEvent = nullptr;
    HMODULE module = nullptr;
    volatile LONG running = 0;
    Body body = nullptr;
    LibraryThread* owner = nullptr;
};

static DWORD WINAPI library_thread_main(LPVOID arg) {
    auto* impl = static_cast<LibraryThread::Impl*>(arg);
    HMODULE module = impl->module;
    impl->body(*impl->owner);
    InterlockedExchange(&impl->running, 0);
    // Drops the reference taken at start and ends the thread without returning
    // into this library, which may be unloaded by that very call.
    FreeLibraryAndExitThread(module, 0);
    return 0;
}

bool LibraryThread::start(Body body) {
    if (!impl_) {
        impl_ = new Impl;
        impl_->stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        impl_->owner = this;
    }
    if (impl_->running) return false;
    ResetEvent(impl_->stopEvent);
    // Pin the library for the thread's lifetime.
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCSTR>(&library_thread_main), &module))
        return false;
    impl_->module = module;
    impl_->body = body;
    impl_->running = 1;
    HANDLE h = CreateThread(nullptr, 0, library_thread_main, impl_, 0, nullptr);
    if (!h) {
        impl_->running = 0;
        FreeLibrary(module);
        return false;
    }
    CloseHandle(h);  // the handle is not kept
    return true;
}

bool LibraryThread::sleep_unless_stopped(int ms) {
    return WaitForSingleObject(impl_->stopEvent, static_cast<DWORD>(ms)) == WAIT_TIMEOUT;
}

bool LibraryThread::stop_requested() const { return WaitForSingleObject(impl_->stopEvent, 0) == WAIT_OBJECT_0; }

void LibraryThread::stop_and_join() {
    // While the thread runs it holds the library, so this runs at unload only
    // after it ended, or at process exit, when Windows has ended it already.
    if (!impl_) return;
    SetEvent(impl_->stopEvent);
    if (!impl_->running) {
        CloseHandle(impl_->stopEvent);
        delete impl_;
        impl_ = nullptr;
    }
}

}  // namespace platform
