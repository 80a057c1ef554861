// The key handler in front of the game window: which keys reach the script,
// the host's own procedure, or neither. Natively the window is the test
// host's fake; under Wine it is a real window of class "D3D Window".
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/testing.h"
#include "platform/window.h"
#include "http/server_address.h"
#include "plugin.h"
#include "process_state.h"
#include "recorded_calls.h"
#include "recording_game.h"
#include "window_hook.h"

extern "C" {
#include <lauxlib.h>
}

// The script that the plug-in under test is built with, as bytes and their length.
extern const unsigned char chunk_recorder[];
extern const std::size_t chunk_recorder_size;

namespace {

using platform::testing::GameWindow;
using platform::testing::Message;

constexpr unsigned kBack = 0x08, kEscape = 0x1B, kF1 = 0x70, kKeyA = 0x41, kKeyDown = 0x100, kKeyUp = 0x101;

// One window and one hooked procedure per process, as in the game.
class KeyHookTest : public ::testing::Test {
protected:
    // The order matters: the window, the plug-in and the currentPlugin pointer must all be in
    // place before the hook thread starts, because it works beside this one from then on. The
    // tests share this one setup, so each sets the state it depends on.
    static void SetUpTestSuite() {
        grn::http::set_server("127.0.0.1", 1);
        game = new testhost::RecordingGame;
        window = new GameWindow;
        ASSERT_TRUE(window->valid());
        plugin = new GravelrunnerPlugin(static_cast<IRBRGame*>(game->as_game()), {chunk_recorder, chunk_recorder_size});
        grn::process().currentPlugin = plugin;
        // Has to be arranged before the thread starts, or the moment of the swap could already be
        // over.
        window->deliver_during_subclass(kKeyDown, kKeyA);
        grn::start_window_hook_thread();
        // Waits at most 500 times 10 ms, about five seconds. Pumping in between lets the window
        // handle what arrives meanwhile.
        for (int i = 0; i < 500 && !window->subclassed(); ++i) {
            window->pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Kept aside for the test of the swap, since the live list is cleared here and again by
        // later tests.
        hostDuringSubclass = window->hostReceived;
        window->hostReceived.clear();
        window->defaultReceived.clear();
    }
    static void TearDownTestSuite() {
        // The shared pointer is cleared before the plug-in goes, so that it does not point at a
        // deleted object. The game goes last because the plug-in was built on it.
        grn::process().currentPlugin = nullptr;
        delete plugin;
        delete window;
        delete game;
    }
    // Without the hook the keys would go straight to the host and several expectations would hold
    // by accident, so every test stops here.
    void SetUp() override { ASSERT_TRUE(window->subclassed()) << "the window-hook thread never subclassed the window"; }

    // The count runs on across tests, so callers compare the values before and after their key
    // presses.
    static int handler_calls(const char* name) { return recorded_calls(plugin->script().state(), name); }

    static testhost::RecordingGame* game;
    static GameWindow* window;
    static GravelrunnerPlugin* plugin;
    static std::vector<Message> hostDuringSubclass;
};
std::vector<Message> KeyHookTest::hostDuringSubclass;
testhost::RecordingGame* KeyHookTest::game;
GameWindow* KeyHookTest::window;
GravelrunnerPlugin* KeyHookTest::plugin;

// The script handler that a key press is expected to call, if any.
enum class Handler { None, Back, Escape };

// One row: the key message, the state it arrives in, and who must receive it. A message goes
// either to the host or to the default procedure, not to both, while a script handler may run in
// either case.
struct KeyCase {
    unsigned msg, key;
    bool menu, stage;
    Handler handler;
    bool toHost;               // false: the system's default procedure
    bool scriptQuits = false;  // _ESCAPE calls quitplugin, as the main menu does
};

TEST_F(KeyHookTest, KeysGoWhereTheStateSays) {
    const KeyCase cases[] = {
        {kKeyDown, kBack, true, false, Handler::Back, false},
        {kKeyDown, kBack, true, true, Handler::Back, true},  // during a stage the host still gets it
        {kKeyDown, kBack, false, false, Handler::None, true},
        {kKeyDown, kBack, false, true, Handler::None, true},
        {kKeyDown, kEscape, true, false, Handler::Escape, false},
        // Escape on the main menu leaves the plug-in page: the game gets the
        // same key press, or the player is trapped on our page.
        {kKeyDown, kEscape, true, false, Handler::Escape, true, true},
        {kKeyDown, kEscape, true, true, Handler::None, true},
        {kKeyDown, kEscape, false, false, Handler::None, true},
        {kKeyDown, kF1, true, false, Handler::None, true},
        {kKeyDown, kKeyA, true, false, Handler::None, true},
        {kKeyUp, kBack, true, false, Handler::None, true},  // only key-down is examined
        {kKeyUp, kEscape, true, false, Handler::None, true},
    };
    // A reference to the process-wide state, so the assignments below are what the hook sees when
    // the key arrives.
    auto& state = grn::process();
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "msg " << c.msg << " key " << c.key << " menu " << c.menu << " stage "
                                          << c.stage);
        state.menuActive = c.menu;
        state.inStage = c.stage;
        // Set for every row, including false, so that the row that quits does not affect those
        // after it.
        lua_pushboolean(plugin->script().state(), c.scriptQuits);
        lua_setglobal(plugin->script().state(), "quit_on_escape");
        // For Backspace with the menu active during a stage, _BACK must rise by one, _ESCAPE must
        // stay as it was, and the host must still get the key.
        const int back = handler_calls("_BACK"), escape = handler_calls("_ESCAPE");
        window->hostReceived.clear();
        window->defaultReceived.clear();
        window->send(c.msg, c.key);
        EXPECT_EQ(handler_calls("_BACK") - back, c.handler == Handler::Back ? 1 : 0);
        EXPECT_EQ(handler_calls("_ESCAPE") - escape, c.handler == Handler::Escape ? 1 : 0);
        // Comparing whole lists also catches a message delivered twice.
        const std::vector<Message> one{{c.msg, c.key}};
        EXPECT_EQ(window->hostReceived, c.toHost ? one : std::vector<Message>{});
        // Where the default procedure cannot be watched, an empty host list is the only sign that
        // the key was kept from the game.
        if (GameWindow::can_watch_default_procedure()) {
            EXPECT_EQ(window->defaultReceived, c.toHost ? std::vector<Message>{} : one);
        }
        // Calling a handler must leave the script stack as it was, or values would pile up with
        // each key press.
        EXPECT_EQ(lua_gettop(plugin->script().state()), 0);
    }
}

TEST_F(KeyHookTest, AMessageArrivingWhileTheWindowIsSubclassedReachesTheGame) {
    if (!GameWindow::can_deliver_during_subclass())
        GTEST_SKIP() << "the moment of the swap cannot be reached here";
    // The one message sent during the swap must arrive exactly once, neither lost nor doubled.
    EXPECT_EQ(hostDuringSubclass, (std::vector<Message>{{kKeyDown, kKeyA}}));
}

TEST_F(KeyHookTest, F1CyclesTheOverlayThroughFourModes) {
    auto& state = grn::process();
    // The mode outlives each test, so the cycle starts from a known value: 0, then 1, 2, 3 and
    // back to 0.
    state.overlayMode = 0;
    const int expected[] = {1, 2, 3, 0};
    for (int mode : expected) {
        window->send(kKeyDown, kF1);
        EXPECT_EQ(state.overlayMode, mode);
    }
}

TEST_F(KeyHookTest, HeldBackspaceCallsBackOncePerRepeat) {
    auto& state = grn::process();
    state.menuActive = true;
    state.inStage = false;
    const int before = handler_calls("_BACK");
    // A held key sends key-downs with no key-up between them, and each one counts: three messages,
    // three calls.
    for (int i = 0; i < 3; ++i) window->send(kKeyDown, kBack);
    EXPECT_EQ(handler_calls("_BACK") - before, 3);
}

TEST_F(KeyHookTest, AfterQuitpluginKeysBelongToTheHostUntilTheMenuIsDrawnAgain) {
    auto& state = grn::process();
    // Drawing the front end first makes the menu active, so that quitplugin has something to end.
    plugin->DrawFrontEnd();
    lua_State* L = plugin->script().state();
    ASSERT_EQ(0, luaL_dostring(L, "quitplugin()"));
    const int back = handler_calls("_BACK"), escape = handler_calls("_ESCAPE");
    window->hostReceived.clear();
    // Both keys would call a handler on an active menu; after quitting they must reach the host
    // untouched and in order.
    window->send(kKeyDown, kBack);
    window->send(kKeyDown, kEscape);
    EXPECT_EQ(handler_calls("_BACK"), back);
    EXPECT_EQ(handler_calls("_ESCAPE"), escape);
    EXPECT_EQ(window->hostReceived, (std::vector<Message>{{kKeyDown, kBack}, {kKeyDown, kEscape}}));
    // Drawing again is what returns the keys to the script, as the Escape below confirms with one
    // more _ESCAPE call.
    plugin->DrawFrontEnd();
    EXPECT_TRUE(state.menuActive);
    window->send(kKeyDown, kEscape);
    EXPECT_EQ(handler_calls("_ESCAPE"), escape + 1);
}

}  // namespace
