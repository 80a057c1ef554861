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

bool fetch_version_file(std::string& body) {
    start_sockets_once();
    http::SizedReply reply = http::fetch_sized({false, "plugin/data/gravelrunner.ver", ""});
    body = std::move(reply.body);
    return reply.ok;
}

}  // namespace grn
