/*
 * Keeps a flag behind a mutex and a condition variable: set wakes all waiters and the flag stays
 * up until reset clears it. A wait that begins after set returns at once, because the flag is
 * tested before sleeping.
 */
#include "platform/event.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

struct ManualResetEvent::Impl {
    std::mutex mutex;
    std::condition_variable changed;
    bool set = false;
};

ManualResetEvent::ManualResetEvent() : impl_(std::make_unique<Impl>()) {}

ManualResetEvent::~ManualResetEvent() = default;

void ManualResetEvent::set() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->set = true;
    }
    impl_->changed.notify_all();
}

void ManualResetEvent::reset() {
    std::lock_guard lock(impl_->mutex);
    impl_->set = false;
}

// A negative time-out counts as 0, which only polls the flag.
bool ManualResetEvent::wait(int timeout_ms) {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms),
                                   [this] { return impl_->set; });
}

}  // namespace platform
