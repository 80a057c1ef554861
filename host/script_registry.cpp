// Every native script function, registered in the order the application relies
// on: a later family may replace a global of an earlier one.
#include "encoding/encoding_lua.h"
#include "files/files_lua.h"
#include "game_binding.h"
#include "hash/hash_lua.h"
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
    adapt_file_names(L);
    // 2. The IRBRGame class and GetIGame.
    register_game_binding(L);
    // 3. Hashing.
    hash::register_hash(L);
    // 4. Network functions and constants.
    transfers::register_network(L);
    // 5. Files, with setdamage and gettime.
    files::register_files(L, l_setdamage, l_gettime);
    // 6. The remaining functions, in this order. They check nothing.
    const luaL_Reg remaining[] = {
        {"download2", transfers::l_download2},
        {"base64_enc", encoding::l_base64_enc},
        {"base64_dec", encoding::l_base64_dec},
        {"base64_enc_file", encoding::l_base64_enc_file},
        {"remove_RO", files::l_remove_RO},
        {"StartStage", l_StartStage},
        {"setgasketfix", l_setgasketfix},
        {"setsafemode", l_setsafemode},
        {"settyredamage", l_settyredamage},
        {"stringtrimlen", encoding::l_stringtrimlen},
        {"quitplugin", l_quitplugin},
        {"setreplayname", l_setreplayname},
        {"addmultimsg", l_addmultimsg},
        {"gettyredata", l_gettyredata},
        {"settyredata", l_settyredata},
        {nullptr, nullptr},
    };
    luabind::functions(L, remaining);
}

}  // namespace grn
