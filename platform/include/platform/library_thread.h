#pragma once
// A background thread that can never run code of an unloaded library.
// Windows: the thread holds a reference to its module and leaves through
// FreeLibraryAndExitThread, so the library stays loaded until the thread ended
// (joining from DllMain would deadlock on the loader lock); stop_and_join
// waits only for a thread that is still in its body, which never happens under
// the loader lock. Linux: unloading asks the thread to stop and joins it
// (stop_and_join, from the destructor).
namespace platform {

class LibraryThread {
public:
    using Body = void (*)(LibraryThread& self);
    LibraryThread() = default;
    ~LibraryThread() { stop_and_join(); }
    LibraryThread(const LibraryThread&) = delete;
    LibraryThread& operator=(const LibraryThread&) = delete;

    // Starts `body` unless a thread of this object is still running its body.
    // A thread that has finished may be started again.
    bool start(Body body);
    // True from start() until the body has returned.
    bool running() const;
    // For the body: sleeps up to `ms`; false when it should stop instead.
    bool sleep_unless_stopped(int ms);
    bool stop_requested() const;
    // Asks the body to stop and waits until it has returned (Windows: unless
    // the thread is already gone).
    void stop_and_join();

    struct Impl;  // per platform

private:
    Impl* impl_ = nullptr;
};

}  // namespace platform
