#include "platform/event.h"

#include <windows.h>

namespace platform {

struct ManualResetEvent::Impl {
    HANDLE handle;
};

ManualResetEvent::ManualResetEvent() : impl_(std::make_unique<Impl>(Impl{CreateEventA(nullptr, TRUE, FALSE, nullptr)})) {}

ManualResetEvent::~ManualResetEvent() {
    if (impl_->handle) CloseHandle(impl_->handle);
}

void ManualResetEvent::set() {
    if (impl_->handle) SetEvent(impl_->handle);
}

void ManualResetEvent::reset() {
    if (impl_->handle) ResetEvent(impl_->handle);
}

bool ManualResetEvent::wait(int timeout_ms) {
    // Without an event object (creation failed) the waiter still sleeps its time.
    if (!impl_->handle) {
        Sleep(static_cast<DWORD>(timeout_ms < 0 ? 0 : timeout_ms));
        return false;
    }
    return WaitForSingleObject(impl_->handle, static_cast<DWORD>(timeout_ms < 0 ? 0 : timeout_ms)) ==
           WAIT_OBJECT_0;
}

}  // namespace platform
