#pragma once
// A background thread that can never run code of an unloaded library.
// Windows: the thread holds a reference to its module and leaves through
// FreeLibraryAndExitThread, so the library stays loaded until the thread ended
// (joining from DllMain would deadlock on the loader lock). Linux: unloading
// asks the thread to stop and joins it (stop_and_join, from the destructor).
namespace platform {

class LibraryThread {
public:
    using Body = void (*)(LibraryThread& self);
    LibraryThread() = default;
    ~LibraryThread() { stop_and_join(); }
    LibraryThread(const LibraryThread&) = delete;
    LibraryThread& operator=(const LibraryThread&) = delete;

    // Starts `body` unless a thread of this object is still running.
    bool start(Body body);
    // For the body: sleeps up to `ms`; false when it should stop instead.
    bool sleep_unless_stopped(int ms);
    bool stop_requested() const;
    // Asks the body to stop and, where the platform allows, waits for it.
    void stop_and_join();

    struct Impl;  // per platform

private:
    Impl* impl_ = nullptr;
};

}  // namespace platform
