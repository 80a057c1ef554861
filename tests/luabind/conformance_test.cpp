// Our binding layer against Debian's real tolua++: the same functions and the
// same IRBRGame class bound by both (tolua++'s side generated from
// reference.pkg at build time), the same calls made against both, and the
// results, the error messages and what reached the host compared character for
// character. One difference is deliberate: where tolua++ hands the host a null
// text for nil, ours hands it an empty one.
#include <gtest/gtest.h>
#include <tolua++.h>

#include <string>

#include "game_binding.h"
#include "luabind.h"
#include "process_state.h"
#include "recording_game.h"
#include "reference_functions.h"
#include "script_state.h"

int tolua_reference_open(lua_State* L);  // generated

// Stands behind GetIGame() on the tolua++ side. Our side reads grn::process().game instead, so a
// test that wants a game to be found has to set both pointers.
IRBRGame* reference_game = nullptr;
IRBRGame* GetIGame() { return reference_game; }

double f_number(double x) { return x; }
const char* f_string(const char* s) { return s; }
bool f_boolean(bool b) { return b; }
// The text is kept in a static string so the returned pointer outlives the call. The next call
// overwrites it, so a caller has to copy it first, as lua_pushstring does. A null s is written as
// "(null)", because appending a null pointer to a std::string is undefined.
const char* f_defaults(double n, const char* s, bool b) {
    static std::string out;
    out = std::to_string(n) + "|" + (s ? s : "(null)") + "|" + (b ? "true" : "false");
    return out.c_str();
}

namespace {

using bindtest::Outcome;
using bindtest::ScriptState;

// --- Functions tolua++'s generator cannot express, written with its API as the
// generated code would be. --------------------------------------------------------

int reference_f_table(lua_State* L) {
    tolua_Error err;
    // The chain stops at the first check that fails, so err describes that argument. The second
    // table may be absent, and the check on position 3 turns down extra arguments.
    if (!tolua_istable(L, 1, 0, &err) || !tolua_istable(L, 2, 1, &err) || !tolua_isnoobj(L, 3, &err)) {
        tolua_error(L, "#ferror in function 'f_table'.", &err);
        return 0;
    }
    // The count is read before the push, so it is the number of arguments given: f_table({})
    // answers 1 and f_table({}, {}) answers 2. A check that left something on the stack would
    // change it.
    lua_pushnumber(L, lua_gettop(L));
    return 1;
}

// A value check ("#v"), and a message raised as it stands.
int reference_f_value(lua_State* L) {
    tolua_Error err;
    // Nil is caught before the type check, which would report it as a wrong type instead.
    // tolua_error leaves through a Lua error, so nothing below runs after it.
    if (lua_isnil(L, 1)) tolua_error(L, "no value given", nullptr);
    if (!tolua_isnumber(L, 1, 0, &err)) tolua_error(L, "#vinvalid type in variable assignment.", &err);
    lua_pushnumber(L, tolua_tonumber(L, 1, 0));
    return 1;
}

// The null pair ends the list for luaL_register.
const luaL_Reg kReferenceExtras[] = {
    {"f_table", reference_f_table}, {"f_value", reference_f_value}, {nullptr, nullptr}};

// --- The same functions with our layer. --------------------------------------------

int our_f_number(lua_State* L) {
    // A small letter asks for an argument that must be there. Wrong, missing and surplus arguments
    // raise here, so the conversion below sees one usable number.
    luabind::check_args(L, "f_number", "n");
    lua_pushnumber(L, f_number(luabind::to_number(L, 1, 0)));
    return 1;
}

int our_f_string(lua_State* L) {
    luabind::check_args(L, "f_string", "s");
    const char* s = f_string(luabind::to_string(L, 1, nullptr));
    // The conditional sends a null result back as nil, so f_string(nil) can be told from
    // f_string('').
    s ? lua_pushstring(L, s) : lua_pushnil(L);
    return 1;
}

int our_f_boolean(lua_State* L) {
    luabind::check_args(L, "f_boolean", "b");
    lua_pushboolean(L, f_boolean(luabind::to_boolean(L, 1, false)));
    return 1;
}

int our_f_defaults(lua_State* L) {
    // Capital letters mark arguments that may be left out, in which case the fallbacks given to
    // the conversions below apply.
    luabind::check_args(L, "f_defaults", "NSB");
    // These fallbacks have to equal the reference's, or f_defaults() would differ between the
    // sides. With no arguments the text is "5.000000|def|true", since std::to_string writes six
    // decimals.
    lua_pushstring(L, f_defaults(luabind::to_number(L, 1, 5), luabind::to_string(L, 2, "def"),
                                 luabind::to_boolean(L, 3, true)));
    return 1;
}

// The single checks, in the shape of generated code.
int our_f_table(lua_State* L) {
    luabind::Error err;
    if (!luabind::is_table(L, 1, false, &err) || !luabind::is_table(L, 2, true, &err) ||
        !luabind::is_noobj(L, 3, &err))
        return luabind::arg_error(L, "f_table", &err);
    // As on the reference side, this is the number of arguments given, so it also shows that the
    // checks leave the stack as they found it.
    lua_pushnumber(L, lua_gettop(L));
    return 1;
}

int our_f_value(lua_State* L) {
    luabind::Error err;
    // No return follows either raise: the function relies on them leaving through a Lua error, or
    // it would go on to convert a value it has just refused.
    if (lua_isnil(L, 1)) luabind::raise(L, "no value given", nullptr);
    if (!luabind::is_number(L, 1, false, &err))
        luabind::raise(L, "#vinvalid type in variable assignment.", &err);
    lua_pushnumber(L, luabind::to_number(L, 1, 0));
    return 1;
}

const luaL_Reg kOurs[] = {
    {"f_number", our_f_number},   {"f_string", our_f_string},
    {"f_boolean", our_f_boolean}, {"f_defaults", our_f_defaults},
    {"f_table", our_f_table},     {"f_value", our_f_value},
    {nullptr, nullptr},
};

// Makes the global NullGame, an object that carries the class's metatable but holds a null host
// pointer. It passes the type check on self, so the check for a null object is what has to stop
// it. The class must be registered first; otherwise luaL_getmetatable yields nil and the userdata
// stays without a class.
void set_null_game(lua_State* L) {
    *static_cast<void**>(lua_newuserdata(L, sizeof(void*))) = nullptr;
    luaL_getmetatable(L, "IRBRGame");
    lua_setmetatable(L, -2);
    lua_setglobal(L, "NullGame");
}

// One binding under test with its own Lua state and its own recorder, so a call made on one side
// cannot show up in the other's record.
struct Side {
    ScriptState script;
    testhost::RecordingGame recorder;
    IRBRGame* game() { return static_cast<IRBRGame*>(recorder.as_game()); }
};

// GoogleTest builds a new fixture for each TEST_F, so every test starts with two fresh states.
// Cases inside one test share them, and a field or global set by one case is still there for the
// next.
class Conformance : public ::testing::Test {
protected:
    Conformance() {
        lua_State* R = reference.script.get();
        tolua_reference_open(R);
        // luaL_register adds the functions to the global table and leaves that table on the stack,
        // hence the pop.
        luaL_register(R, "_G", kReferenceExtras);
        lua_pop(R, 1);
        // Pushing the object looks up the class's metatable by name, so it has to come after the
        // generated registration. Our side below keeps the same order.
        tolua_pushusertype(R, reference.game(), "IRBRGame");
        lua_setglobal(R, "IGame");
        set_null_game(R);

        lua_State* O = ours.script.get();
        register_game_binding(O);
        luabind::functions(O, kOurs);
        push_game(O, ours.game());
        lua_setglobal(O, "IGame");
        set_null_game(O);

        // Both sides start without a current game, so GetIGame() in the case tables is compared
        // for the null pointer.
        reference_game = nullptr;
        grn::process().game = nullptr;
    }
    // The recorders go away with the fixture. Resetting the process-wide pointers here keeps later
    // tests from finding a game that no longer exists.
    ~Conformance() override {
        reference_game = nullptr;
        grn::process().game = nullptr;
    }

    // Runs `code` on both sides and compares everything that shows.
    void expect_same(const std::string& code, bool raises) {
        SCOPED_TRACE(code);
        // Earlier cases leave their calls in the recorders; without clearing, the comparison below
        // would include them.
        reference.recorder.clear();
        ours.recorder.clear();
        const Outcome want = reference.script.run(code);
        const Outcome got = ours.script.run(code);
        // Checked against the table and not just against our side: two sides that both fail on a
        // mistyped case would otherwise agree and pass.
        EXPECT_EQ(want.ok, !raises) << want.error;  // the case exercises what it claims
        EXPECT_EQ(got.ok, want.ok);
        EXPECT_EQ(got.error, want.error);
        EXPECT_EQ(got.values, want.values);
        const auto& a = reference.recorder.calls;
        const auto& b = ours.recorder.calls;
        // The loop indexes both lists by the same i, so unequal lengths have to stop here. The
        // assertion leaves this function only, and the calling test goes on with its next case.
        ASSERT_EQ(b.size(), a.size());
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(b[i].op, a[i].op);
            EXPECT_EQ(b[i].nums, a[i].nums);
            EXPECT_EQ(b[i].text, a[i].text);  // the recorder shows a null text as ""
            EXPECT_FALSE(b[i].textWasNull);
        }
    }

    Side reference;
    Side ours;
};

// One Lua chunk and whether the reference must raise an error for it. The expected values and
// messages are not written down, as the reference supplies them.
struct Case {
    const char* code;
    bool raises;
};

// Many cases come in pairs around a border. Nil is accepted as a string but a missing argument is
// not, and f_boolean takes nil but refuses 0. The class IRBRGame is a plain table and passes
// f_table, while the object IGame is userdata and fails. The other values passed to f_number bring
// out the type names used in the messages.
const Case kPlainCalls[] = {
    {"return f_number(3)", false},
    {"return f_number('4.5')", false},
    {"return f_number(' 0x10 ')", false},
    {"return f_number('x')", true},
    {"return f_number()", true},
    {"return f_number(nil)", true},
    {"return f_number(1, 2)", true},
    {"return f_number({})", true},
    {"return f_number(true)", true},
    {"return f_number(print)", true},
    {"return f_number(io.stdout)", true},
    {"return f_number(newproxy())", true},
    {"return f_number(coroutine.create(print))", true},
    {"return f_number(IRBRGame)", true},
    {"return f_number(IGame)", true},
    {"return f_string('a')", false},
    {"return f_string(12)", false},
    {"return f_string(2^53)", false},
    {"return f_string(nil)", false},
    {"return f_string()", true},
    {"return f_string(false)", true},
    {"return f_string({})", true},
    {"return f_string('a', nil)", true},
    {"return f_boolean(true)", false},
    {"return f_boolean(nil)", false},
    {"return f_boolean(0)", true},
    {"return f_boolean('true')", true},
    {"return f_boolean()", true},
    {"return f_defaults()", false},
    {"return f_defaults(7)", false},
    {"return f_defaults(7, nil)", false},
    {"return f_defaults(7, 8, false)", false},
    {"return f_defaults(7, 's', nil)", false},
    {"return f_defaults('x')", true},
    {"return f_defaults(1, 's', 1)", true},
    {"return f_defaults(1, 's', true, 4)", true},
    {"return f_table({})", false},
    {"return f_table({}, {})", false},
    {"return f_table(IRBRGame)", false},
    {"return f_table()", true},
    {"return f_table({}, 1)", true},
    {"return f_table(IGame)", true},
    {"return f_table(nil, {})", true},
    {"return f_value(1)", false},
    {"return f_value('x')", true},
    {"return f_value(nil)", true},
};

TEST_F(Conformance, PlainFunctions) {
    for (const auto& c : kPlainCalls) expect_same(c.code, c.raises);
}

// Fractions such as 2.9 and -3.9 show how each side turns a number into the host's int.
// DrawSelection may go without its last argument, yet an explicit nil there raises. Calls written
// with a dot pass self by hand, which lets a wrong object reach the check.
const Case kMethodCalls[] = {
    {"return IGame:StartGame(1, 2.9, -3.9, '4', 'setup')", false},
    {"return IGame:StartGame(1, 2, 3, 4, nil)", false},
    {"return IGame:StartGame(1, 2, 3, 4, 5)", false},
    {"return IGame:StartGame(1, 2, 3, 4)", true},
    {"return IGame:StartGame(1, 2, 3, 4, 's', false)", true},
    {"return IGame:WriteGameMessage('go', 3, 200.5, 240)", false},
    {"return IGame:WriteGameMessage(nil, 3, 200.5, 240)", false},
    {"return IGame:WriteText(1, 2, 'x')", false},
    {"return IGame:WriteText(1, 2, 12)", false},
    {"return IGame:WriteText(1, 2, nil)", false},
    {"return IGame:WriteText(1, 2, {})", true},
    {"return IGame:WriteText(1, 2)", true},
    {"return IGame:DrawBox(7.8, 30.5, 40.25)", false},
    {"return IGame:DrawFlatBox(1, 2, 3, 4)", false},
    {"return IGame:DrawBlackOut(5, 6, 7, '8')", false},
    {"return IGame:DrawSelection(9, 10, 11)", false},
    {"return IGame:DrawSelection(9, 10, 11, 12)", false},
    {"return IGame:DrawSelection(9, 10, 11, nil)", true},
    {"return IGame:DrawSelection(1, 2, 3, 4, 5)", true},
    {"return IGame:DrawCarIcon(50, 60, 3)", false},
    {"return IGame:SetDrawMode(65)", false},
    {"return IGame:ReSetDrawMode(64)", false},
    {"return IGame:SetFont(1.9)", false},
    {"return IGame:SetFont(-0.5)", false},
    {"return IGame:SetFont('big')", true},
    {"return IGame:SetFont()", true},
    {"return IGame:SetMenuColor(4)", false},
    {"return IGame:SetColor(0.1, 0.2, 0.3, 0.4)", false},
    {"return IGame:GetLanguage()", false},
    {"return IGame:GetLanguage(1)", true},
    // Wrong or missing objects in place of self.
    {"return IGame.SetFont(IGame, 1)", false},
    {"return IGame.SetFont(nil, 1)", true},
    {"return IGame.SetFont(nil, 'x')", true},
    {"return IGame.SetFont({}, 1)", true},
    {"return IGame.SetFont(IRBRGame, 1)", true},
    {"return IGame.SetFont(io.stdout, 1)", true},
    {"return IGame.SetFont(newproxy(), 1)", true},
    {"return IGame.SetFont(newproxy(true), 1)", true},
    {"return IGame.SetFont(1, 1)", true},
    {"return IGame.GetLanguage()", true},
    {"return IGame.GetLanguage(nil)", true},
    {"return NullGame:DrawBox(1, 2, 3)", true},
    {"return GetIGame(1)", true},
    {"return GetIGame()", false},
    {"return IGame:NoSuchMethod()", true},
};

TEST_F(Conformance, IRBRGameMethods) {
    for (const auto& c : kMethodCalls) expect_same(c.code, c.raises);
}

// Each pointer is the one its side's IGame was pushed with, so rawequal tells whether pushing the
// same address twice gives the same Lua object. Only agreement between the sides is asked for
// here.
TEST_F(Conformance, GetIGameGivesTheOneObjectOfTheGame) {
    reference_game = reference.game();
    grn::process().game = ours.game();
    expect_same("local g = GetIGame() return rawequal(g, IGame), rawequal(g, GetIGame()), g.FONT_HEADING",
                false);
}

// The names are sorted because pairs() has no fixed order and the two states may differ. Numbers
// are printed with 17 digits, enough to tell any two doubles apart. For functions only the type is
// compared, since the functions themselves differ between the bindings.
TEST_F(Conformance, ClassFieldsThroughAnInstance) {
    // Every constant and method of the class, read through the object.
    expect_same(
        "local names = {} "
        "for k, v in pairs(IRBRGame) do "
        "  if type(k) == 'string' and not k:find('^__') and (type(v) == 'number' or type(v) == 'function') "
        "then "
        "    names[#names + 1] = k end end "
        "table.sort(names) "
        "local out = {} "
        "for _, k in ipairs(names) do local v = IGame[k] "
        "  out[#out + 1] = k .. '=' .. (type(v) == 'number' and string.format('%.17g', v) or type(v)) end "
        "return #names, table.concat(out, ' ')",
        false);
    // Covers a missing name, an integer key and the same digit as a string, before the writes
    // below set IGame[1].
    expect_same("return IGame.NoSuchField, IGame[1], IGame['1']", false);
    // A field written on the object shadows the class's, for that object only.
    expect_same(
        "IGame.note = 'mine'; IGame.FONT_BIG = 9; IGame[1] = 'one' "
        "return IGame.note, IGame.FONT_BIG, IRBRGame.FONT_BIG, IGame[1], rawget(IRBRGame, 'note')",
        false);
}

}  // namespace
