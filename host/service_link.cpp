#include "service_link.h"

#include <atomic>

#include "http/exchange.h"
#include "http/server_address.h"
#include "platform/net.h"

namespace grn {

namespace {

// Windows sockets are started once per library, on the first plug-in's
// start-up rather than in DllMain, where WSAStartup may load libraries under
// the loader lock. They are not cleaned up at unload for the same reason; the
// process's end releases them.
void start_sockets_once() {
    static std::atomic<bool> started{false};
    if (!started.exchange(true)) platform::net::startup();
}

}  // namespace

void apply_redirect_files() {
    start_sockets_once();
    http::apply_redirect_files();
}

// The game waits for the plug-in's start-up, and the version check is its
// first exchange: an address that drops packets would hold the game for the
// exchange's 30 s connect time-out on every launch. Four seconds still cover a
// first handshake packet lost and sent again after Windows' 3 s
// retransmission time-out; the reply itself keeps the usual read time-outs,
// and so do all other requests.
constexpr int kVersionConnectMs = 4'000;

bool fetch_version_file(std::string& body) {
    start_sockets_once();
    http::Options options;
    options.timeouts.connect_ms = kVersionConnectMs;
    http::SizedReply reply = http::fetch_sized({false, "plugin/data/gravelrunner.ver", ""}, options);
    body = std::move(reply.body);
    return reply.ok;
}

}  // namespace grn
