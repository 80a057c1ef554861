// The plug-in object's start-up and its dispatch of host events into the
// script, with small applications that record what reached them.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "http/server_address.h"
#include "platform/process.h"
#include "plugin.h"
#include "process_state.h"
#include "recording_game.h"

extern "C" {
#include <lauxlib.h>
}

// Builds a plug-in from one of four linked-in chunks, drives it, and reads the outcome back from
// its Lua state. make() ties the plug-in to the fixture's recording game; the static helpers then
// read the globals that the scripts fill, such as startup_mode, alerts and calls. The menu and
// stage flags live in process-wide state that outlasts a plug-in, so SetUp clears them before a
// test makes its own. The helpers pop what they push, so a stack depth other than zero after a
// host call points to the dispatch.
#define DECLARE_CHUNK(name)                       \
    extern const unsigned char chunk_##name[]; \
    extern const std::size_t chunk_##name##_size;
// These stay at global scope: inside a namespace the same lines would declare different variables
// from the global arrays. The macro supplies the final semicolon.
DECLARE_CHUNK(recorder)
DECLARE_CHUNK(main_error)
DECLARE_CHUNK(setgame_error)
DECLARE_CHUNK(not_a_chunk)

namespace chunks {
#define CHUNK(name) const grn::Chunk name{chunk_##name, chunk_##name##_size};
CHUNK(recorder)
CHUNK(main_error)
CHUNK(setgame_error)
CHUNK(not_a_chunk)
}  // namespace chunks

namespace {

class ScriptHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 1 of loopback refuses at once: an offline start without a name lookup.
        grn::http::set_server("127.0.0.1", 1);
        auto& s = grn::process();
        s.menuActive = false;
        s.inStage = false;
    }
    // The caller owns the plug-in as a local of the test body, so it is destroyed before the
    // fixture's game it was given.
    std::unique_ptr<GravelrunnerPlugin> make(const grn::Chunk& chunk) {
        return std::make_unique<GravelrunnerPlugin>(static_cast<IRBRGame*>(game.as_game()), chunk);
    }
    static std::string global_string(lua_State* L, const char* name) {
        lua_getglobal(L, name);
        // Copied into a std::string before the pop, because Lua guarantees the pointer only while
        // the value is on the stack. A number also passes lua_isstring and comes back as its text.
        std::string s = lua_isstring(L, -1) ? lua_tostring(L, -1) : "<not a string>";
        lua_pop(L, 1);
        return s;
    }
    static int alert_count(lua_State* L) {
        lua_getglobal(L, "alerts");
        // lua_objlen gives 0 for nil, so a script without an alerts table counts as having no
        // alerts.
        int n = static_cast<int>(lua_objlen(L, -1));
        lua_pop(L, 1);
        return n;
    }
    // The index is 1-based, as in Lua. The alerts table must exist, since lua_rawgeti needs a
    // table; an entry that is missing gives "".
    static std::string alert(lua_State* L, int i) {
        lua_getglobal(L, "alerts");
        lua_rawgeti(L, -1, i);
        std::string s = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
        lua_pop(L, 2);
        return s;
    }
    // The last recorded call: its name and arguments rendered as text.
    static std::string last_call(lua_State* L) {
        // Loops to the recorded count c.n rather than #c.args, whose length is not reliable when
        // an argument is nil. Prefixing the type tells the number 1 from the string "1":
        // CheckPoint(30.5f, 1, "Colin") reads "_CHECKPOINT number:30.5 number:1 string:Colin".
        EXPECT_EQ(0, luaL_dostring(L, R"(
            local c = calls[#calls]
            if not c then return "" end
            local parts = {c.name}
            for i = 1, c.n do parts[#parts + 1] = type(c.args[i]) .. ":" .. tostring(c.args[i]) end
            return table.concat(parts, " "))"));
        std::string s = lua_tostring(L, -1);
        lua_pop(L, 1);
        return s;
    }

    testhost::RecordingGame game;
};

TEST_F(ScriptHostTest, OfflineStartCallsDisableNetAndIsReady) {
    auto p = make(chunks::recorder);
    lua_State* L = p->script().state();
    ASSERT_NE(L, nullptr);
    EXPECT_TRUE(p->IsReady());
    EXPECT_FALSE(p->online());
    EXPECT_EQ(global_string(L, "startup_mode"), "disable_net");
    lua_getglobal(L, "game_given");
    EXPECT_FALSE(lua_isnil(L, -1));  // _SETGAME received the game interface
    lua_pop(L, 1);
    EXPECT_EQ(lua_gettop(L), 0);
}

// The single alert shows that the error was reported once, and startup_mode shows that the offline
// handler still ran after it.
TEST_F(ScriptHostTest, ErrorInTheTopLevelReachesAlertAndStartUpGoesOn) {
    auto p = make(chunks::main_error);
    lua_State* L = p->script().state();
    EXPECT_TRUE(p->IsReady());
    ASSERT_EQ(alert_count(L), 1);
    EXPECT_NE(alert(L, 1).find("the top level failed"), std::string::npos) << alert(L, 1);
    EXPECT_EQ(global_string(L, "startup_mode"), "disable_net");
    EXPECT_EQ(lua_gettop(L), 0);
}

// Unlike an error in the top level or in an event handler, this one leaves alerts empty.
TEST_F(ScriptHostTest, ErrorInSetGameIsDroppedSilently) {
    auto p = make(chunks::setgame_error);
    lua_State* L = p->script().state();
    EXPECT_TRUE(p->IsReady());
    EXPECT_EQ(alert_count(L), 0);
    EXPECT_EQ(global_string(L, "startup_mode"), "disable_net");
}

TEST_F(ScriptHostTest, ChunkThatDoesNotLoadLeavesAReadyPluginThatIgnoresEvents) {
    auto p = make(chunks::not_a_chunk);
    EXPECT_TRUE(p->IsReady());
    p->DrawFrontEnd();
    p->FrontEndEvent('a', true, false, false, false, false);
    p->HandleResult(1, 2, 3, "x");
    EXPECT_EQ(lua_gettop(p->script().state()), 0);
}

TEST_F(ScriptHostTest, EventsReachTheirHandlersWithTheirArguments) {
    auto p = make(chunks::recorder);
    lua_State* L = p->script().state();
    struct Case {
        std::function<void()> call;
        const char* expected;
    };
    // A signed 8-bit char holds 200 as 200 - 256 = -56. The fractions used are exact in binary, so
    // widening a float to a Lua number still prints 30.5 or 61.25.
    const Case cases[] = {
        {[&] { p->DrawFrontEnd(); }, "_DRAW_FRONTEND"},
        // Characters are signed: code 200 arrives as -56.
        {[&] { p->FrontEndEvent(static_cast<char>(200), true, false, true, false, true); },
         "_FRONTEND_EVENT number:-56 boolean:true boolean:false boolean:true boolean:false boolean:true"},
        {[&] { p->FrontEndEvent(0, false, false, false, false, false); },
         "_FRONTEND_EVENT number:0 boolean:false boolean:false boolean:false boolean:false boolean:false"},
        {[&] { p->StageStarted(12, "Colin", true); }, "_STAGE_STARTED number:12 string:Colin boolean:true"},
        {[&] { p->CheckPoint(30.5f, 1, "Colin"); }, "_CHECKPOINT number:30.5 number:1 string:Colin"},
        {[&] { p->HandleResult(30.5f, 61.25f, 95.5f, "Colin"); },
         "_HANDLE_RESULT number:30.5 number:61.25 number:95.5 string:Colin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        c.call();
        // Checked before last_call, which runs Lua on the same stack.
        EXPECT_EQ(lua_gettop(L), 0);
        EXPECT_EQ(last_call(L), c.expected);
    }
}

TEST_F(ScriptHostTest, MissingTickHandlerIsANoOpWhileOthersStillRun) {
    auto p = make(chunks::recorder);
    lua_State* L = p->script().state();
    p->TickFrontEnd(0.016f);
    // _SETGAME is the last call recorded during start-up, so finding it here means the tick
    // recorded nothing.
    EXPECT_EQ(last_call(L), "_SETGAME");  // nothing newer was recorded
    p->DrawFrontEnd();
    EXPECT_EQ(last_call(L), "_DRAW_FRONTEND");
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(ScriptHostTest, HandlerErrorGoesToAlertAndTheHostCallReturns) {
    auto p = make(chunks::recorder);
    lua_State* L = p->script().state();
    ASSERT_EQ(0, luaL_dostring(L, "fail_next('_CHECKPOINT')"));
    p->CheckPoint(1.0f, 2, "x");
    EXPECT_EQ(lua_gettop(L), 0);
    ASSERT_EQ(alert_count(L), 1);
    // Searches for a part of the text, since Lua may put the chunk name and line in front of an
    // error message.
    EXPECT_NE(alert(L, 1).find("failing _CHECKPOINT"), std::string::npos);
}

TEST_F(ScriptHostTest, FlagsFollowTheHostsEvents) {
    auto p = make(chunks::recorder);
    auto& s = grn::process();
    p->StageStarted(1, "x", false);
    EXPECT_TRUE(s.inStage);
    EXPECT_TRUE(p->resultsPending());
    // Drawing the front end is what ends the stage: it clears inStage and sets menuActive, with no
    // separate event from the host.
    p->DrawFrontEnd();
    EXPECT_FALSE(s.inStage);
    EXPECT_TRUE(s.menuActive);
}

TEST_F(ScriptHostTest, ResultsKeepTheFirst31CharactersOfThePlayer) {
    auto p = make(chunks::recorder);
    const std::string forty(40, 'n');
    p->HandleResult(1.5f, 2.5f, 3.5f, forty.c_str());
    EXPECT_EQ(std::string(p->player()), std::string(31, 'n'));
    EXPECT_EQ(p->checkpoint1(), 1.5f);
    EXPECT_EQ(p->checkpoint2(), 2.5f);
    EXPECT_EQ(p->finish(), 3.5f);
    // A null name empties the stored player instead of keeping the 31 characters from the call
    // before.
    p->HandleResult(0, 0, 0, nullptr);
    EXPECT_EQ(std::string(p->player()), "");
}

}  // namespace

namespace {

TEST_F(ScriptHostTest, ScriptsNameFilesTheWindowsWay) {
    namespace fs = std::filesystem;
    const fs::path old = fs::current_path();
    // The process in the name: two runs at once would remove each other's files.
    const fs::path dir =
        fs::temp_directory_path() / ("grn-script-paths-" + std::to_string(platform::current_process_id()));
    fs::remove_all(dir);
    fs::create_directories(dir / "grndata");
    fs::current_path(dir);
    {
        auto p = make(chunks::recorder);
        lua_State* L = p->script().state();
        ASSERT_EQ(0, luaL_dostring(L, R"(
            local f = assert(io.open("GRNDATA\\notes.txt", "w"))
            f:write("kept") f:close()
            local g = assert(io.open("grndata\\NOTES.TXT"))
            local back = g:read("*a")
            g:close()
            assert(os.rename("grndata\\notes.txt", "grndata\\renamed.txt"))
            return back)"))
            << lua_tostring(L, -1);
        EXPECT_STREQ(lua_tostring(L, -1), "kept");
        lua_pop(L, 1);
    }
    EXPECT_TRUE(fs::exists(dir / "grndata" / "renamed.txt"));
    fs::current_path(old);
    fs::remove_all(dir);
}

}  // namespace
