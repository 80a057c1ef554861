/*
 * Runs the platform's network startup once, on the first call.
 */
#include "owned_thread.h"
#include "platform/net.h"

namespace grn::transfers {

void start_sockets_once() {
    [[maybe_unused]] static const bool started = platform::net::startup();
}

}  // namespace grn::transfers
