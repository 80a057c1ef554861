#pragma once
// The POST line channel: one POST at a time on a thread of its own (the
// raw-lines exchange, http/exchange.h); every line of its reply, from the
// status line on, is queued for the script as soon as it has been read.
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "http/exchange.h"
#include "owned_thread.h"

namespace grn::transfers {

class PostChannel {
public:
    // `options` say the protocol version and the time-outs; their cancel flag
    // is the object's own.
    explicit PostChannel(http::Options options = {});
    ~PostChannel() { stop(); }
    PostChannel(const PostChannel&) = delete;
    PostChannel& operator=(const PostChannel&) = delete;

    // Starts POSTing `body` to `path` and empties the line queue: 1 when
    // started; 0 while a POST runs (nothing changes) or when no thread could
    // be started (the post state stays as it was).
    int send_post(std::string path, std::string body);
    // The oldest reply line not yet taken (an empty line as the empty text),
    // or nothing when no line waits at the moment.
    std::optional<std::string> receive_line();
    // Discards every waiting line.
    void receive_flush();
    // 1 while a POST runs, 0 after the server closed, -1 after a failure
    // (its lines are then gone). Scripts have no such query.
    int post_state() const { return state_.load(); }

    // Ends a running POST at its next wait for the server and waits for its
    // thread; no POST starts afterwards. Also done by the destructor.
    void stop();

private:
    void run();

    mutable std::mutex lock_;  // the line queue and the request
    std::deque<std::string> lines_;
    http::Request request_;  // for the thread
    std::atomic<int> state_{0};
    std::atomic<bool> stopping_{false};
    http::Options options_;
    OwnedThread<PostChannel, &PostChannel::run> thread_{*this};
};

// The channel scripts use: one per loaded library, made on first use, its
// thread stopped and joined when the library unloads.
PostChannel& post_channel();

}  // namespace grn::transfers
