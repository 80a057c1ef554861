/*
 * Lets Lua scripts call the host's game interface by wrapping its methods as Lua C functions. Each
 * method wrapper first has the object and the argument types checked against a short signature,
 * then reads the arguments from stack index 2 on, since index 1 holds the object, and passes them
 * to the host. Registration gathers these wrappers and the host's constants in one class and adds
 * a global function that hands out the process's current game object. Nothing here creates or
 * deletes a game; scripts only get a handle on the host's own.
 */
#include "game_binding.h"

#include <cstddef>

#include "luabind.h"
#include "process_state.h"
#include "rbr/IRBRGame.h"

namespace {

// Registration, push_game and checked share this one name, so the objects pushed are of the class
// whose methods scripts call.
constexpr const char* kClass = "IRBRGame";

// Checks a method call (tolua++'s rules, see luabind::check_self) and returns
// the host object it is made on.
IRBRGame* checked(lua_State* L, const char* method, const char* args) {
    // The cast holds only because push_game pushes an IRBRGame pointer under this class name; a
    // pointer of another type pushed under it would be misread here.
    return static_cast<IRBRGame*>(luabind::check_self(L, kClass, method, args));
}

// The signature letter "n" covers both whole and fractional parameters, so the choice between
// integer and real in each wrapper is what follows the host's parameter type.
int integer(lua_State* L, int lo) { return luabind::to_int(L, lo, 0); }
float real(lua_State* L, int lo) { return luabind::to_float(L, lo, 0.0f); }
// The check lets nil through where a text is listed; the host gets an empty
// text then, never a null pointer. A number arrives as its text.
const char* text(lua_State* L, int lo) {
    const char* s = luabind::to_string(L, lo, nullptr);
    return s ? s : "";
}

RBR_CALLS_HOST int StartGame(lua_State* L) {
    // One letter stands for each argument after the object: "nnnns" is four numbers at indexes 2
    // to 5 and a text at 6.
    IRBRGame* game = checked(L, "StartGame", "nnnns");
    const bool started =
        game->StartGame(integer(L, 2), integer(L, 3), integer(L, 4), integer(L, 5), text(L, 6));
    lua_pushboolean(L, started);
    return 1;
}

RBR_CALLS_HOST int WriteGameMessage(lua_State* L) {
    // C++17 evaluates the object expression before the call's arguments, so the check is done
    // before any value is read, here and in the other one-line wrappers.
    checked(L, "WriteGameMessage", "snnn")->WriteGameMessage(text(L, 2), real(L, 3), real(L, 4), real(L, 5));
    return 0;
}

RBR_CALLS_HOST int WriteText(lua_State* L) {
    checked(L, "WriteText", "nns")->WriteText(real(L, 2), real(L, 3), text(L, 4));
    return 0;
}

RBR_CALLS_HOST int DrawBox(lua_State* L) {
    checked(L, "DrawBox", "nnn")->DrawBox(integer(L, 2), real(L, 3), real(L, 4));
    return 0;
}

RBR_CALLS_HOST int DrawFlatBox(lua_State* L) {
    checked(L, "DrawFlatBox", "nnnn")->DrawFlatBox(real(L, 2), real(L, 3), real(L, 4), real(L, 5));
    return 0;
}

RBR_CALLS_HOST int DrawBlackOut(lua_State* L) {
    checked(L, "DrawBlackOut", "nnnn")->DrawBlackOut(real(L, 2), real(L, 3), real(L, 4), real(L, 5));
    return 0;
}

RBR_CALLS_HOST int DrawSelection(lua_State* L) {
    constexpr float kDefaultHeight = 21.0f;  // one menu line
    // The capital N lets a script leave the height out: DrawSelection(10, 50, 200) reaches the
    // host with 21 as its fourth value.
    checked(L, "DrawSelection", "nnnN")
        ->DrawSelection(real(L, 2), real(L, 3), real(L, 4), luabind::to_float(L, 5, kDefaultHeight));
    return 0;
}

RBR_CALLS_HOST int DrawCarIcon(lua_State* L) {
    checked(L, "DrawCarIcon", "nnn")->DrawCarIcon(real(L, 2), real(L, 3), integer(L, 4));
    return 0;
}

RBR_CALLS_HOST int SetDrawMode(lua_State* L) {
    checked(L, "SetDrawMode", "n")->SetDrawMode(integer(L, 2));
    return 0;
}

RBR_CALLS_HOST int ReSetDrawMode(lua_State* L) {
    checked(L, "ReSetDrawMode", "n")->ReSetDrawMode(integer(L, 2));
    return 0;
}

RBR_CALLS_HOST int SetFont(lua_State* L) {
    checked(L, "SetFont", "n")->SetFont(integer(L, 2));
    return 0;
}

RBR_CALLS_HOST int SetMenuColor(lua_State* L) {
    checked(L, "SetMenuColor", "n")->SetMenuColor(integer(L, 2));
    return 0;
}

RBR_CALLS_HOST int SetColor(lua_State* L) {
    checked(L, "SetColor", "nnnn")->SetColor(real(L, 2), real(L, 3), real(L, 4), real(L, 5));
    return 0;
}

RBR_CALLS_HOST int GetLanguage(lua_State* L) {
    lua_pushnumber(L, checked(L, "GetLanguage", "")->GetLanguage());
    return 1;
}

int GetIGame(lua_State* L) {
    luabind::check_args(L, "GetIGame", "");
    // The pointer is read at each call, so a script sees the game set at that moment, not the one
    // at registration.
    push_game(L, grn::process().game);
    return 1;
}

struct Constant {
    const char* name;
    double value;
};

// The host's enumerations, grouped as registration interleaves them.
constexpr Constant kTyres[] = {
    {"TYRE_TARMAC_DRY", 0},
    {"TYRE_TARMAC_INTERMEDIATE", 1},
    {"TYRE_TARMAC_WET", 2},
    {"TYRE_GRAVEL_DRY", 3},
    {"TYRE_GRAVEL_INTERMEDIATE", 4},
    {"TYRE_GRAVEL_WET", 5},
    {"TYRE_SNOW", 6},
    {"NUM_TYRE_TYPES", 7},
    {"TYRE_TYPE_FORCE_DWORD", 2147483647},  // the host's enum is forced to 32 bits
};
constexpr Constant kWeather[] = {{"GOOD_WEATHER", 0}, {"RANDOM_WEATHER", 1}, {"BAD_WEATHER", 2}};
// Each mode is a separate bit, so modes combine by addition: 1 + 2 = 3 centres on both axes.
// Adding the same mode twice gives another one, as 1 + 1 = 2.
constexpr Constant kDrawModes[] = {
    {"GFX_DRAW_CENTER_X", 1},     {"GFX_DRAW_CENTER_Y", 2}, {"GFX_DRAW_ALIGN_RIGHT", 4},
    {"GFX_DRAW_ALIGN_BOTTOM", 8}, {"GFX_DRAW_FLIP_X", 16},  {"GFX_DRAW_FLIP_Y", 32},
    {"GFX_DRAW_TEXT_SHADOW", 64},
};
constexpr Constant kFonts[] = {{"FONT_SMALL", 0}, {"FONT_BIG", 1}, {"FONT_DEBUG", 2}, {"FONT_HEADING", 3}};
constexpr Constant kMenuColors[] = {
    {"MENU_BKGROUND", 0}, {"MENU_SELECTION", 1}, {"MENU_ICON", 2}, {"MENU_TEXT", 3}, {"MENU_HEADING", 4},
};
// The languages run from 0 to 6, so the last entry is their count and not a language.
constexpr Constant kLanguages[] = {
    {"L_ENGLISH", 0}, {"L_FRENCH", 1}, {"L_GERMAN", 2}, {"L_SPANISH", 3},
    {"L_ITALIAN", 4}, {"L_CZECH", 5},  {"L_POLISH", 6}, {"L_NUM_LANGUAGES", 7},
};

// The array's length is deduced from the reference, so these tables need no end marker and can
// grow without a count to update.
template <std::size_t N>
void constants(lua_State* L, const Constant (&group)[N]) {
    for (const Constant& c : group) luabind::constant(L, c.name, c.value);
}

}  // namespace

void register_game_binding(lua_State* L) {
    // The order is the original binding's: constants and methods interleaved.
    luabind::begin_class(L, kClass);
    constants(L, kTyres);
    constants(L, kWeather);
    luabind::method(L, "StartGame", StartGame);
    luabind::method(L, "WriteGameMessage", WriteGameMessage);
    luabind::method(L, "WriteText", WriteText);
    luabind::method(L, "DrawBox", DrawBox);
    luabind::method(L, "DrawFlatBox", DrawFlatBox);
    luabind::method(L, "DrawBlackOut", DrawBlackOut);
    luabind::method(L, "DrawSelection", DrawSelection);
    luabind::method(L, "DrawCarIcon", DrawCarIcon);
    constants(L, kDrawModes);
    luabind::method(L, "SetDrawMode", SetDrawMode);
    luabind::method(L, "ReSetDrawMode", ReSetDrawMode);
    constants(L, kFonts);
    luabind::method(L, "SetFont", SetFont);
    constants(L, kMenuColors);
    luabind::method(L, "SetMenuColor", SetMenuColor);
    luabind::method(L, "SetColor", SetColor);
    constants(L, kLanguages);
    luabind::method(L, "GetLanguage", GetLanguage);
    luabind::end_class(L);

    // Registered after end_class, so that GetIGame is a plain global and not a method. Unlike the
    // constant tables, this list needs the null pair to mark its end.
    static const luaL_Reg kGlobals[] = {{"GetIGame", GetIGame}, {nullptr, nullptr}};
    luabind::functions(L, kGlobals);
}

void push_game(lua_State* L, IRBRGame* game) { luabind::push_usertype(L, game, kClass); }
