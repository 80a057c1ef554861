#pragma once
// The binding layer for native script functions: tolua++ 5.1's semantics for
// what our bindings use, written by us (there is no tolua++ for mingw). Checks,
// messages and conversions match tolua++ character for character; the native
// tests compare them with Debian's libtolua++ (docs/binding.md lists what is
// and is not carried over).
//
// A checked function, in the usual shape:
//     static int l_send_get(lua_State* L) {
//         luabind::check_args(L, "send_get", "s");
//         const char* path = luabind::to_string(L, 1, nullptr);
//         ...
//     }
// and a method of a class:
//     static int l_SetFont(lua_State* L) {
//         auto* game = static_cast<IRBRGame*>(luabind::check_self(L, "IRBRGame", "SetFont", "n"));
//         game->SetFont(luabind::to_int(L, 2, 0));
//         return 0;
//     }
// Shapes the letters cannot say are built from the single checks below, as
// tolua++'s generated code does:
//     luabind::Error err;
//     if (!luabind::is_table(L, 1, false, &err) || !luabind::is_noobj(L, 2, &err))
//         return luabind::arg_error(L, "name", &err);
//
// Raising a script error leaves the function by a long jump (Lua is compiled as
// C): check first, before anything with a destructor is alive in the frame.
#include <new>
#include <string_view>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace luabind {

// What a failed check found (tolua_Error; tolua++'s array flag is left out,
// because no binding of ours checks arrays).
struct Error {
    int index = 0;               // the argument
    const char* type = nullptr;  // what was expected, as the message names it
};

// --- Whole calls --------------------------------------------------------------

// Checks arguments 1.. against `args`, one letter per argument:
//   n  number, or a string that reads as a number
//   s  string, number or nil
//   b  boolean or nil
//   t  table
// An upper-case letter (N S B T) may be left out (tolua++'s default argument).
// Nothing may follow the last one. On a mismatch raises
// "#ferror in function '<name>'." with tolua++'s argument description.
void check_args(lua_State* L, const char* name, const char* args);

// The same for a method: argument 1 must be an object of class `type` or nil,
// `args` describe arguments 2.. . Returns the native object; raises
// "invalid 'self' in function '<name>'" when argument 1 is nil or its object null.
void* check_self(lua_State* L, const char* type, const char* name, const char* args);

// --- Single checks (tolua_is*) -------------------------------------------------
// True when the argument at `lo` is acceptable; otherwise fills `err` for the
// error that follows. `optional`: the argument may be absent (beyond the top).
bool is_number(lua_State* L, int lo, bool optional, Error* err);   // number or numeric string
bool is_string(lua_State* L, int lo, bool optional, Error* err);   // string, number or nil
bool is_boolean(lua_State* L, int lo, bool optional, Error* err);  // boolean or nil
bool is_table(lua_State* L, int lo, bool optional, Error* err);
bool is_usertype(lua_State* L, int lo, const char* type, bool optional,
                 Error* err);                     // object of `type` or nil
bool is_noobj(lua_State* L, int lo, Error* err);  // nothing at lo or beyond

// tolua_error: a message starting with "#f" (an argument) or "#v" (a value)
// is raised with tolua++'s description of what was found and expected appended;
// any other message is raised as it stands. Never returns.
[[noreturn]] void raise(lua_State* L, const char* msg, const Error* err);
// raise(L, "#ferror in function '" + name + "'.", err). Declared to return int
// so a function can `return arg_error(...)`.
[[noreturn]] int arg_error(lua_State* L, const char* name, const Error* err);

// --- Conversions (tolua_to*) ---------------------------------------------------
// An absent argument (beyond the top) gives `def`; a present one is converted
// as Lua converts it.
double to_number(lua_State* L, int lo, double def);  // not a number: 0
// (int) of to_number, truncated toward zero; NaN and values outside int give
// INT_MIN, as the conversion instruction of the x86 host does.
int to_int(lua_State* L, int lo, int def);
float to_float(lua_State* L, int lo, float def);  // rounded to single precision
// A number becomes its text (in place, as lua_tostring does); nil and every other
// type give nullptr, exactly as tolua++ does.
const char* to_string(lua_State* L, int lo, const char* def);
bool to_boolean(lua_State* L, int lo, bool def);  // Lua's truth: only nil and false are false

// --- User types without collector ----------------------------------------------
// The script value refers to a native object it never frees. One metatable per
// type in the registry (registry[type] = metatable, registry[metatable] = type,
// as tolua_usertype makes them). Declaring twice is harmless.
void declare_usertype(lua_State* L, const char* type);
// Pushes `object` as a value of `type`, nil for a null object. The same object
// pushed again is the same script value while the first one is alive.
void push_usertype(lua_State* L, void* object, const char* type);
// The native object of argument lo; `def` when absent, nullptr when the value
// is not an object.
void* to_usertype(lua_State* L, int lo, void* def);

// --- Registration, into the global table ---------------------------------------
// A class, registered in call order:
//   begin_class(L, "IRBRGame"); constant(L, "FONT_SMALL", 0); method(L, "SetFont", f); end_class(L);
// The class table is the global of that name. Its constants are readable through
// every object of the class; a field written on an object is kept for that
// object alone (tolua++'s peer table) and shadows the class's.
void begin_class(lua_State* L, const char* type);
void constant(lua_State* L, const char* name, double value);
void method(lua_State* L, const char* name, lua_CFunction f);
void end_class(lua_State* L);

// One family's functions, in table order (ends with {nullptr, nullptr}). Each
// is registered behind `guarded`, so a failed allocation in its C++ code is a
// script error, never an exception through Lua's C frames.
void functions(lua_State* L, const luaL_Reg* family);

// --- Failed allocations ---------------------------------------------------------
// Lua reports a failed allocation by a long jump, which must not pass a frame
// that holds C++ objects; C++ reports one by std::bad_alloc, which must not
// pass Lua's C frames. `guarded` runs a function's body (which pushes its
// results and returns their count) and turns std::bad_alloc into Lua's
// "not enough memory" error once the body's objects are gone.
template <typename Body>
int guarded(lua_State* L, Body body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
    }
    lua_pushliteral(L, "not enough memory");
    return lua_error(L);
}
// Pushes `text` as a Lua string, zero bytes included, in protected mode: a
// failed allocation throws std::bad_alloc instead of jumping over the caller.
void push_bytes(lua_State* L, std::string_view text);
void global_constant(lua_State* L, const char* name, double value);

}  // namespace luabind
