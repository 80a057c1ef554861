// Start-up against a service: the version the service names decides between
// a ready plug-in (online or offline) and none at all, which the loader takes
// as the sign to update. RBR_CreatePlugin is linked in, so the test sets the
// server address the way a redirect file would.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "http/server_address.h"
#include "platform/process.h"
#include "platform/testing.h"
#include "plugin.h"
#include "host_memory.h"
#include "process_state.h"
#include "recording_game.h"
#include "scripted_server.h"

extern "C" {
#include <lauxlib.h>
}

extern "C" IRBRPlugin* RBR_CreatePlugin(IRBRGame* game);
extern "C" void grn_library_loaded();

namespace {

std::string version_reply(const std::string& body) {
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Where the plug-in ended up: no plug-in, or a ready one online or offline.
enum class Outcome { None, Online, Offline };

struct StartCase {
    const char* name;
    std::string reply;
    Outcome outcome;
};

class StartupTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testhost::HostMemory::set_build_byte(0xE8);
        grn_library_loaded();
        ASSERT_NE(grn::process().hostProcessId, 0u);
    }
    void TearDown() override { grn::http::reset_server(); }

    // The plug-in's own start-up, over the real exchange.
    Outcome start(const StartCase& c, GravelrunnerPlugin** made) {
        scripted::Server server;
        EXPECT_TRUE(server.ok());
        server.push(scripted::Reply(c.reply));
        grn::http::set_server("127.0.0.1", server.port());
        auto* p = static_cast<GravelrunnerPlugin*>(RBR_CreatePlugin(static_cast<IRBRGame*>(game.as_game())));
        *made = p;
        if (!p) return Outcome::None;
        EXPECT_TRUE(p->IsReady());
        return p->online() ? Outcome::Online : Outcome::Offline;
    }

    testhost::RecordingGame game;
};

// First in this program: once any plug-in came up, its window-hook thread
// looks for the window until it finds one (once per process).
TEST_F(StartupTest, OnlyAPluginThatCameUpHooksTheGameWindow) {
    platform::testing::GameWindow window;
    ASSERT_TRUE(window.valid());
    auto wait_for_hook = [&](int ms) {
        for (int i = 0; i < ms / 10 && !window.subclassed(); ++i) {
            window.pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return window.subclassed();
    };
    GravelrunnerPlugin* p = nullptr;
    EXPECT_EQ(start({"newer", version_reply("0.41.0"), Outcome::None}, &p), Outcome::None);
    EXPECT_FALSE(wait_for_hook(1200));  // more than two of the thread's 500 ms rounds
    EXPECT_EQ(start({"current", version_reply("0.40.1460"), Outcome::Online}, &p), Outcome::Online);
    EXPECT_TRUE(wait_for_hook(5000));
    p->DeleteWithFlags(1);
}

TEST_F(StartupTest, TheVersionTheServiceNamesDecides) {
    const StartCase cases[] = {
        {"same version", version_reply("0.40.1460"), Outcome::Online},
        {"older build", version_reply("0.40.1000"), Outcome::Online},
        {"newer minor", version_reply("0.41.0"), Outcome::None},
        {"newer build, older minor", version_reply("0.39.2000"), Outcome::None},
        {"only a major", version_reply("1"), Outcome::None},
        {"line feed read into the build", version_reply("0.40.1460\n"), Outcome::None},
        {"empty accepted body", version_reply(""), Outcome::Online},
        {"not found", "HTTP/1.0 404 Not Found\r\n\r\n0.99.0", Outcome::Offline},
        {"short body", "HTTP/1.0 200 OK\r\nContent-Length: 20\r\n\r\n0.41.0", Outcome::Offline},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GravelrunnerPlugin* p = nullptr;
        EXPECT_EQ(start(c, &p), c.outcome);
        if (p) {
            // The embedded application's start-up handlers ran in the right mode.
            lua_State* L = p->script().state();
            ASSERT_EQ(0, luaL_dostring(L, "return startup_mode"));
            EXPECT_STREQ(lua_tostring(L, -1), c.outcome == Outcome::Online ? "preload" : "disable_net");
            lua_pop(L, 1);
            p->DeleteWithFlags(1);
        }
    }
}

TEST_F(StartupTest, UnreachableServiceStartsOffline) {
    // Listen, learn the port, stop listening: connecting is refused.
    int port;
    {
        scripted::Server server;
        port = server.port();
    }
    grn::http::set_server("127.0.0.1", port);
    auto* p = static_cast<GravelrunnerPlugin*>(RBR_CreatePlugin(static_cast<IRBRGame*>(game.as_game())));
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->online());
    p->DeleteWithFlags(1);
}

#if !defined(_WIN32)
// A loopback port whose listener never accepts and whose queue of finished
// handshakes is full: the kernel then drops every further connection attempt
// without an answer, as a firewall that drops packets does.
class SilentPort {
public:
    SilentPort() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener_, 0) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
        // Connect until one attempt stays unanswered: the queue is full.
        for (int i = 0; i < 8; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            fillers_.push_back(fd);
            ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 300) == 0) {
                silent_ = true;
                return;
            }
        }
    }
    ~SilentPort() {
        for (int fd : fillers_) ::close(fd);
        if (listener_ >= 0) ::close(listener_);
    }
    bool silent() const { return silent_; }
    int port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
    bool silent_ = false;
    std::vector<int> fillers_;
};

// The game waits for RBR_CreatePlugin while it loads. A service address that
// drops packets must not hold it for the exchange's usual 30 s connect
// time-out: the version check gives up early and the plug-in starts offline.
TEST_F(StartupTest, ASilentServiceStartsOfflineWithoutTheLongWait) {
    SilentPort silent;
    ASSERT_TRUE(silent.silent()) << "the kernel answered every connection attempt";
    grn::http::set_server("127.0.0.1", silent.port());
    const auto start = std::chrono::steady_clock::now();
    auto* p = static_cast<GravelrunnerPlugin*>(RBR_CreatePlugin(static_cast<IRBRGame*>(game.as_game())));
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->online());
    EXPECT_LT(waited, std::chrono::seconds(10));
    p->DeleteWithFlags(1);
}
#endif

}  // namespace
