// Run once under Wine before the Windows tests: the first use of sockets and of
// windows in a fresh prefix starts Wine's network and window services, and
// several test programs doing that at the same moment have been seen to hang.
#include <cstdio>

#include "platform/net.h"
#include "platform/testing.h"

int main() {
    platform::net::startup();
    // Refused; only the start of the services matters.
    platform::net::Socket s = platform::net::Socket::connect("127.0.0.1", 1, 2000);
    platform::testing::GameWindow window;
    window.pump();
    platform::net::cleanup();
    std::puts(window.valid() ? "wine is warm" : "wine is warm (no window)");
    return 0;
}
