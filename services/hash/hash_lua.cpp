#include "hash/hash_lua.h"

extern "C" {
#include <lauxlib.h>
}

#include "hash/file_hash.h"
#include "hash/signing.h"
#include "luabind/luabind.h"

namespace grn::hash {
namespace {

Md5& accumulator() {
    static Md5 md5;
    return md5;
}

// The checks let through strings, numbers and nil; nil reads as the empty text.
const char* text_arg(lua_State* L, int index) {
    const char* text = luabind::to_string(L, index, "");
    return text ? text : "";
}

int l_hash_begin(lua_State* L) {
    luabind::Error err;
    if (!luabind::is_noobj(L, 1, &err)) return luabind::arg_error(L, "hash_begin", &err);
    accumulator().begin();
    lua_pushboolean(L, true);
    return 1;
}

int l_hash_addfile(lua_State* L) {
    luabind::Error err;
    if (!luabind::is_string(L, 1, false, &err) || !luabind::is_noobj(L, 2, &err))
        return luabind::arg_error(L, "hash_addfile", &err);
    lua_pushboolean(L, add_file(accumulator(), text_arg(L, 1)));
    return 1;
}

int l_hash_addfileinzip(lua_State* L) {
    luabind::Error err;
    if (!luabind::is_string(L, 1, false, &err) || !luabind::is_string(L, 2, false, &err) ||
        !luabind::is_noobj(L, 3, &err))
        return luabind::arg_error(L, "hash_addfileinzip", &err);
    lua_pushboolean(L, add_file_in_zip(accumulator(), text_arg(L, 1), text_arg(L, 2)));
    return 1;
}

int l_hash_addstring(lua_State* L) {
    luabind::Error err;
    if (!luabind::is_string(L, 1, false, &err) || !luabind::is_noobj(L, 2, &err))
        return luabind::arg_error(L, "hash_addstring", &err);
    accumulator().add(std::string_view(text_arg(L, 1)));  // up to the first zero byte
    lua_pushboolean(L, true);
    return 1;
}

int l_hash_end(lua_State* L) {
    luabind::Error err;
    if (!luabind::is_noobj(L, 1, &err)) return luabind::arg_error(L, "hash_end", &err);
    lua_pushstring(L, accumulator().end_hex().c_str());
    return 1;
}

int l_mhashstring(lua_State* L) {
    luabind::Error err;
    // The extra text must be passed; nil asks for the default text.
    if (!luabind::is_string(L, 1, false, &err) || !luabind::is_string(L, 2, false, &err) ||
        !luabind::is_noobj(L, 3, &err))
        return luabind::arg_error(L, "mhashstring", &err);
    const char* extra = lua_isnil(L, 2) ? nullptr : text_arg(L, 2);
    lua_pushstring(L, keyed_digest(accumulator(), text_arg(L, 1), extra).c_str());
    return 1;
}

}  // namespace

void register_hash(lua_State* L) {
    const luaL_Reg family[] = {
        {"hash_begin", l_hash_begin},       {"hash_addfile", l_hash_addfile}, {"hash_addfileinzip", l_hash_addfileinzip},
        {"hash_addstring", l_hash_addstring}, {"hash_end", l_hash_end},       {"mhashstring", l_mhashstring},
    };
    for (const luaL_Reg& f : family) {
        lua_pushcfunction(L, f.func);
        lua_setglobal(L, f.name);
    }
}

}  // namespace grn::hash
