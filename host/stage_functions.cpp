// Script functions that steer the host around a stage. setdamage and gettime
// check their arguments like the other checked families; the rest check
// nothing, as the application has always called them.
#include "stage_functions.h"

#include <cstring>
#include <ctime>

#include "frame_hook.h"
#include "overlays.h"
#include "luabind.h"
#include "plugin.h"
#include "process_state.h"
#include "rbr/addresses.h"

namespace grn {

namespace {

void write_cell(rbr::addr::Address cell, int value) { std::memcpy(reinterpret_cast<void*>(cell), &value, sizeof value); }

int arg_int(lua_State* L, int i) { return luabind::to_int(L, i, 0); }
float arg_float(lua_State* L, int i) { return luabind::to_float(L, i, 0.0f); }
bool arg_flag(lua_State* L, int i) { return luabind::to_boolean(L, i, false); }
const char* arg_text(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING ? lua_tostring(L, i) : nullptr; }

}  // namespace

int l_setdamage(lua_State* L) {
    luabind::check_args(L, "setdamage", "n");
    const int damage = luabind::to_int(L, 1, 0);
    process().damageModel = damage;
    write_cell(rbr::addr::kDamageModel, damage);
    return 0;
}

int l_gettime(lua_State* L) {
    luabind::check_args(L, "gettime", "");
    lua_pushnumber(L, static_cast<lua_Number>(std::time(nullptr)));
    return 1;
}

RBR_CALLS_HOST int l_StartStage(lua_State* L) {
    using namespace rbr::addr;
    const int map = arg_int(L, 1), car = arg_int(L, 2), weather = arg_int(L, 3);
    const int wetness = arg_int(L, 4), wear = arg_int(L, 5), tyre = arg_int(L, 6);
    const int damage = arg_int(L, 7), gearbox = arg_int(L, 8);
    const char* setup = arg_text(L, 9);
    // The host's StartGame knows nothing of these: they go straight into its
    // memory, around the call, where it reads them.
    write_cell(kDamageModel, damage);
    write_cell(kGearbox, gearbox);
    auto& state = process();
    if (state.game) state.game->StartGame(map, car, weather, tyre, setup ? setup : "");
    write_cell(kSurfaceWetness, wetness);
    write_cell(kSurfaceWear, wear);
    install_frame_hook(state.hostProcessId);
    return 0;
}

int l_setgasketfix(lua_State* L) {
    process().gasketFix = arg_flag(L, 1);
    return 0;
}

// Kept for the application, which calls it before every stage; it has no effect.
int l_setsafemode(lua_State*) { return 0; }

int l_settyredamage(lua_State* L) {
    process().tyreDamage = arg_flag(L, 1);
    return 0;
}

int l_quitplugin(lua_State*) {
    // The player left our menu: keys and stage frames belong to the host again
    // until our page is drawn next.
    process().menuActive = false;
    return 0;
}

std::string sanitized_replay_name(const char* name) {
    std::string out(name ? name : "");
    if (out.size() > 255) out.resize(255);
    for (char& c : out)
        if (std::strchr(". \\/:\"?*%'><", c) && c != '\0') c = '_';
    return out;
}

int l_setreplayname(lua_State* L) {
    process().replayName = sanitized_replay_name(arg_text(L, 1));
    return 0;
}

int l_addmultimsg(lua_State* L) {
    GravelrunnerPlugin* plugin = GravelrunnerPlugin::of(L);
    if (!plugin) return 0;
    TimedMessage m;
    const char* text = arg_text(L, 1);
    m.text = text ? text : "";
    m.remaining = arg_float(L, 2);
    m.x = arg_float(L, 3);
    m.y = arg_float(L, 4);
    m.font = arg_int(L, 5);
    m.r = arg_float(L, 6);
    m.g = arg_float(L, 7);
    m.b = arg_float(L, 8);
    m.a = arg_float(L, 9);
    m.lastTime = clock_ms();
    plugin->messages().push_back(std::move(m));
    return 0;
}

}  // namespace grn
