#pragma once
// A TCP server on 127.0.0.1 for tests of the HTTP client: it answers each
// connection with the next scripted reply, byte for byte (status line variants,
// CR/LF mixes, wrong Content-Length, delays, replies in small pieces, early
// close, no answer at all), and records every byte each connection sent, in
// the order the connections came. It runs in-process on its own thread,
// serving one connection at a time.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"

namespace scripted {

// What the server does on one connection, step by step, once the request's
// head (up to its empty line) has arrived. After the last step it closes.
class Reply {
public:
    Reply() = default;
    // A reply sent whole: Reply("HTTP/1.0 200 OK\n\nbody").
    explicit Reply(std::string bytes) { send(std::move(bytes)); }

    Reply& send(std::string bytes);
    // `bytes` in pieces of `piece` bytes, each sent on its own after `gap_ms`.
    Reply& send_pieces(std::string bytes, std::size_t piece, int gap_ms);
    Reply& pause(int ms);
    // Waits until `ready` says yes (asked every 10 ms, from the server's
    // thread) or `timeout_ms` has passed: a reply held until the test has
    // seen what it watches, however slow the machine.
    Reply& wait_until(std::function<bool()> ready, int timeout_ms);
    // Sends nothing more and keeps the connection open until the client closes
    // it or the server stops: a server that never answers.
    Reply& hold();

    struct Step {
        enum class Kind { send, pause, hold, wait_until } kind;
        std::string bytes;
        std::size_t piece = 0;  // 0: all at once
        int ms = 0;
        std::function<bool()> ready;
    };
    const std::vector<Step>& steps() const { return steps_; }

private:
    std::vector<Step> steps_;
};

class Server {
public:
    // Listens on a free port of 127.0.0.1 (see ok() and port()).
    Server();
    // Listens on `port` of the loopback `address` (a redirect file names a
    // host only, and the plug-in then connects to port 80).
    Server(const char* address, int port);
    ~Server();  // stops and joins the thread, whatever it was doing
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool ok() const { return listener_.is_open(); }
    int port() const { return port_; }

    // The reply for the next connection that has none yet. A connection
    // beyond the script is closed at once without a byte.
    void push(Reply reply);

    // Answers the connections beyond the script: called on the server's
    // thread with the request's head (and what came with it) once it arrived,
    // in the order the connections came.
    void set_responder(std::function<Reply(const std::string& request)> responder);

    // Waits until `count` connections are over (at most `timeout_ms`) and
    // returns the bytes each of them sent, in the order they came; fewer when
    // the time ran out.
    std::vector<std::string> requests(std::size_t count, int timeout_ms = 10'000);

    // Replies pushed and not yet used, and connections over so far.
    std::size_t queued();
    std::size_t served();

private:
    struct Connection;
    void run();
    void wait_for_head(Connection& c);
    void serve(Connection& c, const Reply& reply);
    void pause(Connection& c, int ms);
    void drain(Connection& c, int wait_ms);

    platform::net::Listener listener_;
    int port_ = 0;
    bool sockets_started_ = false;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Reply> replies_;
    std::function<Reply(const std::string&)> responder_;
    std::vector<std::string> requests_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace scripted
