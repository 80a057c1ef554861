// Every native script function, registered in the order the application relies
// on: a later family may replace a global of an earlier one.
#include "game_binding.h"
#include "script_host.h"
#include "stage_functions.h"

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

namespace grn {

void register_native_functions(lua_State* L) {
    // 1. The standard libraries: base with coroutines, package, table, io, os,
    //    string, math, debug.
    luaL_openlibs(L);
    // 2. The IRBRGame class and GetIGame.
    register_game_binding(L);
    // 3. Hashing.
    // 4. Network functions and constants.
    // 5. Files, with setdamage and gettime.
    // 6. The remaining functions, in this order.
    const luaL_Reg remaining[] = {
        {"quitplugin", l_quitplugin},
    };
    for (const auto& r : remaining) lua_register(L, r.name, r.func);
}

}  // namespace grn
