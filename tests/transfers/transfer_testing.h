#pragma once
// What the transfer tests share: replies as the service writes them, short
// time-outs, and waiting for another thread's outcome without a fixed sleep.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "http/exchange.h"
#include "http/server_address.h"
#include "scripted_server.h"

namespace transfertest {

// Long enough for a busy machine or Wine, short enough that a test about a
// silent server ends soon.
inline grn::http::Timeouts quick_timeouts() { return grn::http::Timeouts{5'000, 2'000, 5'000}; }

inline grn::http::Options quick_options() {
    grn::http::Options o;
    o.timeouts = quick_timeouts();
    return o;
}

inline std::string ok_reply(const std::string& body) {
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Bytes that no text function would pass through unchanged.
inline std::string binary_body(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7) % 256);
    return s;
}

// Polls `done` until it holds or `timeout_ms` have passed; its last answer.
// The emulated 32-bit machine runs code several times slower than this one;
// its runner sets GRN_TEST_TIME_SCALE so that waits for an outcome stretch.
// The time-outs under test stay as they are.
inline int time_scale() {
    static const int scale = [] {
        const char* v = std::getenv("GRN_TEST_TIME_SCALE");
        const int n = v ? std::atoi(v) : 1;
        return n >= 1 && n <= 20 ? n : 1;
    }();
    return scale;
}

inline bool eventually(const std::function<bool()>& done, int timeout_ms = 10'000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms * time_scale());
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A scripted server that every exchange of the test talks to.
class ServedTest {
public:
    ServedTest() { grn::http::set_server("127.0.0.1", server.port()); }
    ~ServedTest() { grn::http::reset_server(); }

    // The request lines ("GET /path HTTP/1.0") of the first `count` connections.
    std::vector<std::string> request_lines(std::size_t count) {
        std::vector<std::string> lines;
        for (const std::string& r : server.requests(count)) lines.push_back(r.substr(0, r.find('\n')));
        return lines;
    }

    scripted::Server server;
};

}  // namespace transfertest
