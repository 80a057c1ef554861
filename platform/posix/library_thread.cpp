/*
 * Runs a body on one worker thread at a time and stops it by request, not by force. stop_and_join
 * raises a flag that the body sees through stop_requested or sleep_unless_stopped, then waits for
 * it to return, so a body that never looks blocks the caller.
 */
#include "platform/library_thread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform {

struct LibraryThread::Impl {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    bool running = false;
    std::thread thread;
};

bool LibraryThread::start(Body body) {
    if (running()) return false;
    if (!impl_) impl_ = new Impl;
    // A thread that has left its body only needs joining before the next.
    if (impl_->thread.joinable()) impl_->thread.join();
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stop = false;
        // Set before the thread exists; set afterwards, it could overwrite the false of a body
        // that has already finished.
        impl_->running = true;
    }
    try {
        impl_->thread = std::thread([this, body, impl = impl_] {
            body(*this);
            std::lock_guard lock(impl->mutex);
            impl->running = false;
        });
    } catch (const std::system_error&) {
        std::lock_guard lock(impl_->mutex);
        impl_->running = false;
        return false;
    }
    return true;
}

bool LibraryThread::running() const {
    if (!impl_) return false;
    std::lock_guard lock(impl_->mutex);
    return impl_->running;
}

bool LibraryThread::sleep_unless_stopped(int ms) {
    std::unique_lock lock(impl_->mutex);
    impl_->wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return impl_->stop; });
    // True means the full time passed without a stop request.
    return !impl_->stop;
}

bool LibraryThread::stop_requested() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->stop;
}

void LibraryThread::stop_and_join() {
    if (!impl_) return;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stop = true;
    }
    impl_->wake.notify_all();
    // The join comes before the delete because the worker still locks Impl's mutex after its body
    // returns. The body must not call this itself: a thread cannot join itself.
    if (impl_->thread.joinable()) impl_->thread.join();
    delete impl_;
    impl_ = nullptr;
}

}  // namespace platform
