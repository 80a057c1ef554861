#pragma once
// A manual-reset event: once set it stays set, waking every waiter, until it
// is reset. Windows: an event object, so that setting it takes no lock that a
// thread ended by the process's exit could still hold. Linux: a mutex and a
// condition variable.
#include <memory>

namespace platform {

class ManualResetEvent {
public:
    ManualResetEvent();  // not set
    ~ManualResetEvent();
    ManualResetEvent(const ManualResetEvent&) = delete;
    ManualResetEvent& operator=(const ManualResetEvent&) = delete;

    void set();
    void reset();
    // Waits up to `timeout_ms` for the event to be set; true when it is.
    bool wait(int timeout_ms);

    struct Impl;  // per platform

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
