#include "service.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "accounts.h"
#include "demo_game.h"
#include "handlers.h"
#include "hotlaps.h"
#include "rallies.h"

namespace refservice {

namespace {

using Clock = std::chrono::steady_clock;

// A client gets this long for each part of its request, and its request head
// may be this large; beyond that the connection is dropped unanswered.
constexpr int kIoTimeoutMs = 5'000;
constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kMaxBody = 1 << 20;
// The plug-ins send a POST body without Content-Length and wait for the reply:
// what arrives within this pause after the head is the body.
constexpr int kPostBodyIdleMs = 100;

std::size_t head_end(const std::string& bytes, std::size_t* body_start) {
    auto lf = bytes.find("\n\n");
    auto crlf = bytes.find("\r\n\r\n");
    if (crlf != std::string::npos && (lf == std::string::npos || crlf + 2 < lf)) {
        *body_start = crlf + 4;
        return crlf;
    }
    if (lf != std::string::npos) {
        *body_start = lf + 2;
        return lf;
    }
    return std::string::npos;
}

// Appends what arrives within `wait_ms`; false when the client closed or failed.
bool receive_some(platform::net::Socket& client, std::string& into, int wait_ms) {
    if (client.wait_readable(wait_ms) != platform::net::Wait::ready) return false;
    char buf[4096];
    long got = client.receive(buf, sizeof buf);
    if (got <= 0) return false;
    into.append(buf, static_cast<std::size_t>(got));
    return true;
}

// A rally stage's result upload: the rally script asked with a finish time.
bool is_stage_upload(const Request& request) {
    constexpr std::string_view script = "rally.php";
    const std::string& path = request.path;
    return path.size() >= script.size() &&
           path.compare(path.size() - script.size(), script.size(), script) == 0 &&
           parse_query(request.query).count("time3") > 0;
}

}  // namespace

bool Service::start(const Options& options, std::string& error) {
    stop();
    options_ = options;
    if (options_.config.empty()) options_.config = default_config_path();
    if (!config_.load(options_.config, error)) return false;
    if (!db_.open(options_.db, error)) return false;
    if (!seed_demo_user(db_, config_, error)) return false;
    if (!seed_demo_rallies(db_, config_, error)) return false;
    if (!seed_demo_hotlaps(db_, error)) return false;
    demo::service_packages();  // built now, not while the first download waits
    router_ = Router();
    register_handlers(router_);
    if (!platform::net::startup()) {
        error = "sockets cannot be started";
        return false;
    }
    if (!listener_.open_loopback(options_.port, options_.address.c_str())) {
        platform::net::cleanup();
        error = "cannot listen on " + options_.address + ":" + std::to_string(options_.port);
        return false;
    }
    stop_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
}

void Service::stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
    listener_.close();
    platform::net::cleanup();
}

void Service::run() {
    while (!stop_) {
        platform::net::Socket client = listener_.accept(50);
        if (client.is_open()) answer(client);
    }
}

void Service::answer(platform::net::Socket& client) {
    std::string bytes;
    std::size_t body_start = 0;
    std::size_t end = std::string::npos;
    while ((end = head_end(bytes, &body_start)) == std::string::npos) {
        if (bytes.size() > kMaxHead || !receive_some(client, bytes, kIoTimeoutMs)) return;
    }

    std::optional<Request> request = parse_head(std::string_view(bytes).substr(0, end));
    Response response;
    if (!request) {
        response = bad_request();
    } else {
        request->body = bytes.substr(body_start);
        const std::string length = request->header("Content-Length");
        if (!length.empty()) {
            const std::size_t want = std::strtoul(length.c_str(), nullptr, 10);
            if (want > kMaxBody) return;
            while (request->body.size() < want)
                if (!receive_some(client, request->body, kIoTimeoutMs)) return;
            request->body.resize(want);
        } else if (request->method == "POST") {
            while (request->body.size() < kMaxBody && receive_some(client, request->body, kPostBodyIdleMs)) {
            }
        }
        // A send that fails on the way: read whole, closed unanswered, nothing stored.
        if (options_.drop_uploads > 0 && is_stage_upload(*request)) {
            --options_.drop_uploads;
            return;
        }
        Context context{db_, config_, options_};
        response = router_.route(*request, context);
    }

    if (request && options_.lose_upload_replies > 0 && request->target.find("time3=") != std::string::npos) {
        --options_.lose_upload_replies;
        return;
    }
    const std::string reply = serialize(response);
    if (!client.send_all(reply.data(), reply.size(), kIoTimeoutMs)) return;
    // Close only after the client has read the reply and closed its side, so
    // that no unread byte of ours turns the close into a reset.
    client.shutdown_send();
    const auto until = Clock::now() + std::chrono::milliseconds(kIoTimeoutMs);
    std::string ignored;
    while (Clock::now() < until && receive_some(client, ignored, 100)) ignored.clear();
}

}  // namespace refservice
