// The IRBRGame class as scripts use it, driven against the recording game: every
// method's arguments in the host's slots, the conversions, the results that come
// back, and the exact error texts.
#include "game_binding.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "process_state.h"
#include "rbr/IRBRGame.h"
#include "recording_game.h"
#include "script_state.h"

namespace {

using bindtest::ScriptState;

// Gives each test a fresh state with the class registered and IGame bound to the recorder, so
// whatever a script does to the object ends with that test.
class GameBinding : public ::testing::Test {
protected:
    GameBinding() {
        lua_State* L = script.get();
        // Registration comes before push_game, because the object takes its class from what is
        // registered here.
        register_game_binding(L);
        push_game(L, game());
        lua_setglobal(L, "IGame");
        grn::process().game = nullptr;
    }
    // The process-wide pointer may still name this fixture's recorder, which is about to be
    // destroyed.
    ~GameBinding() override { grn::process().game = nullptr; }

    IRBRGame* game() { return static_cast<IRBRGame*>(recorder.as_game()); }

    // Declared before script and therefore destroyed after it, so the recorder is still there
    // while the Lua state that refers to it closes.
    testhost::RecordingGame recorder;
    ScriptState script;
};

// One call and the record it must leave. The numbers stand in the host's order with the text kept
// apart, so WriteGameMessage lists {3, 200.5, 240} although its text comes first in Lua. The text
// is "" for methods that take none.
struct CallCase {
    const char* call;  // a Lua expression
    const char* op;    // what the host saw
    std::vector<double> nums;
    const char* text;
};

// Distinct values in every position, so a swapped or shifted argument shows.
const CallCase kCalls[] = {
    {"IGame:StartGame(11, 12.9, -13.9, '14', 'setup.lsp')", "StartGame", {11, 12, -13, 14}, "setup.lsp"},
    {"IGame:WriteGameMessage('go', 3, 200.5, 240)", "WriteGameMessage", {3, 200.5, 240}, "go"},
    {"IGame:WriteText(10.25, 20.5, 'text')", "WriteText", {10.25, 20.5}, "text"},
    {"IGame:WriteText(10, 20, 12)", "WriteText", {10, 20}, "12"},
    {"IGame:WriteText(10, 20, 1.5)", "WriteText", {10, 20}, "1.5"},
    {"IGame:DrawBox(7.8, 30.5, 40.25)", "DrawBox", {7, 30.5, 40.25}, ""},
    {"IGame:DrawFlatBox(1, 2, 3, 4)", "DrawFlatBox", {1, 2, 3, 4}, ""},
    {"IGame:DrawBlackOut(5, 6, 7, 8)", "DrawBlackOut", {5, 6, 7, 8}, ""},
    {"IGame:DrawSelection(9, 10, 11)", "DrawSelection", {9, 10, 11, 21}, ""},
    {"IGame:DrawSelection(9, 10, 11, 12)", "DrawSelection", {9, 10, 11, 12}, ""},
    {"IGame:DrawCarIcon(50, 60, 3)", "DrawCarIcon", {50, 60, 3}, ""},
    {"IGame:SetDrawMode(IGame.GFX_DRAW_CENTER_X + IGame.GFX_DRAW_TEXT_SHADOW)", "SetDrawMode", {65}, ""},
    {"IGame:ReSetDrawMode(' 0x40 ')", "ReSetDrawMode", {64}, ""},
    {"IGame:SetFont(1.9)", "SetFont", {1}, ""},
    {"IGame:SetFont(-0.5)", "SetFont", {0}, ""},
    {"IGame:SetFont(-1.5)", "SetFont", {-1}, ""},
    {"IGame:SetMenuColor(IGame.MENU_HEADING)", "SetMenuColor", {4}, ""},
    {"IGame:SetColor(0.1, 0.2, 0.3, 0.4)",
     "SetColor",
     {double(0.1f), double(0.2f), double(0.3f), double(0.4f)},
     ""},
    {"IGame:GetLanguage()", "GetLanguage", {}, ""},
    // Beyond int the host gets what its compiler's conversion gives.
    {"IGame:SetFont(1e10)", "SetFont", {double(INT_MIN)}, ""},
    {"IGame:SetFont(0/0)", "SetFont", {double(INT_MIN)}, ""},
};

// Int parameters drop the fraction toward zero: 12.9 arrives as 12, -13.9 as -13 and -0.5 as 0.
// DrawSelection without its last argument sends 21. Colours pass through float, so 0.1 has to be
// expected as double(0.1f), which is not the double 0.1.
TEST_F(GameBinding, EachMethodReachesItsSlotWithItsArguments) {
    for (const auto& c : kCalls) {
        SCOPED_TRACE(c.call);
        recorder.clear();
        const auto out = script.run(std::string("return ") + c.call);
        ASSERT_TRUE(out.ok) << out.error;
        // Exactly one call is required before the first record is read; with an empty list the
        // index below would be out of range.
        ASSERT_EQ(recorder.calls.size(), 1u);
        const testhost::GameCall& got = recorder.calls[0];
        EXPECT_EQ(got.op, c.op);
        // An exact comparison of doubles works because the expected numbers have already been
        // through the same narrowing to int or float as the arguments.
        EXPECT_EQ(got.nums, c.nums);
        EXPECT_EQ(got.text, c.text);
        EXPECT_FALSE(got.textWasNull);
        // Only StartGame and GetLanguage leave a result.
        const bool answers = got.op == "StartGame" || got.op == "GetLanguage";
        // The other methods must return nothing at all. A returned nil would count as one value
        // and fail here.
        EXPECT_EQ(out.values.size(), answers ? 1u : 0u);
    }
}

TEST_F(GameBinding, NilTextReachesTheHostAsEmptyText) {
    // Covers the three methods that take a text, with the nil in the position that each of them
    // uses for it.
    for (const char* call : {"IGame:WriteText(1, 2, nil)", "IGame:WriteGameMessage(nil, 1, 2, 3)",
                             "IGame:StartGame(1, 2, 3, 4, nil)"}) {
        SCOPED_TRACE(call);
        recorder.clear();
        const auto out = script.run(call);
        ASSERT_TRUE(out.ok) << out.error;
        ASSERT_EQ(recorder.calls.size(), 1u);
        EXPECT_EQ(recorder.calls[0].text, "");
        // The recorder shows a null text as "" too, so the comparison above cannot tell the two
        // apart; this flag can.
        EXPECT_FALSE(recorder.calls[0].textWasNull);
    }
}

TEST_F(GameBinding, StartGameAndGetLanguageAnswerWithTheHostsValues) {
    // Both answers are tried, so a binding that returned a fixed value would fail one of the
    // rounds.
    for (bool flag : {true, false}) {
        recorder.startGameResult = flag;
        const auto out = script.run("return IGame:StartGame(1, 2, 3, 4, '')");
        ASSERT_TRUE(out.ok) << out.error;
        EXPECT_EQ(out.values, std::vector<std::string>{flag ? "true" : "false"});
    }
    recorder.language = 6;
    // Results are compared as text, in which the number 6 and the string '6' look alike. The type
    // is therefore returned as well, and the comparison with L_POLISH ties the host's value to the
    // constant.
    const auto out = script.run("local l = IGame:GetLanguage() return l, type(l), l == IGame.L_POLISH");
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.values, (std::vector<std::string>{"6", "number", "true"}));
}

TEST_F(GameBinding, ConstantsAreReadThroughTheObject) {
    // The constants are read through the object and, for BAD_WEATHER, through the class itself. An
    // unknown name reads as nil and raises nothing.
    const auto out = script.run(
        "return IGame.GOOD_WEATHER, IGame.TYRE_TYPE_FORCE_DWORD, IGame.FONT_SMALL, IGame.L_NUM_LANGUAGES, "
        "IRBRGame.BAD_WEATHER, IGame.NO_SUCH_CONSTANT");
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.values, (std::vector<std::string>{"0", "2147483647", "0", "7", "2", "nil"}));
}

// The message is given without the "script:1: " prefix, which the test adds before comparing.
struct ErrorCase {
    const char* call;
    const char* message;
};

// Argument numbers count self: in IGame:DrawSelection(1, 2, 3, 4, 5) the surplus 5 is argument #6.
// GetIGame is a plain function, so its first argument is #1. '[no object]' stands for an absent
// argument on either side of the message. A nil self gets past the type check and is refused later
// with the "invalid 'self'" text.
const ErrorCase kErrors[] = {
    {"IGame:DrawSelection(1, 2, 3, 4, 5)",
     "error in function 'DrawSelection'.\n     argument #6 is 'number'; '[no object]' expected.\n"},
    {"IGame:DrawSelection(1, 2, 3, nil)",
     "error in function 'DrawSelection'.\n     argument #5 is 'nil'; 'number' expected.\n"},
    {"IGame:DrawSelection(1, 2)",
     "error in function 'DrawSelection'.\n     argument #4 is '[no object]'; 'number' expected.\n"},
    {"IGame:WriteText(1, 2, {})",
     "error in function 'WriteText'.\n     argument #4 is 'table'; 'string' expected.\n"},
    {"IGame:WriteText(1, 2, true)",
     "error in function 'WriteText'.\n     argument #4 is 'boolean'; 'string' expected.\n"},
    {"IGame:SetFont('big')",
     "error in function 'SetFont'.\n     argument #2 is 'string'; 'number' expected.\n"},
    {"IGame:SetFont()",
     "error in function 'SetFont'.\n     argument #2 is '[no object]'; 'number' expected.\n"},
    {"IGame:StartGame(1, 2, 3, 4, 's', false)",
     "error in function 'StartGame'.\n     argument #7 is 'boolean'; '[no object]' expected.\n"},
    {"IGame:GetLanguage(print)",
     "error in function 'GetLanguage'.\n     argument #2 is 'function'; '[no object]' expected.\n"},
    // Wrong objects in place of self.
    {"IGame.SetFont({}, 1)",
     "error in function 'SetFont'.\n     argument #1 is 'table'; 'IRBRGame' expected.\n"},
    {"IGame.SetFont(IRBRGame, 1)",
     "error in function 'SetFont'.\n     argument #1 is 'class IRBRGame'; 'IRBRGame' expected.\n"},
    {"IGame.SetFont(io.stdout, 1)",
     "error in function 'SetFont'.\n     argument #1 is '[undefined]'; 'IRBRGame' expected.\n"},
    {"IGame.SetFont(newproxy(), 1)",
     "error in function 'SetFont'.\n     argument #1 is 'userdata'; 'IRBRGame' expected.\n"},
    {"IGame.GetLanguage()",
     "error in function 'GetLanguage'.\n     argument #1 is '[no object]'; 'IRBRGame' expected.\n"},
    // The argument checks come first, then self.
    {"IGame.SetFont(nil, 'x')",
     "error in function 'SetFont'.\n     argument #2 is 'string'; 'number' expected.\n"},
    {"IGame.SetFont(nil, 1)", "invalid 'self' in function 'SetFont'"},
    {"IGame.GetLanguage(nil)", "invalid 'self' in function 'GetLanguage'"},
    {"NullGame:DrawBox(1, 2, 3)", "invalid 'self' in function 'DrawBox'"},
    {"GetIGame(1)", "error in function 'GetIGame'.\n     argument #1 is 'number'; '[no object]' expected.\n"},
};

TEST_F(GameBinding, WrongCallsRaiseTheBindingErrorAndReachNoHost) {
    // An object of the class whose host pointer is null.
    lua_State* L = script.get();
    *static_cast<void**>(lua_newuserdata(L, sizeof(void*))) = nullptr;
    // With the class's metatable the object passes the type check on self, so NullGame:DrawBox
    // gets as far as the test for a null pointer.
    luaL_getmetatable(L, "IRBRGame");
    lua_setmetatable(L, -2);
    lua_setglobal(L, "NullGame");

    for (const auto& c : kErrors) {
        SCOPED_TRACE(c.call);
        recorder.clear();
        const auto out = script.run(c.call);
        EXPECT_FALSE(out.ok);
        // Raised as luaL_error raises: the calling line's position first.
        EXPECT_EQ(out.error, std::string("script:1: ") + c.message);
        // The error has to come before the host is touched; a call that drew first and raised
        // afterwards would fail here.
        EXPECT_TRUE(recorder.calls.empty());
    }
}

TEST_F(GameBinding, GetIGameAnswersTheProcessGameOrNil) {
    // The fixture leaves the process without a game, so the answer is nil even though the script
    // already has an IGame.
    auto out = script.run("return GetIGame()");
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.values, std::vector<std::string>{"nil"});

    grn::process().game = game();
    // The pointer is the one IGame was pushed with, so the same Lua object must come back and not
    // a second wrapper. Otherwise fields a script writes on one would be missing from the other.
    out = script.run("local g = GetIGame() return rawequal(g, IGame), g.FONT_BIG");
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.values, (std::vector<std::string>{"true", "1"}));
}

TEST_F(GameBinding, RegistrationAndPushLeaveTheStackAsDocumented) {
    // A state of its own is used because the fixture has already registered the class in the
    // shared one, and this test watches the registration itself.
    ScriptState other;
    lua_State* L = other.get();
    lua_pushinteger(L, 99);  // something of the caller's below
    register_game_binding(L);
    // Registration must leave no value behind: the 99 is still the only one on the stack.
    EXPECT_EQ(lua_gettop(L), 1);
    push_game(L, game());
    // A null game is pushed as nil and still takes one slot, so a caller can count on exactly one
    // new value either way.
    push_game(L, nullptr);
    ASSERT_EQ(lua_gettop(L), 3);
    EXPECT_TRUE(lua_isuserdata(L, 2));
    EXPECT_TRUE(lua_isnil(L, 3));
    // The caller's value at the bottom is checked last, after the registration and both pushes
    // have had their chance to disturb it.
    EXPECT_EQ(lua_tointeger(L, 1), 99);
}

// The write shadows the class's constant for this object: IGame.FONT_BIG reads 9 while
// IRBRGame.FONT_BIG stays 1. rawget looks past any metatable, so its nil shows that the note was
// not stored in the class table.
TEST_F(GameBinding, FieldsWrittenOnTheObjectStayWithIt) {
    const auto out = script.run(
        "IGame.note = 'mine'; IGame.FONT_BIG = 9; "
        "return IGame.note, IGame.FONT_BIG, IRBRGame.FONT_BIG, rawget(IRBRGame, 'note')");
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.values, (std::vector<std::string>{"mine", "9", "1", "nil"}));
}

}  // namespace
