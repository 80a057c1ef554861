#pragma once
// The request queue: GET requests that scripts issue with send_get and collect
// with get_status and receive, performed one after the other, in the order of
// issue, by one worker thread (the queued-body exchange, http/exchange.h).
//
// Request n lives in slot n mod 64 of a fixed ring; request n + 64 takes the
// slot over, whatever state request n is in. The worker writes a slot only
// while it still belongs to the request it performs, under the ring's lock:
// the reply of a request whose slot was taken over is dropped, and a request
// whose slot was taken over before its turn is never sent.
#include <array>
#include <atomic>
#include <mutex>
#include <string>

#include "http/exchange.h"
#include "owned_thread.h"
#include "platform/event.h"

namespace grn::transfers {

// A request's status as scripts read it; the first three are the script
// constants NET_ERROR, NET_DONE and NET_PENDING.
enum RequestStatus : int { kFailed = -1, kDone = 0, kRunning = 1, kQueued = 2, kConsumed = 3 };

class RequestQueue {
public:
    static constexpr int kSlots = 64;
    // How long the worker waits for news before it looks again.
    static constexpr int kIdleWaitMs = 2000;

    // `options` say the protocol version and the time-outs; their cancel flag
    // is the object's own.
    explicit RequestQueue(http::Options options = {});
    ~RequestQueue() { stop(); }
    RequestQueue(const RequestQueue&) = delete;
    RequestQueue& operator=(const RequestQueue&) = delete;

    // Queues a GET for `path`, starting the worker on the first call; returns
    // the request's id: 1, 2, 3, ... in the order of the calls.
    int send_get(std::string path);
    // The status of slot id mod 64 at this moment (2 queued, 1 running, 0 done,
    // -1 failed, 3 consumed). The id is not compared with the slot's owner.
    int get_status(int id) const;
    // The reply body of slot id mod 64, zero bytes included, when its request
    // is over and the body was kept (a failed request keeps the body of a
    // reply whose status line was refused); otherwise the empty text. Either
    // way the slot counts as consumed (3) until a running request ends.
    std::string receive(int id);

    // Ends the worker: a request in flight fails at its next wait for the
    // server, nothing more is performed, later requests stay queued. Returns
    // once the worker has left. Also done by the destructor.
    void stop();

    // How many requests are queued or being performed at this moment.
    int in_flight() const;

    int issued() const { return issued_.load(); }
    int taken() const { return taken_.load(); }

private:
    struct Slot {
        int id = 0;
        std::string path;
        http::BodyChain body;
        std::atomic<int> status{kDone};
    };

    void work();
    void perform(int id);
    // Slot id mod 64, counted upwards for ids below 1 too.
    static std::size_t slot_index(int id);

    mutable std::mutex lock_;  // every slot field but status, which is also read without it
    std::array<Slot, kSlots> slots_;
    std::atomic<int> issued_{0};  // the newest request's id
    std::atomic<int> taken_{0};   // the newest request the worker has started
    platform::ManualResetEvent waiting_;  // set while requests wait for the worker
    std::atomic<bool> stopping_{false};
    http::Options options_;
    bool worker_started_ = false;  // the script's thread only
    OwnedThread<RequestQueue, &RequestQueue::work> worker_{*this};
};

// The queue scripts use: one per loaded library, made on first use, its
// worker stopped and joined when the library unloads.
RequestQueue& request_queue();

}  // namespace grn::transfers
