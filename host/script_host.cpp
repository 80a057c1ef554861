#include "script_host.h"

#include <cstdlib>

#include "game_binding.h"

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

extern const unsigned char grn_script_chunk[];
extern const std::size_t grn_script_chunk_size;

namespace grn {

Chunk embedded_chunk() { return {grn_script_chunk, grn_script_chunk_size}; }

namespace {

// A plain allocator: no limits, no tracking; Lua's own contract.
void* plain_alloc(void*, void* ptr, std::size_t, std::size_t nsize) {
    if (nsize == 0) {
        std::free(ptr);
        return nullptr;
    }
    return std::realloc(ptr, nsize);
}

}  // namespace

ScriptHost::~ScriptHost() {
    if (L_) lua_close(L_);
}

bool ScriptHost::create() {
    // No panic function: nothing here runs unprotected.
    L_ = lua_newstate(plain_alloc, nullptr);
    if (!L_) return false;
    register_native_functions(L_);
    return true;
}

void ScriptHost::run_chunk(const Chunk& chunk) {
    if (!L_) return;
    const int top = lua_gettop(L_);
    if (luaL_loadbuffer(L_, reinterpret_cast<const char*>(chunk.data), chunk.size, kChunkName) != 0) {
        lua_settop(L_, top);
        return;
    }
    // The top level also reads the settings and setup folders; whatever it
    // raises must not reach the host, so it runs protected and the message goes
    // to the script's own error reporting if that exists by now.
    if (lua_pcall(L_, 0, 0, 0) != 0) {
        lua_getglobal(L_, "_ALERT");
        if (lua_isfunction(L_, -1)) {
            lua_insert(L_, -2);
            lua_pcall(L_, 1, 0, 0);
        }
    }
    lua_settop(L_, top);
}

int ScriptHost::run_handler(lua_State* L) {
    const auto* call = static_cast<const HandlerCall*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    lua_getglobal(L, "_ALERT");
    lua_getglobal(L, call->name);
    if (lua_isfunction(L, -1)) {
        const int n = call->push_args(call->push, L);
        lua_pcall(L, n, 0, 1);
    }
    return 0;
}

void ScriptHost::set_game(IRBRGame* game) {
    if (!L_) return;
    const int top = lua_gettop(L_);
    lua_getglobal(L_, "_SETGAME");
    if (lua_isfunction(L_, -1)) {
        push_game(L_, game);
        lua_pcall(L_, 1, 0, 0);
    }
    lua_settop(L_, top);
}

}  // namespace grn
