#include "transfers/request_queue.h"

#include <thread>
#include <utility>

#include "http/server_address.h"

namespace grn::transfers {

RequestQueue::RequestQueue(http::Options options) : options_(options) {
    options_.cancel = &stopping_;
    // The server address, which the worker reads, is made before this queue
    // and so outlives a queue that is process-wide.
    http::server_address();
}

std::size_t RequestQueue::slot_index(int id) { return static_cast<std::size_t>((id % kSlots + kSlots) % kSlots); }

int RequestQueue::send_get(std::string path) {
    if (!worker_started_ && !stopping_) {
        start_sockets_once();
        worker_started_ = worker_.start();
    }
    const int id = issued_.load() + 1;
    http::BodyChain previous;  // freed after the lock is let go
    {
        std::lock_guard guard(lock_);
        Slot& s = slots_[slot_index(id)];
        previous = std::move(s.body);
        s.body.clear();
        s.id = id;
        s.path = std::move(path);
        s.status = kQueued;
    }
    // Counted only once the slot is filled, so the worker never sees half a request.
    issued_.store(id);
    waiting_.set();
    return id;
}

int RequestQueue::get_status(int id) const { return slots_[slot_index(id)].status.load(); }

int RequestQueue::in_flight() const {
    int n = 0;
    for (const Slot& s : slots_) {
        const int status = s.status.load();
        if (status == kQueued || status == kRunning) ++n;
    }
    return n;
}

std::string RequestQueue::receive(int id) {
    http::BodyChain body;
    {
        std::lock_guard guard(lock_);
        Slot& s = slots_[slot_index(id)];
        if (s.status.load() <= kDone) {
            body = std::move(s.body);
            s.body.clear();
        }
        s.status = kConsumed;
    }
    return body.join();
}

void RequestQueue::work() {
    while (!stopping_) {
        if (!waiting_.wait(kIdleWaitMs)) {
            std::this_thread::yield();
            continue;
        }
        if (stopping_) return;
        const int issued = issued_.load();
        if (taken_.load() == issued) {
            // Nothing waits. A send_get between the two looks sets the event again.
            waiting_.reset();
            if (issued_.load() != taken_.load()) waiting_.set();
            continue;
        }
        const int id = taken_.load() + 1;
        taken_.store(id);
        if (id == issued) {
            waiting_.reset();
            if (issued_.load() != id) waiting_.set();
        }
        perform(id);
    }
}

void RequestQueue::perform(int id) {
    http::Request request;
    Slot& s = slots_[slot_index(id)];
    {
        std::lock_guard guard(lock_);
        if (s.id != id) return;  // request id + 64 took the slot before its turn
        request.path = s.path;
        s.status = kRunning;
    }
    http::BlockReply reply = http::fetch_queued(request, options_);
    std::lock_guard guard(lock_);
    if (s.id != id) return;  // taken over while it ran: the reply is dropped
    s.body = std::move(reply.body);
    s.status = reply.ok ? kDone : kFailed;
}

void RequestQueue::stop() {
    stopping_ = true;
    waiting_.set();
    worker_.stop_and_join();
}

RequestQueue& request_queue() {
    static RequestQueue queue;
    return queue;
}

}  // namespace grn::transfers
