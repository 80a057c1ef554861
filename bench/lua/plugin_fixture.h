#pragma once
// The plug-in as the game loads it, drawing through a game whose operations
// do nothing, so a benchmark's figure is the script's own cost.
#include <memory>
#include <string>

#include "http/server_address.h"
#include "plugin.h"
#include "rbr/IRBRGame.h"

extern "C" {
#include <lauxlib.h>
}

namespace bench {

// An IRBRGame laid out as the host lays it out, every operation empty.
struct NoopGame {
    void* const* vtable = table();

    static void* const* table() {
        using namespace rbr::game_slot;
        static void* t[Count] = {};
        t[StartGame] = reinterpret_cast<void*>(+[](void*, int, int, int, int, const char*) { return true; });
        t[WriteGameMessage] = reinterpret_cast<void*>(+[](void*, const char*, float, float, float) {});
        t[WriteText] = reinterpret_cast<void*>(+[](void*, float, float, const char*) {});
        t[DrawBox] = reinterpret_cast<void*>(+[](void*, int, float, float) {});
        t[DrawFlatBox] = reinterpret_cast<void*>(+[](void*, float, float, float, float) {});
        t[DrawBlackOut] = reinterpret_cast<void*>(+[](void*, float, float, float, float) {});
        t[DrawSelection] = reinterpret_cast<void*>(+[](void*, float, float, float, float) {});
        t[DrawCarIcon] = reinterpret_cast<void*>(+[](void*, float, float, int) {});
        t[SetDrawMode] = reinterpret_cast<void*>(+[](void*, int) {});
        t[ReSetDrawMode] = reinterpret_cast<void*>(+[](void*, int) {});
        t[SetFont] = reinterpret_cast<void*>(+[](void*, int) {});
        t[SetMenuColor] = reinterpret_cast<void*>(+[](void*, int) {});
        t[SetColor] = reinterpret_cast<void*>(+[](void*, float, float, float, float) {});
        t[GetLanguage] = reinterpret_cast<void*>(+[](void*) { return 0; });
        return t;
    }
};

// The plug-in with `setup` (Lua) run in its script state; `error` holds
// what went wrong, empty when all is ready.
struct PluginFixture {
    NoopGame game;
    std::unique_ptr<GravelrunnerPlugin> plugin;
    lua_State* L = nullptr;
    std::string error;

    explicit PluginFixture(const char* setup) {
        grn::http::set_server("127.0.0.1", 1);  // nothing listens: offline at once
        plugin = std::make_unique<GravelrunnerPlugin>(reinterpret_cast<IRBRGame*>(&game));
        L = plugin->script().state();
        if (luaL_dostring(L, setup) != 0) {
            error = lua_tostring(L, -1);
            lua_settop(L, 0);
        }
    }

    double heap_kb() {
        lua_gc(L, LUA_GCCOLLECT, 0);
        return lua_gc(L, LUA_GCCOUNT, 0) + lua_gc(L, LUA_GCCOUNTB, 0) / 1024.0;
    }
};

}  // namespace bench
