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

lua_Alloc g_alloc = plain_alloc;
void* g_alloc_data = nullptr;

}  // namespace

ScriptHost::~ScriptHost() { close(); }

void ScriptHost::close() {
    if (L_) lua_close(L_);
    L_ = nullptr;
}

bool ScriptHost::protect(lua_CFunction f, void* data) {
    if (!L_) return false;
    const int top = lua_gettop(L_);
    const bool ran = lua_cpcall(L_, f, data) == 0;
    lua_settop(L_, top);
    return ran;
}

void ScriptHost::use_allocator(lua_Alloc alloc, void* alloc_data) {
    g_alloc = alloc ? alloc : plain_alloc;
    g_alloc_data = alloc ? alloc_data : nullptr;
}

bool ScriptHost::create() {
    close();
    // No panic function: nothing here runs unprotected.
    L_ = lua_newstate(g_alloc, g_alloc_data);
    if (!L_) return false;
    const bool registered = protect(
        [](lua_State* L) {
            register_native_functions(L);
            return 0;
        },
        nullptr);
    if (!registered) {
        // Lua 5.1's io library, when an allocation fails while it sets up the
        // standard files, leaves one of them to be finalised as a file the
        // script opened: closing the state would fclose the process's stdout
        // or stdin. No script has opened a file yet, so the file type loses
        // its finaliser before the state goes.
        protect(
            [](lua_State* L) {
                luaL_getmetatable(L, LUA_FILEHANDLE);
                if (lua_istable(L, -1)) {
                    lua_pushliteral(L, "__gc");
                    lua_pushnil(L);
                    lua_rawset(L, -3);
                }
                return 0;
            },
            nullptr);
        close();
    }
    return registered;
}

void ScriptHost::run_chunk(const Chunk& chunk) {
    // The top level also reads the settings and setup folders; whatever it
    // raises must not reach the host, so it runs protected and the message goes
    // to the script's own error reporting if that exists by now. Looking that
    // up allocates too, so all of it runs inside one more protected call.
    protect(
        [](lua_State* L) {
            const auto* chunk = static_cast<const Chunk*>(lua_touserdata(L, 1));
            if (luaL_loadbuffer(L, reinterpret_cast<const char*>(chunk->data), chunk->size, kChunkName) != 0)
                return 0;
            if (lua_pcall(L, 0, 0, 0) != 0) {
                lua_getglobal(L, "_ALERT");
                if (lua_isfunction(L, -1)) {
                    lua_insert(L, -2);
                    lua_pcall(L, 1, 0, 0);
                }
            }
            return 0;
        },
        const_cast<Chunk*>(&chunk));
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
    protect(
        [](lua_State* L) {
            auto* game = static_cast<IRBRGame*>(lua_touserdata(L, 1));
            lua_getglobal(L, "_SETGAME");
            if (lua_isfunction(L, -1)) {
                push_game(L, game);
                lua_pcall(L, 1, 0, 0);
            }
            return 0;
        },
        game);
}

}  // namespace grn
