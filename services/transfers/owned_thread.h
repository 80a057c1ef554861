#pragma once
// The threads of the transfers: a library thread (it never runs code of an
// unloaded library, see platform/library_thread.h) that runs one member
// function of the object it works for.
#include <chrono>
#include <thread>

#include "platform/library_thread.h"

namespace grn::transfers {

template <typename Owner, void (Owner::*Run)()>
class OwnedThread : public platform::LibraryThread {
public:
    explicit OwnedThread(Owner& owner) : owner_(owner) {}

    // Starts Run unless a thread is still in it. A transfer publishes its
    // outcome as the last step of Run, so a caller that has seen the outcome
    // may find the thread a few instructions short of leaving: it gets that
    // moment, bounded all the same.
    bool start() {
        for (int ms = 0; ms < kLeaveMs && running(); ++ms) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return LibraryThread::start(&body);
    }

private:
    static constexpr int kLeaveMs = 1000;

    static void body(platform::LibraryThread& self) {
        Owner& owner = static_cast<OwnedThread&>(self).owner_;
        (owner.*Run)();
    }

    Owner& owner_;
};

// Windows sockets for the transfers, started on first use rather than at
// load, where WSAStartup may load libraries under the loader lock. They are
// left to the process's end, as the plug-in's start-up does.
void start_sockets_once();

}  // namespace grn::transfers
