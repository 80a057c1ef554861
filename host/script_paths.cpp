// The application names files the Windows way ("grndata\error.log", any letter
// case). On Windows the standard io and os functions take such names as they
// are. Elsewhere (the Linux test hosts and the simulator) each function that
// takes a file name gets it through the platform's Windows path semantics
// first, so scripts behave the same on both.
#include "script_host.h"

#if !defined(_WIN32)
#include <string>

#include "luabind.h"
#include "platform/fs.h"

extern "C" {
#include <lauxlib.h>
}
#endif

namespace grn {

#if !defined(_WIN32)
namespace {

// Upvalue 1: the original function. Argument 1 (and 2 for os.rename) is a path
// when it is a string; everything else passes through untouched.
int translated_call(lua_State* L, int paths) {
    const int n = lua_gettop(L);
    for (int i = 1; i <= paths && i <= n; ++i) {
        if (lua_type(L, i) == LUA_TSTRING) {
            luabind::guarded(L, [&] {
                luabind::push_bytes(L, platform::fs::native_path(lua_tostring(L, i)));
                return 1;
            });
            lua_replace(L, i);
        }
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, n, LUA_MULTRET);
    return lua_gettop(L);
}
int one_path(lua_State* L) { return translated_call(L, 1); }
int two_paths(lua_State* L) { return translated_call(L, 2); }

void wrap(lua_State* L, const char* table, const char* name, lua_CFunction wrapper) {
    if (table) {
        lua_getglobal(L, table);
        lua_getfield(L, -1, name);
    } else {
        lua_getglobal(L, name);
    }
    lua_pushcclosure(L, wrapper, 1);
    if (table) {
        lua_setfield(L, -2, name);
        lua_pop(L, 1);
    } else {
        lua_setglobal(L, name);
    }
}

}  // namespace
#endif

void adapt_file_names(lua_State* L) {
#if !defined(_WIN32)
    wrap(L, "io", "open", one_path);
    wrap(L, "io", "lines", one_path);
    wrap(L, "io", "input", one_path);
    wrap(L, "io", "output", one_path);
    wrap(L, "os", "remove", one_path);
    wrap(L, "os", "rename", two_paths);
    wrap(L, nullptr, "loadfile", one_path);
    wrap(L, nullptr, "dofile", one_path);
#else
    (void)L;
#endif
}

}  // namespace grn
