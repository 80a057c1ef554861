// Every native script function, registered in the order the application relies
// on: a later family may replace a global of an earlier one.
#include "script_host.h"

extern "C" {
#include <lualib.h>
}

namespace grn {

void register_native_functions(lua_State* L) {
    // 1. The standard libraries: base with coroutines, package, table, io, os,
    //    string, math, debug.
    luaL_openlibs(L);
    // 2. The IRBRGame class and GetIGame.
    // 3. Hashing.
    // 4. Network functions and constants.
    // 5. Files, with setdamage and gettime.
    // 6. The remaining functions.
}

void push_game_interface(lua_State* L, IRBRGame* game) {
    // Until the IRBRGame class is registered, scripts get the bare pointer.
    lua_pushlightuserdata(L, game);
}

}  // namespace grn
