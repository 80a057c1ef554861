/*
 * Walks the script's global calls array from index 1 to its first nil entry, counts the entries
 * with the given name, and leaves the stack balanced.
 */
#pragma once
// How often the recorder application (scripts/recorder.lua) saw a handler.
#include <string>

extern "C" {
#include <lua.h>
}

inline int recorded_calls(lua_State* L, const char* name) {
    lua_getglobal(L, "calls");
    int n = 0;
    for (int i = 1;; ++i) {
        lua_rawgeti(L, -1, i);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            break;
        }
        lua_getfield(L, -1, "name");
        if (std::string(lua_tostring(L, -1)) == name) ++n;
        lua_pop(L, 2);
    }
    lua_pop(L, 1);
    return n;
}
