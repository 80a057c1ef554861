#include "platform/library_thread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {

struct LibraryThread::Impl {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    std::thread thread;
};

bool LibraryThread::start(Body body) {
    if (impl_ && impl_->thread.joinable()) return false;
    if (!impl_) impl_ = new Impl;
    impl_->stop = false;
    impl_->thread = std::thread([this, body] { body(*this); });
    return true;
}

bool LibraryThread::sleep_unless_stopped(int ms) {
    std::unique_lock lock(impl_->mutex);
    impl_->wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return impl_->stop; });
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
    if (impl_->thread.joinable()) impl_->thread.join();
    delete impl_;
    impl_ = nullptr;
}

}  // namespace platform
