// Every native script function, registered in the order the application relies
// on: a later family may replace a global of an earlier one.
#include "game_binding.h"
#include "luabind.h"
#include "script_host.h"
#include "stage_functions.h"
#include "transfers/transfers_lua.h"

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
    transfers::register_network(L);
    // 5. Files, with setdamage and gettime.
    const luaL_Reg stage_checked[] = {{"setdamage", l_setdamage}, {"gettime", l_gettime}, {nullptr, nullptr}};
    luabind::functions(L, stage_checked);
    // 6. The remaining functions, in this order.
    const luaL_Reg remaining[] = {
        {"download2", transfers::l_download2},
        {"StartStage", l_StartStage},
        {"setgasketfix", l_setgasketfix},
        {"setsafemode", l_setsafemode},
        {"settyredamage", l_settyredamage},
        {"quitplugin", l_quitplugin},
        {"setreplayname", l_setreplayname},
        {"addmultimsg", l_addmultimsg},
        {nullptr, nullptr},
    };
    luabind::functions(L, remaining);
}

}  // namespace grn
