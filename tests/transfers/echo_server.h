#pragma once
// A loopback server that answers every GET with its own path as the body, one
// connection after another: a reply that names the request it belongs to.
#include <atomic>
#include <string>
#include <thread>

#include "platform/net.h"

namespace transfertest {

class EchoServer {
public:
    EchoServer() {
        if (listener_.open_loopback(0)) thread_ = std::thread([this] { run(); });
    }
    ~EchoServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;

    bool ok() const { return listener_.is_open(); }
    int port() const { return listener_.port(); }
    int served() const { return served_.load(); }

    static std::string reply_for(const std::string& path) { return "HTTP/1.0 200 OK\r\n\r\n" + path; }

private:
    void run() {
        while (!stop_) {
            platform::net::Socket client = listener_.accept(20);
            if (!client.is_open()) continue;
            std::string head;
            char buffer[1024];
            while (head.find("\n\n") == std::string::npos &&
                   client.wait_readable(5'000) == platform::net::Wait::ready) {
                const long n = client.receive(buffer, sizeof buffer);
                if (n <= 0) break;
                head.append(buffer, static_cast<std::size_t>(n));
            }
            const std::size_t from = head.find(' ') + 1;
            const std::string path = head.substr(from, head.find(' ', from) - from);
            const std::string reply = reply_for(path);
            // Counted before the reply leaves: a caller holding the reply
            // must find it counted, however late this thread runs again.
            ++served_;
            client.send_all(reply.data(), reply.size(), 5'000);
            client.shutdown_send();
        }
    }

    platform::net::Listener listener_;
    std::atomic<bool> stop_{false};
    std::atomic<int> served_{0};
    std::thread thread_;
};

}  // namespace transfertest
