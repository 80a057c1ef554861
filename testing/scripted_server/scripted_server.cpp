/*
 * Answers one client at a time on a background thread. Each accepted connection takes the front of
 * the reply queue, or asks the responder when the queue is empty; serve() walks the steps, and
 * run() then ends the sending side, waits for the client to close and files what it sent. The
 * queue, the responder and the filed requests are shared with the test's thread under lock_, while
 * a Connection belongs to the server thread alone. Waiting loops look at stop_ between short
 * waits, so the destructor need not sit out a long script.
 */
#include "scripted_server.h"

#include <algorithm>
#include <chrono>

namespace scripted {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kSendTimeoutMs = 5'000;
// How long the server waits for a request's head, and for the client to close
// after the reply.
constexpr milliseconds kRequestWait{5'000};
constexpr milliseconds kCloseWait{2'000};

// Either line ending will do: in "\r\n\r\n" the second pattern matches from the first \n on.
bool has_head(const std::string& bytes) {
    return bytes.find("\n\n") != std::string::npos || bytes.find("\n\r\n") != std::string::npos;
}

}  // namespace

Reply& Reply::send(std::string bytes) {
    steps_.push_back(Step{Step::Kind::send, std::move(bytes), 0, 0});
    return *this;
}

Reply& Reply::send_pieces(std::string bytes, std::size_t piece, int gap_ms) {
    // A piece of 0 is raised to 1, because serve() takes 0 to mean the whole reply at once,
    // without gaps.
    steps_.push_back(Step{Step::Kind::send, std::move(bytes), piece == 0 ? 1 : piece, gap_ms});
    return *this;
}

Reply& Reply::pause(int ms) {
    steps_.push_back(Step{Step::Kind::pause, {}, 0, ms});
    return *this;
}

Reply& Reply::wait_until(std::function<bool()> ready, int timeout_ms) {
    steps_.push_back(Step{Step::Kind::wait_until, {}, 0, timeout_ms, std::move(ready)});
    return *this;
}

Reply& Reply::hold() {
    steps_.push_back(Step{Step::Kind::hold, {}, 0, 0});
    return *this;
}

struct Server::Connection {
    platform::net::Socket socket;
    std::string received;
    bool peer_open = true;  // the client has not closed its side yet
    bool sending = true;    // no send has failed yet
};

Server::Server() : Server("127.0.0.1", 0) {}

Server::Server(const char* address, int port) {
    sockets_started_ = platform::net::startup();
    // On failure no thread starts and port_ stays 0; the destructor still balances the socket
    // startup.
    if (!listener_.open_loopback(port, address)) return;
    port_ = listener_.port();
    thread_ = std::thread([this] { run(); });
}

Server::~Server() {
    stop_ = true;
    // Join before closing: run() uses the listener until it sees stop_.
    if (thread_.joinable()) thread_.join();
    listener_.close();
    if (sockets_started_) platform::net::cleanup();
}

void Server::push(Reply reply) {
    std::lock_guard<std::mutex> guard(lock_);
    replies_.push_back(std::move(reply));
}

std::vector<std::string> Server::requests(std::size_t count, int timeout_ms) {
    std::unique_lock<std::mutex> guard(lock_);
    // The result is not checked: after a timeout the caller gets what there is, and it gets more
    // than `count` when more are over.
    changed_.wait_for(guard, milliseconds(timeout_ms), [&] { return requests_.size() >= count; });
    return requests_;
}

std::size_t Server::queued() {
    std::lock_guard<std::mutex> guard(lock_);
    return replies_.size();
}

std::size_t Server::served() {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_.size();
}

// Takes what the client sent within `wait_ms`; notes when it has closed.
void Server::drain(Connection& c, int wait_ms) {
    if (!c.peer_open) return;
    if (c.socket.wait_readable(wait_ms) != platform::net::Wait::ready) return;
    char buf[4096];
    long got = c.socket.receive(buf, sizeof buf);
    // Zero or less ends reading for good, but not sending: serve() goes by c.sending alone.
    if (got > 0)
        c.received.append(buf, static_cast<std::size_t>(got));
    else
        c.peer_open = false;
}

// Waits `ms`, keeping up with what the client sends meanwhile.
void Server::pause(Connection& c, int ms) {
    const auto until = Clock::now() + milliseconds(ms);
    while (!stop_ && Clock::now() < until) {
        // Rounding up and the lower bound keep the slice at 1 ms or more, even if the deadline
        // passes between the two clock readings. With 25 ms left the slice is 10.
        const auto left = std::chrono::ceil<milliseconds>(until - Clock::now()).count();
        const int slice = static_cast<int>(std::clamp<long long>(left, 1, 10));
        // Once the client has closed, drain() returns at once, so only a sleep keeps this loop
        // from spinning.
        if (c.peer_open)
            drain(c, slice);
        else
            std::this_thread::sleep_for(milliseconds(slice));
    }
}

void Server::set_responder(std::function<Reply(const std::string&)> responder) {
    std::lock_guard<std::mutex> guard(lock_);
    responder_ = std::move(responder);
}

// Returns without a head when the client closes or the time runs out, and the reply goes ahead
// anyway. With the head already in, a second call returns at once.
void Server::wait_for_head(Connection& c) {
    const auto head_until = Clock::now() + kRequestWait;
    while (!stop_ && c.peer_open && !has_head(c.received) && Clock::now() < head_until) drain(c, 10);
}

void Server::serve(Connection& c, const Reply& reply) {
    wait_for_head(c);

    for (const Reply::Step& step : reply.steps()) {
        if (stop_ || !c.sending) return;
        switch (step.kind) {
            case Reply::Step::Kind::send:
                if (step.piece == 0) {
                    c.sending = c.socket.send_all(step.bytes.data(), step.bytes.size(), kSendTimeoutMs);
                    break;
                }
                // The gap comes before each piece, the first included. Ten bytes in pieces of 4 go
                // out as 4, 4 and 2.
                for (std::size_t at = 0; at < step.bytes.size() && c.sending && !stop_; at += step.piece) {
                    pause(c, step.ms);
                    std::size_t n = std::min(step.piece, step.bytes.size() - at);
                    c.sending = c.socket.send_all(step.bytes.data() + at, n, kSendTimeoutMs);
                }
                break;
            case Reply::Step::Kind::pause:
                pause(c, step.ms);
                break;
            case Reply::Step::Kind::wait_until: {
                const auto until = Clock::now() + milliseconds(step.ms);
                while (!stop_ && Clock::now() < until && !step.ready()) pause(c, 10);
                break;
            }
            case Reply::Step::Kind::hold:
                while (!stop_ && c.peer_open) drain(c, 10);
                break;
        }
    }
}

void Server::run() {
    while (!stop_) {
        Connection c;
        c.socket = listener_.accept(20);
        if (!c.socket.is_open()) continue;
        // Otherwise Nagle's algorithm could merge small pieces that the script sends apart.
        c.socket.set_no_delay();

        Reply reply;
        bool scripted = false;
        std::function<Reply(const std::string&)> responder;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (!replies_.empty()) {
                reply = std::move(replies_.front());
                replies_.pop_front();
                scripted = true;
            } else {
                // Copied so that it is called without lock_, which leaves it free to call push()
                // or set_responder() itself.
                responder = responder_;
            }
        }
        if (!scripted && responder) {
            wait_for_head(c);
            reply = responder(c.received);
            scripted = true;
        }
        if (scripted) serve(c, reply);

        // The end of the reply; keep recording until the client closes.
        c.socket.shutdown_send();
        // Closing with unread input can make TCP reset the connection and cost the client the end
        // of the reply. The limit keeps a client that never closes from blocking the next.
        const auto close_until = Clock::now() + kCloseWait;
        while (!stop_ && c.peer_open && Clock::now() < close_until) drain(c, 10);
        c.socket.close();

        {
            std::lock_guard<std::mutex> guard(lock_);
            requests_.push_back(std::move(c.received));
        }
        changed_.notify_all();
    }
}

}  // namespace scripted
