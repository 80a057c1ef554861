#include "transfers/post_channel.h"

#include <new>
#include <utility>

#include "http/server_address.h"

namespace grn::transfers {

PostChannel::PostChannel(http::Options options) : options_(options) {
    options_.cancel = &stopping_;
    // Made before this object, the server address outlives a process-wide one.
    http::server_address();
}

int PostChannel::send_post(std::string path, std::string body) {
    if (state_.load() > 0 || stopping_) return 0;
    start_sockets_once();
    const int previous = state_.load();
    {
        std::lock_guard guard(lock_);
        // Emptied here rather than on the thread, so that no line of the last
        // reply is read as part of this one.
        lines_.clear();
        request_ = http::Request{true, std::move(path), std::move(body)};
        state_ = 1;
    }
    if (!thread_.start()) {
        state_ = previous;
        return 0;
    }
    return 1;
}

void PostChannel::run() {
    http::Request request;
    {
        std::lock_guard guard(lock_);
        request = std::move(request_);
    }
    bool lost = false;  // a line that found no memory
    auto queue_line = [this, &lost](std::string_view line) {
        try {
            std::lock_guard guard(lock_);
            lines_.emplace_back(line);
        } catch (const std::bad_alloc&) {
            lost = true;
        }
    };
    const bool ok = http::fetch_lines(request, queue_line, options_) && !lost;
    if (!ok) {
        std::lock_guard guard(lock_);
        lines_.clear();
    }
    state_ = ok ? 0 : -1;
}

std::optional<std::string> PostChannel::receive_line() {
    std::lock_guard guard(lock_);
    if (lines_.empty()) return std::nullopt;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
}

void PostChannel::receive_flush() {
    std::lock_guard guard(lock_);
    lines_.clear();
}

void PostChannel::stop() {
    stopping_ = true;
    thread_.stop_and_join();
}

PostChannel& post_channel() {
    static PostChannel channel;
    return channel;
}

}  // namespace grn::transfers
