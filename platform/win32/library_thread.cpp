#include "platform/library_thread.h"

#include <windows.h>

namespace platform {

struct LibraryThread::Impl {
    HANDLE stopEvent = nullptr;
    HANDLE thread = nullptr;  // the last thread started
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
    if (impl_->thread) {
        // It has left its body; nothing of it needs waiting for.
        CloseHandle(impl_->thread);
        impl_->thread = nullptr;
    }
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
    impl_->thread = h;
    return true;
}

bool LibraryThread::running() const { return impl_ && impl_->running; }

bool LibraryThread::sleep_unless_stopped(int ms) {
    return WaitForSingleObject(impl_->stopEvent, static_cast<DWORD>(ms)) == WAIT_TIMEOUT;
}

bool LibraryThread::stop_requested() const { return WaitForSingleObject(impl_->stopEvent, 0) == WAIT_OBJECT_0; }

void LibraryThread::stop_and_join() {
    if (!impl_) return;
    SetEvent(impl_->stopEvent);
    // Waits only for a thread that is alive and still in its body. At unload
    // there is none: in its body a thread holds the library, and at the
    // process's end Windows has ended every thread already (their handles are
    // signalled). A thread past its body may be waiting for the loader lock
    // that the unloading caller holds, so it is never waited for.
    while (impl_->running && impl_->thread && WaitForSingleObject(impl_->thread, 10) == WAIT_TIMEOUT) {
    }
    if (impl_->thread) CloseHandle(impl_->thread);
    CloseHandle(impl_->stopEvent);
    delete impl_;
    impl_ = nullptr;
}

}  // namespace platform
