#pragma once
// The binding layer for native script functions: tolua++'s semantics for what
// our bindings use, written by us (there is no tolua++ for mingw). Checks and
// messages match tolua++ 5.1 character for character; the native tests compare
// them with Debian's libtolua++.
//
// A checked function looks like
//     static int l_send_get(lua_State* L) {
//         luabind::Error err;
//         if (!luabind::is_string(L, 1, false, &err) || !luabind::is_noobj(L, 2, &err))
//             return luabind::arg_error(L, "send_get", &err);
//         ...
//     }
// Every check returns true when the argument is acceptable and otherwise fills
// `err` (which argument, what was expected) for the error that follows.
extern "C" {
#include <lua.h>
}

namespace luabind {

// What a failed check found (tolua_Error).
struct Error {
    int index = 0;
    int array = 0;
    const char* type = nullptr;
};

// `optional`: the argument may be absent (beyond the top of the stack).
bool is_number(lua_State* L, int lo, bool optional, Error* err);   // number or numeric string
bool is_string(lua_State* L, int lo, bool optional, Error* err);   // string, number or nil
bool is_boolean(lua_State* L, int lo, bool optional, Error* err);  // boolean or nil
bool is_table(lua_State* L, int lo, bool optional, Error* err);
bool is_usertype(lua_State* L, int lo, const char* type, bool optional, Error* err);  // object of `type` or nil
bool is_noobj(lua_State* L, int lo, Error* err);                   // nothing at lo or beyond

// Raises tolua_error(L, msg, err): a message starting with "#f" gets the
// argument description appended exactly as tolua++ formats it; any other
// message is raised as it stands. Never returns.
[[noreturn]] void raise(lua_State* L, const char* msg, Error* err);
// raise(L, "#ferror in function '" + name + "'.", err). Declared to return int
// so a function can `return arg_error(...)`; never returns.
int arg_error(lua_State* L, const char* name, Error* err);

// Conversions with tolua++'s defaults for absent arguments.
double to_number(lua_State* L, int lo, double def);
const char* to_string(lua_State* L, int lo, const char* def);  // nil gives def
bool to_boolean(lua_State* L, int lo, bool def);

// User types without collector: the script value refers to a native object it
// never frees.
// Declares `type` (a metatable in the registry, as tolua_usertype does).
void declare_usertype(lua_State* L, const char* type);
// Pushes `object` as a value of `type` (nil for a null object); the same object
// pushed twice is the same script value.
void push_usertype(lua_State* L, void* object, const char* type);
// The native object of argument lo, or def when it is nil or absent.
void* to_usertype(lua_State* L, int lo, void* def);

// Class registration into the global table, in call order:
//   begin_class(L, "IRBRGame"); constant(L, "FONT_SMALL", 0); method(L, "SetFont", f); end_class(L);
// Constants are class fields, readable through any object of the class.
void begin_class(lua_State* L, const char* type);
void constant(lua_State* L, const char* name, double value);
void method(lua_State* L, const char* name, lua_CFunction f);
void end_class(lua_State* L);

}  // namespace luabind
